#include <algorithm>
#include <regex>

#include "account/url.h"
#include "adapter/gateway.h"
#include "app/account/account_service.h"
#include "app/core/app_context.h"
#include "app/core/buildinfo.h"
#include "app/core/core_link.h"
#include "app/core/egress.h"
#include "app/core/path_text.h"
#include "base/mutex.h"

namespace kyn::app {

namespace {

constexpr size_t kMaxPayload = 1 << 20;
constexpr auto kMarketAccountDeadline = std::chrono::seconds(45);
constexpr auto kRepeatWindow = std::chrono::seconds(2);

Error codeError(const std::string& code) {
  return Error(code, code);
}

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
constexpr MarketCall envelopeCall(MarketCall call) {
  return call;
}
// A request of another shape.
template <class Other>
constexpr MarketCall envelopeCall(Other) {
  return nullptr;
}
#define KYN_MARKET_REQUEST(R, NAME, PARAMS, ARGS, ...) __VA_OPT__(KYN_MARKET_REQUEST_NAMED(NAME, __VA_ARGS__))
#define KYN_MARKET_REQUEST_NAMED(NAME, METHOD, ...) EnvelopeRequest{METHOD, envelopeCall(&Requests::NAME)},
constexpr EnvelopeRequest kEnvelopeRequests[] = {KYN_GATEWAY_CAPABILITIES_OPS(KYN_MARKET_REQUEST)};
#undef KYN_MARKET_REQUEST_NAMED
#undef KYN_MARKET_REQUEST

constexpr MarketCall marketCall(std::string_view op) {
  constexpr std::string_view prefix = "plugin/market/";
  for (const auto& r : kEnvelopeRequests)
    if (r.call && r.method.starts_with(prefix) && r.method.substr(prefix.size()) == op) return r.call;
  return nullptr;
}
static_assert(std::ranges::all_of(kMarketOperations, [](const MarketOperation& m) { return marketCall(m.name); }),
              "every market operation needs its request in the gateway");

const MarketOperation* marketOperation(std::string_view op) {
  for (const auto& m : kMarketOperations)
    if (m.name == op) return &m;
  return nullptr;
}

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

std::string expectedScheme(const std::string& channel) {
  if (channel == "stable") return "kynagent";
  if (channel == "beta") return "kynagent-beta";
  if (channel == "dev") return "kynagent-dev";
  return "";
}

}  // namespace

std::optional<PluginMarketOpenRequest> parsePluginMarketURL(std::string_view link, const BuildMetadata& build) {
  static const std::regex idRe(R"(^[a-z0-9]+(?:-[a-z0-9]+)*\.[a-z0-9]+(?:-[a-z0-9]+)*$)");
  static const std::regex semverRe(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
      R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  static const std::regex digestRe("^[a-f0-9]{64}$");
  std::string scheme = expectedScheme(build.UpdateChannel);
  if (scheme.empty() || link.size() > 1024) return std::nullopt;
  auto u = account::ParseURL(link);
  if (!u || u->scheme != scheme || u->opaque || u->host != "plugin-install" || !u->port.empty() ||
      link.find("plugin-install:") != std::string_view::npos || !u->path.empty() || u->hasUserinfo || u->hasFragment) {
    return std::nullopt;
  }
  auto query = account::ParseQuery(u->query);
  if (!query || query->size() != 4) return std::nullopt;
  std::map<std::string, std::string> values;
  for (const auto& [k, v] : *query) {
    if (!values.emplace(k, v).second) return std::nullopt;
  }
  for (const char* key : {"id", "version", "digest", "environment"}) {
    if (!values.count(key)) return std::nullopt;
  }
  const std::string& id = values["id"];
  const std::string& version = values["version"];
  if (id.size() > 128 || !std::regex_match(id, idRe)) return std::nullopt;
  if (version.size() > 128 || !std::regex_match(version, semverRe)) return std::nullopt;
  if (!std::regex_match(values["digest"], digestRe)) return std::nullopt;
  if (values["environment"] != build.Environment) return std::nullopt;
  PluginMarketOpenRequest r;
  r.pluginId = id;
  r.version = version;
  r.manifestDigest = values["digest"];
  return r;
}

void pluginMarketInbox::put(PluginMarketOpenRequest req, Time now) {
  MutexLock lk(mu_);
  if (last_ && last_->pluginId == req.pluginId && last_->version == req.version &&
      last_->manifestDigest == req.manifestDigest && now.Sub(lastAt_) < kRepeatWindow) {
    return;
  }
  req.requestId = ++nextID_;
  pending_ = req;
  last_ = req;
  lastAt_ = now;
}

std::optional<PluginMarketOpenRequest> pluginMarketInbox::take() {
  MutexLock lk(mu_);
  return std::exchange(pending_, std::nullopt);
}

bool pluginMarketInbox::hasPending() const {
  MutexLock lk(mu_);
  return pending_.has_value();
}

bool AccountService::QueuePluginMarketURL(const std::string& link) {
  auto req = parsePluginMarketURL(link, deps_.build());
  if (!req) return false;
  inbox_.put(*req, ctx_.clock().Now());
  emitPluginMarketOpen();
  return true;
}

void AccountService::queuePluginMarketArgs(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) QueuePluginMarketURL(args[i]);
}

void AccountService::emitPluginMarketOpen() {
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
  Result<Json> r = gw ? (*gw)->CorePluginMarketIdentityRPC(coreCtx(), subjectID) : Result<Json>(Fail(gw.error()));
  if (!r) return Fail(r.error().Wrap("ACCOUNT_CONTEXT_SYNC_FAILED"));
  return Ok();
}

Result<std::string> AccountService::PluginMarketCall(const std::string& operation, const std::string& payloadText) {
  if (operation == "open-request") return takePluginMarketOpenRequest();
  MutexLock lk(accountCallMu_);
  Json payload = Json::object();
  if (operation != "signout") {
    if (payloadText.size() > kMaxPayload) return Fail(codeError("PLUGIN_MARKET_INPUT_INVALID"));
    if (!payloadText.empty()) payload = Json::parse(payloadText, nullptr, false);
  }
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
    if (api && (api->Status == 401 || api->Status == 403)) {
      auto gw = deps_.gateway();
      Result<Json> r = gw ? (*gw)->CorePluginMarketAccessDeniedRPC(coreCtx()) : Result<Json>(Fail(gw.error()));
      if (!r) {
        return Fail(r.error().Wrap("PLUGIN_MARKET_SHUTDOWN_FAILED"));
      }
    }
    return Fail(got.error());
  }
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
  Json result = KYN_TRY(((*gw).*marketCall(m->name))(coreCtx(), envelope));
  return DumpJson(result);
}

Result<Json> AccountService::signOutOfMarket() {
  auto gw = KYN_TRY(deps_.gateway());
  return gw->CorePluginMarketSignoutRPC(coreCtx());
}

}  // namespace kyn::app
