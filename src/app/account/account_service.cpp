#include "app/account/account_service.h"

#include "app/core/app_context.h"
#include "app/core/buildinfo.h"
#include "app/core/channel.h"
#include "app/core/core_link.h"
#include "app/core/egress.h"
#include "app/core/external_apps.h"
#include "base/channel.h"
#include "base/log.h"
#include "base/mutex.h"

namespace kyn::app {

namespace {

constexpr auto kBoundDeadline = std::chrono::seconds(25);
constexpr auto kMaintainerDeadline = std::chrono::seconds(30);
constexpr auto kMaintainerWindow = std::chrono::seconds(120);
constexpr auto kMaintainerPeriod = std::chrono::seconds(60);
constexpr auto kAppearanceSaveDeadline = std::chrono::seconds(15);

Context deadline(std::chrono::seconds d) {
  return Context::Background().WithTimeout(d);
}

// Follows the update proxy setting: a new transport once the setting changed.
class accountTransport final : public account::Transport {
 public:
  explicit accountTransport(std::function<Result<UpdateProxySetting>()> setting) : setting_(std::move(setting)) {}

  Result<account::HttpResponse> RoundTrip(const Context& ctx, const account::HttpRequest& req,
                                          std::chrono::milliseconds timeout, size_t maxBody) override {
    std::shared_ptr<account::Transport> t;
    {
      MutexLock lk(mu_);
      UpdateProxySetting s = setting_ ? KYN_TRY(setting_()) : UpdateProxySetting{};
      if (!transport_ || s.enabled != enabled_ || s.address != endpoint_) {
        EgressTransport egress = KYN_TRY(newEgressTransport(s.enabled, s.address));
        if (transport_) transport_->CloseIdleConnections();
        transport_ = account::NewCurlTransport(egress.proxy);
        enabled_ = s.enabled;
        endpoint_ = s.address;
      }
      t = transport_;
    }
    return t->RoundTrip(ctx, req, timeout, maxBody);
  }

 private:
  std::function<Result<UpdateProxySetting>()> setting_;
  Mutex mu_;
  std::shared_ptr<account::Transport> transport_ KYN_GUARDED_BY(mu_);
  bool enabled_ KYN_GUARDED_BY(mu_) = false;
  std::string endpoint_ KYN_GUARDED_BY(mu_);
};

}  // namespace

AccountService::AccountService(AppContext& ctx, AccountServiceDeps deps) : ctx_(ctx), deps_(std::move(deps)) {
  if (!deps_.build) deps_.build = [] { return CurrentBuildMetadata(); };
  if (!deps_.openURL) deps_.openURL = OpenExternalURL;
  if (!deps_.uiIsolation) deps_.uiIsolation = [] { return std::string("none"); };
  if (!deps_.newManager) {
    deps_.newManager = [this](const std::string& client) {
      account::Options o;
      o.productionOrigin = deps_.build().APIOrigin;
      o.testOrigin = testServiceOrigin();
      o.clock = &ctx_.clock();
      return account::New(client, o);
    };
  }
}

AccountService::~AccountService() {
  Close();
}

Result<account::Manager*> AccountService::accountManager() {
  std::call_once(managerOnce_, [this] {
    auto made = [&]() -> Result<std::unique_ptr<account::Manager>> {
      std::string client = KYN_TRY(desktopAccountClient(deps_.build().UpdateChannel));
      return deps_.newManager(client);
    }();
    if (!made) {
      managerErr_ = made.error();
      managerFailed_ = true;
      return;
    }
    manager_ = std::move(*made);
    manager_->SetHTTPTransport(std::make_shared<accountTransport>(deps_.proxySetting));
  });
  if (managerFailed_) return Fail(managerErr_);
  return manager_.get();
}

bool AccountService::marketSessionGranted() {
  MutexLock lk(accountCallMu_);
  return pluginMarketSessionGranted_;
}

// ---- bound account operations ----

Result<account::State> AccountService::AccountStatus() {
  MutexLock lk(accountCallMu_);
  account::Manager* m = KYN_TRY(accountManager());
  Context c = deadline(kBoundDeadline);
  account::AgentAppearanceSnapshot before = accountAppearance();
  auto st = m->Status(c);
  if (st && st->loggedIn && st->profileError.empty()) {
    if (auto [_, err] = m->SyncAgentAppearance(c, "", std::nullopt); !err) {
      log::Warn("account.appearance_sync_failed", {{"error", err.error().Message()}});
    }
  }
  if (auto [after, err] = m->CachedAgentAppearance(); err && after != before) {
    if (deps_.redraw) deps_.redraw();
  }
  account::State state = st ? *st : account::State{};
  if (!state.loggedIn || !state.userId.empty()) {
    if (auto r = syncPluginIdentityLocked(state.loggedIn ? state.userId : ""); !r) return Fail(r.error());
  }
  return st;
}

Result<AccountLoginResult> AccountService::AccountLogin() {
  account::Manager* m = KYN_TRY(accountManager());
  std::string url = KYN_TRY(m->Start(deadline(kBoundDeadline)));
  AccountLoginResult out;
  out.url = url;
  out.browserOpened = static_cast<bool>(deps_.openURL(url));
  return out;
}

Result<bool> AccountService::AccountPoll() {
  MutexLock lk(accountCallMu_);
  account::Manager* m = KYN_TRY(accountManager());
  bool done = KYN_TRY(m->Poll(deadline(kBoundDeadline)));
  if (!done) return false;
  // Market state in kyn-core belonged to the previous account.
  if (pluginMarketSessionGranted_) {
    auto r = signOutOfMarket();
    if (!r) return Fail(r.error().Wrap("ACCOUNT_CONTEXT_SYNC_FAILED"));
    pluginMarketSessionGranted_ = false;
  }
  if (deps_.redraw) deps_.redraw();
  return true;
}

Status AccountService::AccountLogout() {
  MutexLock lk(accountCallMu_);
  account::Manager* m = KYN_TRY(accountManager());
  Status marketSignout = Ok();
  if (pluginMarketSessionGranted_) {
    auto r = signOutOfMarket();
    if (!r) marketSignout = Fail(r.error());
  }
  KYN_TRY(m->Logout());
  if (deps_.redraw) deps_.redraw();
  if (!marketSignout) {
    return Fail(marketSignout.error().Wrap("account signed out; plugin shutdown could not be confirmed"));
  }
  pluginMarketSessionGranted_ = false;
  return Ok();
}

Status AccountService::AccountOpenCenter() {
  account::Manager* m = KYN_TRY(accountManager());
  std::string url = KYN_TRY(m->AccountCenterURL(deadline(kBoundDeadline)));
  return deps_.openURL(url);
}

Status AccountService::AccountOpenSubscriptions() {
  account::Manager* m = KYN_TRY(accountManager());
  std::string url = KYN_TRY(m->SubscriptionURL(deadline(kBoundDeadline)));
  return deps_.openURL(url);
}

// ---- appearance ----

account::AgentAppearanceSnapshot AccountService::accountAppearance() {
  auto m = accountManager();
  if (!m) return {};
  auto [snap, err] = (*m)->CachedAgentAppearance();
  if (!err) log::Warn("account.appearance_cache_unavailable", {{"error", err.error().Message()}});
  return snap;
}

std::pair<bool, Status> AccountService::saveAccountAppearance(const std::string& accountScope,
                                                              const std::string& language, const std::string& theme,
                                                              const std::string& diffTheme) {
  auto m = accountManager();
  if (!m) return {false, Fail(m.error())};
  auto [snap, err] = (*m)->CachedAgentAppearance();
  if (!err) return {false, err};
  if (accountScope != snap.Scope) {
    return {false, Fail("ACCOUNT_PREFERENCE_SCOPE_CHANGED", "ACCOUNT_PREFERENCE_SCOPE_CHANGED")};
  }
  if (snap.Scope.empty()) return {false, Ok()};
  auto [_, synced] = (*m)->SyncAgentAppearance(deadline(kAppearanceSaveDeadline), snap.Scope,
                                               account::AgentAppearance{language, theme, diffTheme});
  return {true, synced};
}

// ---- background ----

void AccountService::Start() {
  MutexLock lk(threadsMu_);
  if (maintainer_.joinable()) return;
  maintainer_ = std::jthread([this](std::stop_token stop) { maintainHostedSession(stop); });
  // Repeats the install-request notice until the front end takes the request.
  notifier_ = std::jthread([this](std::stop_token stop) {
    Context stopCtx = ctx_.stopSignal().WithCancel();
    std::stop_callback onStop(stop, [stopCtx] { stopCtx.Cancel(); });
    while (!stopCtx.Done()) {
      auto fired = std::make_shared<Channel<int>>(1);
      Timer timer = ctx_.clock().AfterFunc(std::chrono::seconds(1), [fired] { fired->TrySend(1); });
      if (!fired->Recv(stopCtx)) {
        timer.Stop();
        break;
      }
      emitPluginMarketOpen();
    }
  });
}

void AccountService::Close() {
  MutexLock lk(threadsMu_);
  for (auto* t : {&maintainer_, &notifier_}) {
    if (!t->joinable()) continue;
    t->request_stop();
    t->join();
  }
}

void AccountService::maintainHostedSession(std::stop_token stop) {
  auto m = accountManager();
  if (!m) {
    log::Warn("account.session_start_failed");
    return;
  }
  Context stopCtx = ctx_.stopSignal().WithCancel();
  std::stop_callback onStop(stop, [stopCtx] { stopCtx.Cancel(); });
  while (!stopCtx.Done()) {
    if (!(*m)->RefreshIfExpiring(stopCtx.WithTimeout(kMaintainerDeadline), kMaintainerWindow)) {
      log::Warn("account.session_refresh_failed");
    }
    auto fired = std::make_shared<Channel<int>>(1);
    Timer timer = ctx_.clock().AfterFunc(kMaintainerPeriod, [fired] { fired->TrySend(1); });
    if (!fired->Recv(stopCtx)) {
      timer.Stop();
      return;
    }
  }
}

}  // namespace kyn::app
