#pragma once
// Builds the account service on the application's facilities and hands the shell
// its appearance and settings-save hooks.

#include <memory>

namespace kyn::app {

class AppContext;
class AccountService;

std::unique_ptr<AccountService> newAccountServiceFor(AppContext& c);

}  // namespace kyn::app
