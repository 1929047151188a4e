#pragma once
// Builds the account service on the application's facilities and hands the shell
// its appearance and settings-save hooks.

#include <memory>

namespace kyn::app {

class AppContext;
class AccountService;
struct AccountServiceDeps;
class ShellService;

// `deps` carries the peers (kyn-core, the redraw, the events); the rest is filled here.
std::unique_ptr<AccountService> newAccountServiceFor(AppContext& c, AccountServiceDeps deps, ShellService& shell);

}  // namespace kyn::app
