#include "tests/fakecore/fake_demo_feature.h"

namespace kyn::fakecore {

// A feature's file declares its maker here and adds one line below.
std::unique_ptr<DemoFeature> MakeDemoModels();

std::vector<std::unique_ptr<DemoFeature>> MakeDemoFeatures() {
  std::vector<std::unique_ptr<DemoFeature>> out;
  out.push_back(MakeDemoModels());
  return out;
}

}  // namespace kyn::fakecore
