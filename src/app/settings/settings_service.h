#pragma once
// Appearance and mode switches of the settings page.

#include "app/bootstrap_state.h"
#include "app/core/app_context.h"
#include "base/error.h"

namespace kyn::app {

class SettingsService {
 public:
  explicit SettingsService(AppContext& ctx) : ctx_(ctx) {}
  SettingsService(const SettingsService&) = delete;
  SettingsService& operator=(const SettingsService&) = delete;

  BootstrapState SetTheme(const std::string& theme);
  Result<BootstrapState> ToggleFastMode();

 private:
  AppContext& ctx_;
};

}  // namespace kyn::app
