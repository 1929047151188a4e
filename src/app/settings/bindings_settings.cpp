#include "app/bindings_features.h"
#include "app/settings/settings_service.h"

namespace kyn::app {

void bindSettings(binding::Registry& reg, SettingsService* s) {
  reg.bind("SetTheme", &SettingsService::SetTheme, s);
  reg.bind("ToggleFastMode", &SettingsService::ToggleFastMode, s);
  reg.bind("SaveSettings", &SettingsService::SaveSettings, s);
  reg.bind("SetExecutionMode", &SettingsService::SetExecutionMode, s);
  reg.bind("SetReasoningLevel", &SettingsService::SetReasoningLevel, s);
  reg.bind("StayInTrayEnabled", &SettingsService::StayInTrayEnabled, s);
  reg.bind("AcknowledgeStoredFileNotice", &SettingsService::AcknowledgeStoredFileNotice, s);
}

}  // namespace kyn::app
