#include "app/bindings_features.h"
#include "app/settings/settings_service.h"

namespace kyn::app {

void bindSettings(binding::Registry& reg, SettingsService* s) {
  reg.bind("SetTheme", &SettingsService::SetTheme, s);
  reg.bind("ToggleFastMode", &SettingsService::ToggleFastMode, s);
}

}  // namespace kyn::app
