#include "app/account/account_wiring.h"

#include "app/account/account_service.h"
#include "app/browser/ui_isolation.h"
#include "app/core/config.h"
#include "app/core/egress.h"
#include "app/settings/settings_documents.h"
#include "app/shell/shell_service.h"

namespace kyn::app {

std::unique_ptr<AccountService> newAccountServiceFor(AppContext& c, AccountServiceDeps deps, ShellService& shell) {
  deps.proxySetting = [] { return updateProxyRaw(resolveGlobalConfigPath(configPath())); };
  deps.uiIsolation = [] { return uiIsolation(); };
  auto svc = std::make_unique<AccountService>(c, std::move(deps));
  AccountService* a = svc.get();
  shell.setAccountHooks(
      [a] {
        account::AgentAppearanceSnapshot s = a->accountAppearance();
        return AccountAppearance{s.Scope, s.Appearance.language, s.Appearance.theme, s.Appearance.diffTheme};
      },
      [a](const std::string& scope, const std::string& language, const std::string& theme,
          const std::string& diffTheme) { return a->saveAccountAppearance(scope, language, theme, diffTheme); });
  return svc;
}

}  // namespace kyn::app
