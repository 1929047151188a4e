#include "tests/fakecore/fake_demo_feature.h"

namespace kyn::fakecore {

// A feature's file declares its maker here and adds one line below.
std::unique_ptr<DemoFeature> MakeCapabilitiesFeature();
std::unique_ptr<DemoFeature> MakeDemoWorkspaceTools();
std::unique_ptr<DemoFeature> MakeDemoSettings();
std::unique_ptr<DemoFeature> MakeDemoTasks();
std::unique_ptr<DemoFeature> MakeDemoPlugins();
std::unique_ptr<DemoFeature> MakeDemoAgents();
std::unique_ptr<DemoFeature> MakeDemoModels();
std::unique_ptr<DemoFeature> MakeDemoMarket();
std::unique_ptr<DemoFeature> MakeDemoDesktop();
std::unique_ptr<DemoFeature> MakeDemoBrowser();

std::vector<std::unique_ptr<DemoFeature>> MakeDemoFeatures() {
  std::vector<std::unique_ptr<DemoFeature>> out;
  out.push_back(MakeCapabilitiesFeature());
  out.push_back(MakeDemoWorkspaceTools());
  out.push_back(MakeDemoSettings());
  out.push_back(MakeDemoTasks());
  out.push_back(MakeDemoPlugins());
  out.push_back(MakeDemoAgents());
  out.push_back(MakeDemoModels());
  out.push_back(MakeDemoMarket());
  out.push_back(MakeDemoDesktop());
  out.push_back(MakeDemoBrowser());
  return out;
}

}  // namespace kyn::fakecore
