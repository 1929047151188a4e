#include "app/bindings_features.h"
#include "app/settings/settings_service.h"

namespace kyn::app {

void bindSettings(binding::Registry& reg, SettingsService* s, const binding::Reload& snapshot,
                  const binding::Reload& published) {
  reg.bind("SetTheme", &SettingsService::SetTheme, s, snapshot);
  reg.bind("ToggleFastMode", &SettingsService::ToggleFastMode, s, snapshot);
  reg.bind("SaveSettings", &SettingsService::SaveSettings, s, published);
  reg.bind("SetExecutionMode", &SettingsService::SetExecutionMode, s, published);
  reg.bind("SetReasoningLevel", &SettingsService::SetReasoningLevel, s, published);
  reg.bind("StayInTrayEnabled", &SettingsService::StayInTrayEnabled, s);
  reg.bind("AcknowledgeStoredFileNotice", &SettingsService::AcknowledgeStoredFileNotice, s, snapshot);
}

}  // namespace kyn::app
