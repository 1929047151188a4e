#pragma once
// The signed-in account as the desktop uses it: sign-in, status and sign-out for the
// front end, the cached appearance for language and settings, portal links, the
// plugin market broker with its install links, and the background session refresh.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "account/account.h"
#include "app/core/buildinfo.h"
#include "app/core/egress.h"
#include "app/core/page_events.h"
#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/record_fields.h"

namespace kyn::adapter {
class bridgeRuntimeGateway;
}

namespace kyn::app {

class AppContext;
struct AccountAppearance;

inline constexpr const char* kMarketApplicationID = "kyn-agent";

struct AccountLoginResult {
  std::string url;
  bool browserOpened = false;
};
KYN_RECORD_FIELDS(AccountLoginResult, KYN_FIELD(url), KYN_FIELD(browserOpened));

struct PluginMarketOpenRequest {
  uint64_t requestId = 0;
  std::string pluginId, version, manifestDigest;
};
KYN_RECORD_FIELDS(PluginMarketOpenRequest, KYN_FIELD(requestId), KYN_FIELD(pluginId), KYN_FIELD(version),
                  KYN_FIELD(manifestDigest));

// Validates a plugin install link for this build; nullopt rejects it.
std::optional<PluginMarketOpenRequest> parsePluginMarketURL(std::string_view link, const BuildMetadata& build);

// The one waiting install request; the same link again within 2 seconds is a repeat.
class pluginMarketInbox {
 public:
  void put(PluginMarketOpenRequest req, Time now);
  std::optional<PluginMarketOpenRequest> take();
  bool hasPending() const;

 private:
  mutable Mutex mu_;
  std::optional<PluginMarketOpenRequest> pending_ KYN_GUARDED_BY(mu_);
  uint64_t nextID_ KYN_GUARDED_BY(mu_) = 0;
  std::optional<PluginMarketOpenRequest> last_ KYN_GUARDED_BY(mu_);
  Time lastAt_ KYN_GUARDED_BY(mu_);
};

struct AccountServiceDeps {
  // Creates the manager for a client name; account::New with the build's origins when empty.
  std::function<Result<std::unique_ptr<account::Manager>>(const std::string& client)> newManager;
  // The application's external-link operation (https only).
  std::function<Status(const std::string& url)> openURL;
  // kyn-core's gateway, for the market's requests; an error when there is none.
  std::function<Result<std::shared_ptr<adapter::bridgeRuntimeGateway>>()> gateway;
  std::function<Result<UpdateProxySetting>()> proxySetting;
  // Redraw of the current session after the account or its appearance changed.
  std::function<void()> redraw;
  // "opaque-frame" once the plugin frame isolation confirmed the main frame.
  std::function<std::string()> uiIsolation;
  std::function<BuildMetadata()> build;
  // To the front end: an install request is waiting.
  Emitter emit;
};

class AccountService {
 public:
  AccountService(AppContext& ctx, AccountServiceDeps deps);
  ~AccountService();
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  // Bound operations.
  Result<account::State> AccountStatus();
  Result<AccountLoginResult> AccountLogin();
  Result<bool> AccountPoll();
  Status AccountLogout();
  Status AccountOpenCenter();
  Status AccountOpenSubscriptions();
  Result<std::string> PluginMarketCall(const std::string& operation, const std::string& payload);

  // The cached appearance; never fails.
  account::AgentAppearanceSnapshot accountAppearance();
  // (taken, error): taken when the account service was asked to take the appearance.
  std::pair<bool, Status> saveAccountAppearance(const std::string& accountScope, const std::string& language,
                                                const std::string& theme, const std::string& diffTheme);

  // Install links from the command line, the system and a second launch.
  bool QueuePluginMarketURL(const std::string& link);
  // This launch's own arguments; the links among them are queued.
  void queuePluginMarketArgs(const std::vector<std::string>& args);
  void emitPluginMarketOpen();
  std::string takePluginMarketOpenRequest();

  // The session maintainer and the install-request notice; both end at Close.
  void Start();
  void Close();

  Result<account::Manager*> accountManager();
  // Whether kyn-core holds market state of the current account (tests).
  bool marketSessionGranted();

 private:
  void maintainHostedSession(std::stop_token stop);
  Status syncPluginIdentityLocked(const std::string& subjectID) KYN_REQUIRES(accountCallMu_);
  Result<std::string> pluginMarketTransport(const std::string& operation, account::MarketAccess access,
                                            const Json& payload);
  // Ends the account's market state in kyn-core.
  Result<Json> signOutOfMarket();

  AppContext& ctx_;
  AccountServiceDeps deps_;
  std::once_flag managerOnce_;
  std::unique_ptr<account::Manager> manager_;
  Error managerErr_;
  bool managerFailed_ = false;
  Mutex accountCallMu_;
  bool pluginMarketSessionGranted_ KYN_GUARDED_BY(accountCallMu_) = false;
  pluginMarketInbox inbox_;
  Mutex threadsMu_;
  std::jthread maintainer_ KYN_GUARDED_BY(threadsMu_);
  std::jthread notifier_ KYN_GUARDED_BY(threadsMu_);
};

}  // namespace kyn::app
