/*
 * Signs a desktop or command-line client in to the account service, keeps the session in a secret
 * store and uses it for profile, appearance, portal and plugin market requests. New fixes the
 * service origin and builds the shared state; Start then opens a login flow, and Poll follows it
 * until exchange trades the ticket for a stored session. Later operations load that session
 * through agentSession, renew it with refresh when it is about to expire or is answered with a
 * 401, and send their requests through call. The pending flow lives in memory only, while the
 * session is read from the store again by each operation.
 */
#include <unistd.h>

#include <sstream>

#include "account/account.h"
#include "account/manager_impl.h"
#include "account/url.h"
#include "base/env.h"
#include "base/log.h"
#include "base/mutex.h"
#include "credentials/vault.h"

namespace kyn::account {

namespace {

// 1 << 20 is 1,048,576. A reply marked as truncated at this limit is not parsed by call, since cut
// JSON cannot be relied on.
constexpr size_t kMaxReply = 1 << 20;
// Also the least time that exchange wants left in its context before it spends a login ticket.
constexpr auto kRequestLimit = std::chrono::seconds(20);

bool isLoopback(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

// Keeps one entry, "session", per service name. Clients or origins with different service names
// therefore never see each other's session.
class VaultStore final : public SecretStore {
 public:
  explicit VaultStore(std::string service) : service_(std::move(service)) {}
  Result<std::string> Get() override { return credentials::Get(service_, "session"); }
  kyn::Status Set(const std::string& text) override { return credentials::Set(service_, "session", text); }
  kyn::Status Delete() override { return credentials::Delete(service_, "session"); }

 private:
  std::string service_;
};

Result<std::string> systemHostName() {
  // The buffer is zeroed and one byte is held back, so the text stays terminated even if
  // gethostname cuts a long name without ending it.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return Fail("hostname: cannot read the host name");
  return std::string(buf);
}

// Splits at commas and drops empty parts: "a.example,,b.example" gives two hosts. Spaces are kept,
// so "a, b" would hold " b", which listed can only match exactly.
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

std::shared_ptr<SecretStore> systemStore(std::string service) {
  return std::make_shared<VaultStore>(std::move(service));
}

Result<std::string> normalizeOrigin(const std::string& baseIn, const std::string& productionOrigin) {
  std::string base = baseIn.empty() ? productionOrigin : baseIn;
  while (base.ends_with("/")) base.pop_back();
  auto u = ParseURL(base);
  if (!u || u->opaque || u->host.empty() || u->hasUserinfo || !u->path.empty() || u->hasQuery || u->hasFragment) {
    return Fail(codeError("ACCOUNT_ENDPOINT_INVALID"));
  }
  // Plain http is accepted for loopback hosts only, as with a service run on the developer's own
  // machine.
  if (u->scheme != "https" && !(u->scheme == "http" && isLoopback(u->host))) {
    return Fail(codeError("ACCOUNT_HTTPS_REQUIRED"));
  }
  return base;
}

// ---- the client ----

Status Manager::Impl::call(const Context& ctx, const std::string& method, const std::string& path,
                           const std::string& token, const Json* body, Json* data) {
  HttpRequest req;
  req.method = method;
  req.url = base + path;
  req.headers.emplace_back("Accept", "application/json");
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = DumpJson(*body);
  }
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  std::shared_ptr<Transport> t;
  {
    // The lock covers only the lazy creation and the copy. The local shared_ptr keeps the
    // transport alive for the request that follows without holding transportMu through it.
    MutexLock lk(transportMu);
    if (!transport) transport = NewCurlTransport("");
    t = transport;
  }
  auto resp = t->RoundTrip(ctx, req, kRequestLimit, kMaxReply);
  // The cause may name hosts or proxies; callers only learn that the network failed.
  if (!resp) return Fail(codeError("ACCOUNT_NETWORK_ERROR"));
  // With exceptions turned off, parse yields a discarded value for bad JSON. A truncated reply is
  // given the same value, so one check handles both.
  Json envelope = resp->truncated ? Json(Json::value_t::discarded) : Json::parse(resp->body, nullptr, false);
  bool decodeFailed = envelope.is_discarded() || !envelope.is_object();
  const Json* err = nullptr;
  if (!decodeFailed) {
    auto it = envelope.find("error");
    if (it != envelope.end() && it->is_object()) err = &*it;
  }
  // Status and error object are judged before decodeFailed, so a 502 with an HTML page is reported
  // as an API error with its status, which callers need for their 401 and 429 handling. A 200 that
  // carries an error object fails too.
  if (resp->status < 200 || resp->status > 299 || err) {
    std::string code = err ? json::String(*err, "code") : "ACCOUNT_REQUEST_FAILED";
    return Fail(makeApiError(resp->status, code));
  }
  if (decodeFailed) return Fail(codeError("ACCOUNT_RESPONSE_INVALID"));
  if (!data) return Ok();
  auto it = envelope.find("data");
  // A caller that asked for data must get some: a missing, null or empty-string "data" is an
  // error. An empty object passes, so callers still check the fields they need.
  if (it == envelope.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty())) {
    return Fail(codeError("ACCOUNT_RESPONSE_INVALID"));
  }
  *data = *it;
  return Ok();
}

// ---- the stored session ----

Result<std::optional<Session>> Manager::Impl::agentSession() {
  // Three outcomes: an error, an empty optional when nothing is stored (signed out), or a session.
  // Callers must test both the Result and the optional before they dereference twice.
  std::string text = KYN_TRY(store->Get());
  if (text.empty()) return std::optional<Session>();
  auto doc = Json::parse(text, nullptr, false);
  if (!doc.is_object()) return Fail(codeError("ACCOUNT_SESSION_INVALID"));
  Session s = doc.get<Session>();
  // Both tokens are required, because an access token without its refresh token could not be
  // renewed.
  if (s.access_token.empty() || s.refresh_token.empty()) return Fail(codeError("ACCOUNT_SESSION_INVALID"));
  return std::optional<Session>(std::move(s));
}

// For tokens fresh from the service only. The lifetime counts from now: 3600 seconds received at
// 12:00:00 gives an expires_at of 13:00:00. The caller's session gets that value as well.
Status Manager::Impl::persist(Session& s) {
  if (s.access_token.empty() || s.refresh_token.empty() || s.access_token_expires_in <= 0) {
    return Fail(codeError("ACCOUNT_SESSION_INVALID"));
  }
  s.expires_at = clock->Now().Add(std::chrono::seconds(s.access_token_expires_in));
  return store->Set(DumpJson(Json(s)));
}

// Stores the session as it is, for changes that bring no new token. Going through persist instead
// would move expires_at forward although the token had not been renewed.
Status Manager::Impl::writeSession(const Session& s) {
  return store->Set(DumpJson(Json(s)));
}

Status Manager::Impl::refresh(const Context& ctx, Session& s) {
  // The refresh token travels in the body, and the empty token argument leaves out the
  // Authorization header.
  Json body{{"refresh_token", s.refresh_token}};
  Json data;
  if (auto r = call(ctx, "POST", "/api/v1/auth/refresh", "", &body, &data); !r) {
    auto api = asApiError(r.error());
    // Only this exact refusal means the refresh token is dead, so the session is removed. A
    // network failure or another status keeps it for a later try.
    if (api && api->Status == 401 && api->Code == "AUTH_INVALID_TOKEN") KYN_TRY(store->Delete());
    return r;
  }
  Session next;
  try {
    next = data.get<Session>();
  } catch (const std::exception&) {
    return Fail(codeError("ACCOUNT_RESPONSE_INVALID"));
  }
  // persist replaces the whole stored record, so these local values must be carried over from the
  // old session or they would be lost at each renewal.
  next.agent_appearance = s.agent_appearance;
  next.device_id = s.device_id;
  next.plugin_markets = s.plugin_markets;
  next.email = s.email;
  KYN_TRY(persist(next));
  // The caller's session changes only after the new one is stored; on an earlier failure it still
  // holds the old tokens.
  s = std::move(next);
  return Ok();
}

// The 30-second margin keeps a token from running out between this test and its use. With 29
// seconds left it counts as expiring, with exactly 30 it does not.
bool Manager::Impl::expiringSoon(const Session& s) const {
  return clock->Now().Add(std::chrono::seconds(30)) > s.expires_at;
}

Result<State> Manager::Impl::profile(const Context& ctx, const std::string& token) {
  Json data;
  KYN_TRY(call(ctx, "GET", "/api/v1/auth/me", token, nullptr, &data));
  State st;
  st.userId = json::String(data, "user_id");
  // A profile without a user id is refused, so a State returned from here always names its user.
  if (st.userId.empty()) return Fail(codeError("ACCOUNT_PROFILE_INVALID"));
  st.loggedIn = true;
  st.email = json::String(data, "email");
  st.displayName = json::String(data, "display_name");
  st.avatarUrl = json::String(data, "avatar_url");
  // A path such as "/img/a.png" is completed with the service origin; other values are passed on
  // unchanged.
  if (st.avatarUrl.starts_with("/")) st.avatarUrl = base + st.avatarUrl;
  return st;
}

// ---- the manager ----

Result<std::unique_ptr<Manager>> New(const std::string& clientName, Options opts) {
  static const char* accepted[] = {"kyn-desktop", "kyn-desktop-beta", "kyn-desktop-dev", "kyn-cli"};
  if (std::find(std::begin(accepted), std::end(accepted), clientName) == std::end(accepted)) {
    return Fail(codeError("ACCOUNT_CLIENT_INVALID"));
  }
  // A non-empty environment value takes precedence over the production origin, and both go through
  // the same checks.
  std::string base = KYN_TRY(normalizeOrigin(env::GetOr("KYN_ACCOUNT_BASE_URL"), opts.productionOrigin));
  std::unique_ptr<Manager> m(new Manager());
  m->impl_ = std::make_unique<Manager::Impl>();
  auto& im = *m->impl_;
  im.base = base;
  im.name = clientName;
  // The first 8 digest bytes of the origin keep sessions of different services apart.
  im.service = "com.velmora." + clientName + ".account." + sha256Hex(base).substr(0, 16);
  // Both origins are kept for portalOriginAllowed, which compares them with base to choose its
  // host rule.
  im.productionOrigin = opts.productionOrigin;
  im.testOrigin = opts.testOrigin;
  // Anything not supplied falls back to the real clock, the system vault and the system host name.
  // The clock is held as a plain pointer, so one supplied by the caller must outlive the manager.
  im.clock = opts.clock ? opts.clock : &Clock::Real();
  im.store = opts.store ? opts.store : systemStore(im.service);
  im.hostName = opts.hostName ? opts.hostName : systemHostName;
  return m;
}

// Defined here, where Impl is complete, since destroying impl_ needs its full definition.
Manager::~Manager() = default;

const std::string& Manager::serviceOrigin() const {
  return impl_->base;
}
const std::string& Manager::serviceName() const {
  return impl_->service;
}

// Takes mu before transportMu, the same order as an operation that holds mu and enters call;
// reversing it could deadlock. It waits for a running operation to end. A null transport makes the
// next call create the default one.
void Manager::SetHTTPTransport(std::shared_ptr<Transport> t) {
  MutexLock lk(impl_->mu);
  MutexLock tl(impl_->transportMu);
  impl_->transport = std::move(t);
}

Result<std::string> Manager::Start(const Context& ctx) {
  auto& im = *impl_;
  MutexLock lk(im.mu);
  // The old flow is dropped before the request, so a failed Start leaves no flow for Poll to
  // continue.
  im.flow.reset();
  Json body{{"client", im.name}}, data;
  KYN_TRY(im.call(ctx, "POST", "/api/v1/auth/desktop/flows", "", &body, &data));
  std::string loginURL = json::String(data, "login_url");
  std::string id = json::String(data, "flow_id");
  int64_t expiresIn = json::Int(data, "expires_in");
  auto u = ParseURL(loginURL);
  // The login address must be https even if the service itself is on loopback http. The id and a
  // positive lifetime are needed too, as Poll builds its path and deadline from them.
  if (!u || u->scheme != "https" || u->host.empty() || u->hasUserinfo || id.empty() || expiresIn <= 0) {
    return Fail(codeError("ACCOUNT_FLOW_INVALID"));
  }
  Flow f;
  f.ID = id;
  f.Deadline = im.clock->Now().Add(std::chrono::seconds(expiresIn));
  // nextPoll is still the zero time, so the first Poll asks the service at once.
  im.flow = f;
  return loginURL;
}

// Doubles the wait for each 429 in a row, up to a cap: 2, 4, 8, then 8 seconds again. Another kind
// of error clears the count and waits the usual 2 seconds.
std::chrono::seconds Manager::Impl::flowPollDelay(Flow& f, const Error& err) {
  auto api = asApiError(err);
  if (api && api->Status == 429) {
    f.rateStrikes++;
    return std::chrono::seconds(1 << std::min(f.rateStrikes, 3));
  }
  f.rateStrikes = 0;
  return std::chrono::seconds(2);
}

// True means signed in and stored, false means call again later. After an error no flow is left,
// so the caller has to begin again with Start.
Result<bool> Manager::Poll(const Context& ctx) {
  auto& im = *impl_;
  MutexLock lk(im.mu);
  if (!im.flow) return Fail(codeError("ACCOUNT_NO_LOGIN_FLOW"));
  Time now = im.clock->Now();
  if (now > im.flow->Deadline) {
    im.flow.reset();
    return Fail(codeError("ACCOUNT_LOGIN_EXPIRED"));
  }
  // Calling too early is harmless: it returns false without a request, so the caller's own timer
  // need not match the delay.
  if (now < im.flow->nextPoll) return false;
  // A ticket is already here when exchange was deferred earlier. It is used directly, without
  // asking for the flow's status again.
  if (!im.flow->ticket.empty()) return im.exchange(ctx);
  Json data;
  if (auto r = im.call(ctx, "GET", "/api/v1/auth/desktop/flows/" + PathEscape(im.flow->ID), "", nullptr, &data); !r) {
    if (retryableFlowPoll(r.error())) {
      im.flow->nextPoll = im.clock->Now().Add(im.flowPollDelay(*im.flow, r.error()));
      return false;
    }
    im.flow.reset();
    return Fail(r.error());
  }
  im.flow->rateStrikes = 0;
  // Set before the status is looked at, so the 2-second pause applies to a pending flow and also
  // to an exchange that gets deferred below.
  im.flow->nextPoll = im.clock->Now().Add(std::chrono::seconds(2));
  std::string client = json::String(data, "client");
  // A reply that names no client is accepted; one that names a different client ends the flow.
  if (!client.empty() && client != im.name) {
    im.flow.reset();
    return Fail(codeError("ACCOUNT_FLOW_INVALID"));
  }
  std::string status = json::String(data, "status");
  if (status == "pending") return false;
  std::string ticket = json::String(data, "ticket");
  if (status == "completed" && !ticket.empty()) {
    im.flow->ticket = ticket;
    return im.exchange(ctx);
  }
  // Reached for any other status, and for "completed" without a ticket. Waiting longer would not
  // help, so the flow ends.
  im.flow.reset();
  return Fail(codeError("ACCOUNT_LOGIN_EXPIRED"));
}

Result<bool> Manager::Impl::exchange(const Context& ctx) {
  // The ticket is not spent on a request that the context could cut short. With 12 seconds left
  // this returns false and keeps flow and ticket for the next Poll; a context without a deadline
  // goes straight on.
  if (auto deadline = ctx.Deadline(); deadline && *deadline - std::chrono::steady_clock::now() < kRequestLimit) {
    log::Info("account.login.exchange_deferred", {{"client", name}});
    return false;
  }
  Flow f = *flow;
  flow.reset();  // the ticket is good for one attempt, whatever happens next
  std::string host = KYN_TRY(hostName());
  Json body{{"flow_id", f.ID}, {"ticket", f.ticket}, {"device_name", name + " / " + host}};
  Json data;
  if (auto r = call(ctx, "POST", "/api/v1/auth/desktop/ticket-exchange", "", &body, &data); !r) {
    log::Warn("account.login.exchange_failed", {{"client", name}, {"error", r.error().Message()}});
    return Fail(r.error());
  }
  Session s;
  try {
    s = data.get<Session>();
  } catch (const std::exception&) {
    return Fail(codeError("ACCOUNT_RESPONSE_INVALID"));
  }
  // The sign-in counts only once the session is stored, since later operations read it from the
  // store and not from here.
  if (auto r = persist(s); !r) {
    log::Warn("account.login.persist_failed", {{"client", name}});
    return Fail(codeError("ACCOUNT_STORAGE_ERROR"));
  }
  log::Info("account.login.completed", {{"client", name}});
  return true;
}

Result<State> Manager::Status(const Context& ctx) {
  auto& im = *impl_;
  MutexLock lk(im.mu);
  // Read once directly, so that a store that fails is reported apart from stored text that is not
  // a valid session. Empty text gives a plain signed-out State, not an error.
  auto text = im.store->Get();
  if (!text) return Fail(codeError("ACCOUNT_STORAGE_ERROR"));
  if (text->empty()) return State{};
  auto stored = im.agentSession();
  if (!stored) return Fail(stored.error());
  Session s = **stored;
  // Renews first if the token is about to expire, then allows one more renewal and one retry after
  // a 401, as the service may reject a token before its time. The lambda shares s by reference, so
  // the retry uses the new token.
  auto attempt = [&]() -> Result<State> {
    if (im.expiringSoon(s)) KYN_TRY(im.refresh(ctx, s));
    auto st = im.profile(ctx, s.access_token);
    if (!st) {
      auto api = asApiError(st.error());
      if (!api || api->Status != 401) return st;
      KYN_TRY(im.refresh(ctx, s));
      st = im.profile(ctx, s.access_token);
    }
    return st;
  };
  auto st = attempt();
  if (st) return st;
  // A failure that may pass does not show the user as signed out. The state keeps the stored
  // email, and profileError tells callers that the rest of the profile is missing.
  if (retryableProfileSync(st.error())) {
    State degraded;
    degraded.loggedIn = true;
    degraded.email = s.email;
    degraded.profileError = "ACCOUNT_PROFILE_SYNC_FAILED";
    return degraded;
  }
  return Fail(st.error());
}

kyn::Status Manager::RefreshIfExpiring(const Context& ctx, std::chrono::seconds window) {
  auto& im = *impl_;
  MutexLock lk(im.mu);
  auto stored = KYN_TRY(im.agentSession());
  if (!stored) return Ok();
  // The caller picks the window here, unlike the fixed margin in expiringSoon. With a window of 15
  // minutes, a token with 10 or exactly 15 minutes left is renewed and one with 16 is left alone.
  if (stored->expires_at.Sub(im.clock->Now()) > window) return Ok();
  return im.refresh(ctx, *stored);
}

kyn::Status Manager::Logout() {
  auto& im = *impl_;
  MutexLock lk(im.mu);
  // Dropping the flow as well keeps a half-finished login from storing a new session after the
  // logout. No request goes to the service.
  im.flow.reset();
  return im.store->Delete();
}

// ---- appearance ----

// Not under the manager lock: the store is consistent on its own, and the language
// lookup must not wait behind a slow sign-in or status request.
std::pair<AgentAppearanceSnapshot, kyn::Status> Manager::CachedAgentAppearance() {
  auto s = impl_->agentSession();
  if (!s) return {AgentAppearanceSnapshot{}, Fail(s.error())};
  return {appearanceSnapshot(*s), Ok()};
}

// Without a change it fetches the preferences; with one it sends only the fields that differ. On
// failure the snapshot beside the error is the one stored before the call, so the caller still has
// something to show.
std::pair<AgentAppearanceSnapshot, kyn::Status> Manager::SyncAgentAppearance(const Context& ctx,
                                                                             const std::string& scope,
                                                                             std::optional<AgentAppearance> change) {
  auto& im = *impl_;
  MutexLock lk(im.mu);
  auto stored = im.agentSession();
  if (!stored) return {AgentAppearanceSnapshot{}, Fail(stored.error())};
  AgentAppearanceSnapshot current = appearanceSnapshot(*stored);
  if (change && scope != current.Scope) return {current, Fail(codeError("ACCOUNT_PREFERENCE_SCOPE_CHANGED"))};
  if (!*stored) return {current, Ok()};
  Session s = **stored;
  Json body = Json::object();
  if (change) {
    if (change->language != current.Appearance.language) body["language"] = change->language;
    if (change->theme != current.Appearance.theme) body["theme"] = change->theme;
    if (change->diffTheme != current.Appearance.diffTheme) body["diffTheme"] = change->diffTheme;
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
      if (auto rr = im.refresh(ctx, s); !rr) return {current, rr};
      r = im.call(ctx, method, path, s.access_token, sent, &data);
    }
  }
  if (!r) return {current, r};
  AgentAppearance got = data.is_object() ? data.get<AgentAppearance>() : AgentAppearance{};
  // All three values must be present, so that a partial reply cannot overwrite a complete stored
  // appearance.
  if (got.language.empty() || got.theme.empty() || got.diffTheme.empty()) {
    return {current, Fail(codeError("ACCOUNT_PROTOCOL_ERROR"))};
  }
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

Result<std::string> Manager::Impl::portalURL(const Context& ctx, const std::string& target) {
  MutexLock lk(mu);
  auto stored = agentSession();
  if (!stored) {
    // agentSession gives one error for several causes. Reading the store again tells them apart:
    // if it can be read, its content was unusable and a new sign-in is needed.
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
  // Checked before a ticket is requested, because the ticket will be placed in a link to this
  // host.
  if (!portal || portal->opaque || portal->hasUserinfo || portal->hasQuery || portal->hasFragment ||
      portal->host.empty() || !portalOriginAllowed(*portal)) {
    return Fail(codeError("ACCOUNT_ENDPOINT_INVALID"));
  }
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
  // Status takes mu itself, so it has to run before the lock below. It also renews the token if
  // needed and supplies the user id that the market's reply is compared with.
  State st = KYN_TRY(Status(ctx));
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
  if (auto it = data.find("expiresAt"); it != data.end() && it->is_number_unsigned()) expiresAt = it->get<int64_t>();
  // The reply must name the same user and application and expire later than now. A missing or
  // non-numeric expiresAt stays 0 and fails here too.
  if (json::String(data, "subjectId") != st.userId || json::String(data, "applicationId") != applicationId ||
      token.empty() || env.empty() || expiresAt <= im.clock->Now().Unix()) {
    return Fail(codeError("PLUGIN_MARKET_IDENTITY_MISMATCH"));
  }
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

Result<MarketAccess> Manager::PluginMarketLocalAccess(const std::string& applicationId) {
  auto& im = *impl_;
  MutexLock lk(im.mu);
  auto text = im.store->Get();
  if (!text) return Fail(codeError("ACCOUNT_STORAGE_ERROR"));
  auto stored = im.agentSession();
  if (!stored || !*stored) return Fail(codeError("PLUGIN_MARKET_SIGN_IN_REQUIRED"));
  auto it = (*stored)->plugin_markets.find(applicationId);
  // The record counts only if it was made for the current origin; otherwise PluginMarketAccess has
  // to run online first.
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
