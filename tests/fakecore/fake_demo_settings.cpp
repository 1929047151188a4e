// kyn-core's settings record and full access, as the settings page reaches them.

#include "tests/fakecore/fake_demo_feature.h"

namespace kyn::fakecore {

namespace {

class DemoSettings : public DemoFeature {
 public:
  std::optional<Json> Handle(const std::string& method, const Json& params, DemoFeatureContext&) override {
    if (method == "config/settings/get") return DemoOk(settings_);
    if (method == "config/settings/save") {
      if (!params.is_object()) return DemoFail(-32602, "settings must be an object");
      settings_ = params;
      return DemoOk({{"ok", true}});
    }
    return std::nullopt;
  }

 private:
  Json settings_ = {{"language", "zh"}, {"theme", "system"}};
};

}  // namespace

std::unique_ptr<DemoFeature> MakeDemoSettings() {
  return std::make_unique<DemoSettings>();
}

}  // namespace kyn::fakecore
