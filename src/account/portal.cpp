/*
 * Uses the stored session for what follows a sign-in: the agent's appearance, links that open the
 * web portal already signed in, and access to the plugin market. The online operations take the
 * manager lock, load the session, renew it when needed and write back what the service confirmed.
 * What they write is what the offline readers, CachedAgentAppearance and PluginMarketLocalAccess,
 * return later without a request.
 */
#include <sstream>

#include "account/manager_impl.h"
#include "account/url.h"
#include "base/mutex.h"

namespace kyn::account {

namespace {

// Empty parts are skipped, so a trailing comma adds no host and an empty list matches nothing.
std::vector<std::string> hostList(const char* joined) {
  std::vector<std::string> out;
  std::stringstream in(joined);
  for (std::string h; std::getline(in, h, ',');) {
    if (!h.empty()) out.push_back(h);
  }
  return out;
}

bool listed(const std::vector<std::string>& hosts, const std::string& host) {
  return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

}  // namespace

// ---- appearance ----

// Not under the manager lock: the store is consistent on its own, and the language
// lookup must not wait behind a slow sign-in or status request.
std::pair<AgentAppearanceSnapshot, kyn::Status> Manager::CachedAgentAppearance() {
  // Being signed out is no error here: the empty optional goes to appearanceSnapshot, and only a
  // failed or invalid read returns a failure.
  auto s = impl_->agentSession();
  if (!s) return {AgentAppearanceSnapshot{}, Fail(s.error())};
  return {appearanceSnapshot(*s), Ok()};
}

std::pair<AgentAppearanceSnapshot, kyn::Status> Manager::SyncAgentAppearance(const Context& ctx,
                                                                             const std::string& scope,
                                                                             std::optional<AgentAppearance> change) {
  auto& im = *impl_;
  MutexLock lk(im.mu);
  auto stored = im.agentSession();
  if (!stored) return {AgentAppearanceSnapshot{}, Fail(stored.error())};
  AgentAppearanceSnapshot current = appearanceSnapshot(*stored);
  // A change is refused when the scope it was made for is no longer that of the stored session, so
  // it cannot land in another one's preferences.
  if (change && scope != current.Scope) return {current, Fail(codeError("ACCOUNT_PREFERENCE_SCOPE_CHANGED"))};
  if (!*stored) return {current, Ok()};
  Session s = **stored;
  Json body = Json::object();
  if (change) {
    if (change->language != current.Appearance.language) body["language"] = change->language;
    if (change->theme != current.Appearance.theme) body["theme"] = change->theme;
    if (change->diffTheme != current.Appearance.diffTheme) body["diffTheme"] = change->diffTheme;
    // Nothing differs from the stored values, so no request is sent. If only the theme differs,
    // the body holds just "theme".
    if (body.empty()) return {current, Ok()};
  }
  if (im.expiringSoon(s)) {
    if (auto r = im.refresh(ctx, s); !r) return {current, r};
  }
  const std::string path = "/api/v1/products/agent/preferences";
  const char* method = change ? "POST" : "GET";
  const Json* sent = change ? &body : nullptr;
  Json data;
  auto r = im.call(ctx, method, path, s.access_token, sent, &data);
  if (!r) {
    auto api = asApiError(r.error());
    if (api && api->Status == 401) {
      // One renewal and one repeat. refresh has put the new token into s, so the second call must
      // read s.access_token again.
      if (auto rr = im.refresh(ctx, s); !rr) return {current, rr};
      r = im.call(ctx, method, path, s.access_token, sent, &data);
    }
  }
  if (!r) return {current, r};
  AgentAppearance got = data.is_object() ? data.get<AgentAppearance>() : AgentAppearance{};
  if (got.language.empty() || got.theme.empty() || got.diffTheme.empty()) {
    return {current, Fail(codeError("ACCOUNT_PROTOCOL_ERROR"))};
  }
  // The service's answer is stored, not the requested change. s may also hold renewed tokens by
  // now, so the older copy in stored must not be written back.
  s.agent_appearance = got;
  if (auto w = im.writeSession(s); !w) return {current, w};
  return {appearanceSnapshot(s), Ok()};
}

// ---- portal links ----

bool Manager::Impl::portalOriginAllowed(const URL& portal) const {
  auto self = ParseURL(base);
  if (base == productionOrigin) return portal.scheme == "https" && listed(hostList(KYN_PORTAL_HOSTS), portal.host);
  if (base == testOrigin) {
    return portal.scheme == "https" &&
           (listed(hostList(KYN_TEST_PORTAL_HOSTS), portal.host) || (self && portal.host == self->host));
  }
  return self && portal.scheme == self->scheme && portal.host == self->host && portal.port == self->port;
}

// Reads the portal address from the profile, opens a flow for the portal, authorizes it with the
// user's token and puts the resulting ticket in the link. Each call creates a new flow and ticket,
// so a link is made when it is needed.
Result<std::string> Manager::Impl::portalURL(const Context& ctx, const std::string& target) {
  MutexLock lk(mu);
  auto stored = agentSession();
  if (!stored) {
    auto text = store->Get();
    return Fail(codeError(text ? "ACCOUNT_SIGN_IN_REQUIRED" : "ACCOUNT_STORAGE_ERROR"));
  }
  if (!*stored) return Fail(codeError("ACCOUNT_SIGN_IN_REQUIRED"));
  Session s = **stored;
  if (expiringSoon(s)) KYN_TRY(refresh(ctx, s));
  Json me;
  auto r = call(ctx, "GET", "/api/v1/auth/me", s.access_token, nullptr, &me);
  if (!r) {
    auto api = asApiError(r.error());
    if (api && api->Status == 401) {
      KYN_TRY(refresh(ctx, s));
      r = call(ctx, "GET", "/api/v1/auth/me", s.access_token, nullptr, &me);
    }
  }
  if (!r) return Fail(r.error().Wrap("ACCOUNT_PORTAL_PROFILE"));
  auto portal = ParseURL(json::String(me, "portal_url"));
  if (!portal || portal->opaque || portal->hasUserinfo || portal->hasQuery || portal->hasFragment ||
      portal->host.empty() || !portalOriginAllowed(*portal)) {
    return Fail(codeError("ACCOUNT_ENDPOINT_INVALID"));
  }
  // This flow stays in local variables. The manager's own flow member is not touched, so a desktop
  // login in progress goes on undisturbed.
  Json flowBody{{"client", "web-portal"}}, flowData;
  if (auto f = call(ctx, "POST", "/api/v1/auth/desktop/flows", "", &flowBody, &flowData); !f) {
    return Fail(f.error().Wrap("ACCOUNT_PORTAL_FLOW"));
  }
  std::string flowID = json::String(flowData, "flow_id");
  if (flowID.empty()) return Fail(codeError("ACCOUNT_FLOW_INVALID"));
  Json authData;
  if (auto a = call(ctx, "POST", "/api/v1/auth/desktop/flows/" + PathEscape(flowID) + "/authorize", s.access_token,
                    nullptr, &authData);
      !a) {
    return Fail(a.error().Wrap("ACCOUNT_PORTAL_AUTHORIZE"));
  }
  std::string ticket = json::String(authData, "ticket");
  if (ticket.empty()) return Fail(codeError("ACCOUNT_FLOW_INVALID"));
  std::string fragment = FormEncode({{"portal_flow", flowID}, {"portal_target", target}, {"portal_ticket", ticket}});
  // Escaped once more for the fragment position: every "%" becomes "%25".
  std::string escaped;
  for (char c : fragment) escaped += c == '%' ? std::string("%25") : std::string(1, c);
  // Only the origin of portal_url is used, and its path is dropped. Browsers do not send the part
  // after "#" to the server, so the ticket is not in the page request. An encoded "%2F" appears
  // here as "%252F".
  return portal->origin() + "/desktop-session#" + escaped;
}

Result<std::string> Manager::AccountCenterURL(const Context& ctx) {
  return impl_->portalURL(ctx, "/");
}

Result<std::string> Manager::SubscriptionURL(const Context& ctx) {
  return impl_->portalURL(ctx, "/billing");
}

// ---- plugin market ----

Result<MarketAccess> Manager::PluginMarketAccess(const Context& ctx, const std::string& applicationId) {
  State st = KYN_TRY(Status(ctx));
  // A degraded state has loggedIn set but no confirmed user id, so it is turned away before the
  // sign-in test.
  if (!st.profileError.empty()) return Fail(codeError(st.profileError));
  if (!st.loggedIn || st.userId.empty()) return Fail(codeError("PLUGIN_MARKET_SIGN_IN_REQUIRED"));
  auto& im = *impl_;
  MutexLock lk(im.mu);
  auto text = im.store->Get();
  if (!text) return Fail(codeError("ACCOUNT_STORAGE_ERROR"));
  auto doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object()) return Fail(codeError("ACCOUNT_SESSION_INVALID"));
  Session s = doc.get<Session>();
  if (s.access_token.empty()) return Fail(codeError("ACCOUNT_SESSION_INVALID"));
  Json body{{"applicationId", applicationId}}, data;
  KYN_TRY(im.call(ctx, "POST", "/api/v1/plugin-market/sessions", s.access_token, &body, &data));
  std::string token = json::String(data, "token");
  std::string env = json::String(data, "environmentId");
  int64_t expiresAt = 0;
  // Only an unsigned JSON number is read; a negative or quoted value leaves 0, which the check
  // below treats as expired.
  if (auto it = data.find("expiresAt"); it != data.end() && it->is_number_unsigned()) expiresAt = it->get<int64_t>();
  if (json::String(data, "subjectId") != st.userId || json::String(data, "applicationId") != applicationId ||
      token.empty() || env.empty() || expiresAt <= im.clock->Now().Unix()) {
    return Fail(codeError("PLUGIN_MARKET_IDENTITY_MISMATCH"));
  }
  // Records origin, user and environment for later offline use, replacing an earlier entry for the
  // same application. The market token is handed to the caller and not stored.
  s.plugin_markets[applicationId] = {im.base, st.userId, env};
  if (auto w = im.writeSession(s); !w) return Fail(codeError("ACCOUNT_STORAGE_ERROR"));
  MarketAccess a;
  a.origin = im.base;
  a.subjectId = st.userId;
  a.accountToken = s.access_token;
  a.marketToken = token;
  a.applicationId = applicationId;
  a.environmentId = env;
  return a;
}

// Works without the network from the record that PluginMarketAccess left. The result carries no
// tokens, and localOnly tells the caller so.
Result<MarketAccess> Manager::PluginMarketLocalAccess(const std::string& applicationId) {
  auto& im = *impl_;
  MutexLock lk(im.mu);
  auto text = im.store->Get();
  if (!text) return Fail(codeError("ACCOUNT_STORAGE_ERROR"));
  auto stored = im.agentSession();
  if (!stored || !*stored) return Fail(codeError("PLUGIN_MARKET_SIGN_IN_REQUIRED"));
  auto it = (*stored)->plugin_markets.find(applicationId);
  if (it == (*stored)->plugin_markets.end() || it->second.origin != im.base || it->second.subjectId.empty() ||
      it->second.environmentId.empty()) {
    return Fail(codeError("PLUGIN_MARKET_ONLINE_SYNC_REQUIRED"));
  }
  MarketAccess a;
  a.origin = it->second.origin;
  a.subjectId = it->second.subjectId;
  a.environmentId = it->second.environmentId;
  a.applicationId = applicationId;
  a.localOnly = true;
  return a;
}

}  // namespace kyn::account
