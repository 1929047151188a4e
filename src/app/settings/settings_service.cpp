#include "app/settings/settings_service.h"

#include "app/snapshot/snapshot_service.h"

namespace kyn::app {

BootstrapState SettingsService::SetTheme(const std::string&) {
  return ctx_.snapshots().LoadBootstrap();
}

Result<BootstrapState> SettingsService::ToggleFastMode() {
  return ctx_.snapshots().LoadBootstrap();
}

}  // namespace kyn::app
