// The account menu's and the plugin market's bound methods.

#include "app/account/account_service.h"
#include "app/bindings_support.h"

namespace kyn::app {

// Registers the account and plugin market methods of one AccountService, each under its own method
// name. svc is passed as a plain pointer, so it has to outlive the calls made through the
// registry.
void bindAccount(binding::Registry& reg, AccountService* svc) {
  using A = AccountService;
  reg.bind("AccountStatus", &A::AccountStatus, svc);
  reg.bind("AccountLogin", &A::AccountLogin, svc);
  reg.bind("AccountPoll", &A::AccountPoll, svc);
  reg.bind("AccountLogout", &A::AccountLogout, svc);
  reg.bind("AccountOpenCenter", &A::AccountOpenCenter, svc);
  reg.bind("AccountOpenSubscriptions", &A::AccountOpenSubscriptions, svc);
  reg.bind("PluginMarketCall", &A::PluginMarketCall, svc);
}

}  // namespace kyn::app
