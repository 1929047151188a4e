/*
 * Runs the desktop's account session and relays the page's plugin market requests to kyn-core.
 * Bound calls and the background refresh share one account manager, created on first use.
 * accountCallMu_ serialises status, poll, logout and market calls and guards
 * pluginMarketSessionGranted_, which decides whether an account change must also be reported to
 * kyn-core. Install links take another path: they are parsed, held in a one-slot inbox and
 * announced until the page fetches them with "open-request". Start launches the two threads;
 * Close, which the destructor also runs, stops and joins them.
 */
#include "app/account/account_service.h"

#include <algorithm>

#include "adapter/gateway.h"
#include "app/core/app_context.h"
#include "app/core/buildinfo.h"
#include "app/core/channel.h"
#include "app/core/core_link.h"
#include "app/core/egress.h"
#include "app/core/external_apps.h"
#include "app/core/path_text.h"
#include "base/channel.h"
#include "base/log.h"
#include "base/mutex.h"

namespace kyn::app {

namespace {

constexpr auto kBoundDeadline = std::chrono::seconds(25);
constexpr auto kMaintainerDeadline = std::chrono::seconds(30);
// Longer than one period plus one full refresh deadline (60 + 30 = 90 s), so a session that enters
// the window meets at least one check before it runs out.
constexpr auto kMaintainerWindow = std::chrono::seconds(120);
constexpr auto kMaintainerPeriod = std::chrono::seconds(60);
constexpr auto kAppearanceSaveDeadline = std::chrono::seconds(15);

// Rooted in the background context, so these calls end by timeout and not by the application's
// stop signal.
Context deadline(std::chrono::seconds d) {
  return Context::Background().WithTimeout(d);
}

// Follows the update proxy setting: a new transport once the setting changed.
class accountTransport final : public account::Transport {
 public:
  explicit accountTransport(std::function<Result<UpdateProxySetting>()> setting) : setting_(std::move(setting)) {}

  // Reads the setting on each request, so a proxy change applies from the next request on. If the
  // setting can't be read, the request fails before anything is sent.
  Result<account::HttpResponse> RoundTrip(const Context& ctx, const account::HttpRequest& req,
                                          std::chrono::milliseconds timeout, size_t maxBody) override {
    std::shared_ptr<account::Transport> t;
    {
      MutexLock lk(mu_);
      UpdateProxySetting s = setting_ ? KYN_TRY(setting_()) : UpdateProxySetting{};
      if (!transport_ || s.enabled != enabled_ || s.address != endpoint_) {
        // Built before the old transport is touched: on failure the old one and its recorded
        // setting stay, and the next request tries the change again.
        EgressTransport egress = KYN_TRY(newEgressTransport(s.enabled, s.address));
        if (transport_) transport_->CloseIdleConnections();
        transport_ = account::NewCurlTransport(egress.proxy);
        enabled_ = s.enabled;
        endpoint_ = s.address;
      }
      // The local reference keeps this transport alive if another request replaces transport_ once
      // the lock is released. The request itself runs unlocked, so a slow one doesn't hold up
      // others.
      t = transport_;
    }
    return t->RoundTrip(ctx, req, timeout, maxBody);
  }

 private:
  std::function<Result<UpdateProxySetting>()> setting_;
  Mutex mu_;
  std::shared_ptr<account::Transport> transport_ KYN_GUARDED_BY(mu_);
  // The setting transport_ was built from; it means nothing while transport_ is null.
  bool enabled_ KYN_GUARDED_BY(mu_) = false;
  std::string endpoint_ KYN_GUARDED_BY(mu_);
};

constexpr size_t kMaxPayload = 1 << 20;
constexpr auto kMarketAccountDeadline = std::chrono::seconds(45);
constexpr auto kRepeatWindow = std::chrono::seconds(2);

Error codeError(const std::string& code) {
  return Error(code, code);
}

// None needs no account access, Public uses only the build's origin, Local takes what the manager
// grants without a deadline context, and Online asks the manager under kMarketAccountDeadline.
enum class Access { None, Public, Local, Online };

// The interface that declares the market's requests.
using Requests = adapter::bridgeRuntimeGatewayCapabilities;
using MarketCall = Result<Json> (Requests::*)(const Context&, const coreapi::PluginMarketRequest& envelope);

// The operations the page may ask of the market besides signing out, with the access
// each needs. Each goes to kyn-core as "plugin/market/<name>", the gateway's request
// of that method.
struct MarketOperation {
  std::string_view name;
  Access access;
};

// A row without a matching gateway request stops the build at the static_assert below. The
// set-enabled row holds the stricter case, which accessOf lowers.
constexpr MarketOperation kMarketOperations[] = {
    {"host", Access::Public},
    {"search", Access::Public},
    {"list", Access::Local},
    {"view", Access::Local},
    {"ui-call", Access::Local},
    {"diagnose", Access::Local},
    {"remove", Access::Local},
    // Local when it disables.
    {"set-enabled", Access::Online},
    {"sync", Access::Online},
    {"install", Access::Online},
    {"prepare", Access::Online},
};

// The capability requests that carry an envelope, by kyn-core method.
struct EnvelopeRequest {
  std::string_view method;
  MarketCall call;
};
// Overload resolution prefers this non-template function only on an exact type match. A request
// inherited by Requests from a base would have the base's pointer type, pick the template and come
// out null.
constexpr MarketCall envelopeCall(MarketCall call) {
  return call;
}
// A request of another shape.
template <class Other>
constexpr MarketCall envelopeCall(Other) {
  return nullptr;
}
// Entries with no trailing arguments expand to nothing; otherwise the first trailing argument is
// the kyn-core method and the rest are ignored.
#define KYN_MARKET_REQUEST(R, NAME, PARAMS, ARGS, ...) __VA_OPT__(KYN_MARKET_REQUEST_NAMED(NAME, __VA_ARGS__))
#define KYN_MARKET_REQUEST_NAMED(NAME, METHOD, ...) EnvelopeRequest{METHOD, envelopeCall(&Requests::NAME)},
constexpr EnvelopeRequest kEnvelopeRequests[] = {KYN_GATEWAY_CAPABILITIES_OPS(KYN_MARKET_REQUEST)};
#undef KYN_MARKET_REQUEST_NAMED
#undef KYN_MARKET_REQUEST

// For "install" this finds the method "plugin/market/install". The prefix test must come before
// substr, which throws when the start lies past the end.
constexpr MarketCall marketCall(std::string_view op) {
  constexpr std::string_view prefix = "plugin/market/";
  for (const auto& r : kEnvelopeRequests)
    if (r.call && r.method.starts_with(prefix) && r.method.substr(prefix.size()) == op) return r.call;
  return nullptr;
}
// Lets pluginMarketTransport call the result of marketCall without a null check for any name in
// the table.
static_assert(std::ranges::all_of(kMarketOperations, [](const MarketOperation& m) { return marketCall(m.name); }),
              "every market operation needs its request in the gateway");

const MarketOperation* marketOperation(std::string_view op) {
  for (const auto& m : kMarketOperations)
    if (m.name == op) return &m;
  return nullptr;
}

// Returns nullopt for an unknown operation. For set-enabled, {"enabled": false} gives Local, while
// true, a missing field or the string "false" gives Online.
std::optional<Access> accessOf(const std::string& op, const Json& payload) {
  if (op == "signout") return Access::None;
  const MarketOperation* m = marketOperation(op);
  if (!m) return std::nullopt;
  if (op == "set-enabled") {
    auto it = payload.find("enabled");
    bool disabling = it != payload.end() && it->is_boolean() && !it->get<bool>();
    if (disabling) return Access::Local;
  }
  return m->access;
}

}  // namespace

// Fills in the dependencies that have a default. An empty proxySetting, redraw or emit is
// tolerated where it is used, but gateway is called unchecked and must be supplied.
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

// Creation runs once and its outcome is final: a failure is stored and returned to later callers
// without another attempt. The pointer stays owned by manager_.
Result<account::Manager*> AccountService::accountManager() {
  std::call_once(managerOnce_, [this] {
    // The inner lambda gives KYN_TRY a Result to return into, as the call_once callback itself
    // returns nothing.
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
    // Set inside call_once, so no caller gets the manager before its transport follows the proxy
    // setting.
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
  // Taken before the sync so that the page is redrawn only when the appearance really changed.
  account::AgentAppearanceSnapshot before = accountAppearance();
  auto st = m->Status(c);
  if (st && st->loggedIn && st->profileError.empty()) {
    // A failed sync is only logged; the status is still returned.
    if (auto [_, err] = m->SyncAgentAppearance(c, "", std::nullopt); !err) {
      log::Warn("account.appearance_sync_failed", {{"error", err.error().Message()}});
    }
  }
  // err is a Status, so true means the cache was read.
  if (auto [after, err] = m->CachedAgentAppearance(); err && after != before) {
    if (deps_.redraw) deps_.redraw();
  }
  account::State state = st ? *st : account::State{};
  // An empty subject stands for signed out, so a signed-in state that lacks its user ID sends
  // nothing. A failed identity sync replaces the status result.
  if (!state.loggedIn || !state.userId.empty()) {
    if (auto r = syncPluginIdentityLocked(state.loggedIn ? state.userId : ""); !r) return Fail(r.error());
  }
  return st;
}

// Only starts the sign-in; AccountPoll reports when it is done. A browser that didn't open is no
// error here: the URL still goes back, with browserOpened false.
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
    // The flag is cleared only after kyn-core has confirmed, so a failure leaves the old market
    // state on record.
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
  // A market failure is held back so that the account is signed out regardless. It is reported at
  // the end with the flag still set, so another logout repeats the market sign-out.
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
  // AccountStatus calls this with accountCallMu_ held, so it must not take that mutex itself.
  // Without a manager the snapshot is empty.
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
  // Keeps preferences chosen under one account from being saved to another: a caller holding scope
  // "A" is refused once the cache says "B". Past this check both scopes are equal, so the next one
  // covers the case where both are empty.
  if (accountScope != snap.Scope) {
    return {false, Fail("ACCOUNT_PREFERENCE_SCOPE_CHANGED", "ACCOUNT_PREFERENCE_SCOPE_CHANGED")};
  }
  if (snap.Scope.empty()) return {false, Ok()};
  auto [_, synced] = (*m)->SyncAgentAppearance(deadline(kAppearanceSaveDeadline), snap.Scope,
                                               account::AgentAppearance{language, theme, diffTheme});
  // True even when the sync failed, because the account service was asked.
  return {true, synced};
}

// ---- background ----

void AccountService::Start() {
  MutexLock lk(threadsMu_);
  // Both threads start and end together, so one check is enough. Close leaves them unjoinable,
  // which allows a later Start.
  if (maintainer_.joinable()) return;
  maintainer_ = std::jthread([this](std::stop_token stop) { maintainHostedSession(stop); });
  // Repeats the install-request notice until the front end takes the request.
  notifier_ = std::jthread([this](std::stop_token stop) {
    // Ends on either the application's stop signal or this thread's stop token, so the wait below
    // wakes for both.
    Context stopCtx = ctx_.stopSignal().WithCancel();
    std::stop_callback onStop(stop, [stopCtx] { stopCtx.Cancel(); });
    while (!stopCtx.Done()) {
      // Shared with the timer callback, so a late firing still finds a live channel after the loop
      // has moved on.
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
    // The stop request cancels the thread's context, which wakes its wait. The join happens with
    // threadsMu_ held, so neither thread may call Start or Close.
    t->request_stop();
    t->join();
  }
}

void AccountService::maintainHostedSession(std::stop_token stop) {
  auto m = accountManager();
  // Ending the thread loses nothing, since accountManager would return the same stored error each
  // time.
  if (!m) {
    log::Warn("account.session_start_failed");
    return;
  }
  Context stopCtx = ctx_.stopSignal().WithCancel();
  std::stop_callback onStop(stop, [stopCtx] { stopCtx.Cancel(); });
  while (!stopCtx.Done()) {
    // Derived from stopCtx, so Close also cancels a refresh in progress. A failed refresh is tried
    // again after the next period.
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

void pluginMarketInbox::put(PluginMarketOpenRequest req, Time now) {
  MutexLock lk(mu_);
  // Compares with the last accepted request, even if already taken, and a repeat doesn't extend
  // the window. The same link at 0, 1.5 and 2.5 s is accepted, dropped and accepted.
  if (last_ && last_->pluginId == req.pluginId && last_->version == req.version &&
      last_->manifestDigest == req.manifestDigest && now.Sub(lastAt_) < kRepeatWindow) {
    return;
  }
  req.requestId = ++nextID_;
  // Replaces a request that nobody has taken yet.
  pending_ = req;
  last_ = req;
  lastAt_ = now;
}

std::optional<PluginMarketOpenRequest> pluginMarketInbox::take() {
  MutexLock lk(mu_);
  // Reads and clears under one lock, so each request is handed out once and the notices then stop.
  return std::exchange(pending_, std::nullopt);
}

bool pluginMarketInbox::hasPending() const {
  MutexLock lk(mu_);
  return pending_.has_value();
}

// False means the link was rejected; a dropped repeat still returns true.
bool AccountService::QueuePluginMarketURL(const std::string& link) {
  auto req = parsePluginMarketURL(link, deps_.build());
  if (!req) return false;
  inbox_.put(*req, ctx_.clock().Now());
  emitPluginMarketOpen();
  return true;
}

void AccountService::queuePluginMarketArgs(const std::vector<std::string>& args) {
  // Starts at 1 to skip the program name; arguments that aren't install links are ignored.
  for (size_t i = 1; i < args.size(); ++i) QueuePluginMarketURL(args[i]);
}

void AccountService::emitPluginMarketOpen() {
  // The event carries no request, only the hint to fetch it. If another caller takes it first, the
  // fetch returns "null".
  if (!inbox_.hasPending()) return;
  if (deps_.emit) deps_.emit(kEventPluginMarketOpen, nullptr);
}

std::string AccountService::takePluginMarketOpenRequest() {
  auto r = inbox_.take();
  return r ? DumpJson(Json(*r)) : "null";
}

Status AccountService::syncPluginIdentityLocked(const std::string& subjectID) {
  if (!pluginMarketSessionGranted_) return Ok();
  auto gw = deps_.gateway();
  // Folds a missing gateway and a failed request into one result, so both get the same error code.
  Result<Json> r = gw ? (*gw)->CorePluginMarketIdentityRPC(coreCtx(), subjectID) : Result<Json>(Fail(gw.error()));
  if (!r) return Fail(r.error().Wrap("ACCOUNT_CONTEXT_SYNC_FAILED"));
  return Ok();
}

Result<std::string> AccountService::PluginMarketCall(const std::string& operation, const std::string& payloadText) {
  // Answered before the lock, so the page needn't wait for a running market call; the inbox has
  // its own mutex.
  if (operation == "open-request") return takePluginMarketOpenRequest();
  MutexLock lk(accountCallMu_);
  Json payload = Json::object();
  if (operation != "signout") {
    if (payloadText.size() > kMaxPayload) return Fail(codeError("PLUGIN_MARKET_INPUT_INVALID"));
    // Malformed text yields a discarded value instead of an exception and is refused by the object
    // check below. Empty text counts as {}.
    if (!payloadText.empty()) payload = Json::parse(payloadText, nullptr, false);
  }
  // Runs before the object check, so an unknown operation is reported as such even with a bad
  // payload.
  auto access = accessOf(operation, payload.is_object() ? payload : Json::object());
  if (!access) return Fail(codeError("PLUGIN_MARKET_OPERATION_INVALID"));
  if (*access == Access::None) {
    Json result = KYN_TRY(signOutOfMarket());
    pluginMarketSessionGranted_ = false;
    return DumpJson(result);
  }
  if (!payload.is_object()) return Fail(codeError("PLUGIN_MARKET_INPUT_INVALID"));
  if (*access == Access::Public) {
    BuildMetadata build = deps_.build();
    account::MarketAccess a;
    a.origin = build.APIOrigin;
    a.environmentId = build.Environment;
    a.applicationId = kMarketApplicationID;
    return pluginMarketTransport(operation, a, payload);
  }
  account::Manager* m = KYN_TRY(accountManager());
  auto got = *access == Access::Local ? m->PluginMarketLocalAccess(kMarketApplicationID)
                                      : m->PluginMarketAccess(Context::Background().WithTimeout(kMarketAccountDeadline),
                                                              kMarketApplicationID);
  if (!got) {
    auto api = account::asApiError(got.error());
    // On a 401 or 403, kyn-core is told that access was denied before the error goes back. Other
    // failures, such as a timeout, leave its market state alone.
    if (api && (api->Status == 401 || api->Status == 403)) {
      auto gw = deps_.gateway();
      Result<Json> r = gw ? (*gw)->CorePluginMarketAccessDeniedRPC(coreCtx()) : Result<Json>(Fail(gw.error()));
      if (!r) {
        return Fail(r.error().Wrap("PLUGIN_MARKET_SHUTDOWN_FAILED"));
      }
    }
    return Fail(got.error());
  }
  // Set before the request is sent: kyn-core may hold account state even if the call fails, and a
  // later logout must then clear it.
  pluginMarketSessionGranted_ = true;
  return pluginMarketTransport(operation, *got, payload);
}

Result<std::string> AccountService::pluginMarketTransport(const std::string& operation, account::MarketAccess access,
                                                          const Json& payload) {
  UpdateProxySetting proxy = deps_.proxySetting ? KYN_TRY(deps_.proxySetting()) : UpdateProxySetting{};
  // kyn-core learns where the proxy is, never who may use it.
  if (proxy.enabled) access.proxyUrl = withoutUserInfo(trimSpace(proxy.address));
  access.hostVersion = deps_.build().Version;
  access.uiIsolation = deps_.uiIsolation();
  coreapi::PluginMarketRequest envelope{.Access = std::move(access), .Data = payload};
  const MarketOperation* m = marketOperation(operation);
  if (!m) return Fail(codeError("PLUGIN_MARKET_OPERATION_INVALID"));
  auto gw = KYN_TRY(deps_.gateway());
  // gw keeps the gateway alive for the length of the call.
  Json result = KYN_TRY(((*gw).*marketCall(m->name))(coreCtx(), envelope));
  return DumpJson(result);
}

// Leaves pluginMarketSessionGranted_ to its callers, which clear it only after success.
Result<Json> AccountService::signOutOfMarket() {
  auto gw = KYN_TRY(deps_.gateway());
  return gw->CorePluginMarketSignoutRPC(coreCtx());
}

}  // namespace kyn::app
