/*
 * Drives the account manager against a fake HTTP service, an in-memory store and a clock moved by
 * hand, then checks the URL helpers and the JSON form of the stored records. The fixture builds
 * one manager whose origin is the fake service, and its tests script replies by method and path,
 * call the manager, then look at the returned value, the requests the service received and the
 * text left in the store. Time in the manager moves only when a test advances the clock, so delays
 * and expiries are exact to the millisecond. A later reply for the same route takes the place of
 * the earlier one, so the order of the steps within a test matters.
 */
#include "account/account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "account/test_server.h"
#include "account/url.h"
#include "base/wait_until.h"

namespace kyn::account {
namespace {

using testing::FakeService;
using testing::MemoryStore;

// The token reply of the service, also used as the base of a stored session. It carries a lifetime
// but no expires_at, which the reader of the reply must work out from its own clock. The capitals
// in the email differ from the profile's address, so a test can tell which of the two it got.
Json sessionData(const std::string& access = "acc-1", const std::string& refresh = "ref-1") {
  return Json{{"access_token", access},
              {"refresh_token", refresh},
              {"access_token_expires_in", 3600},
              {"email", "Ann@Example.com"},
              {"device_id", "dev-1"}};
}

class AccountTest : public ::testing::Test {
 protected:
  // The environment variable must be set before New, which takes the origin from it. The slash
  // added to it has to be trimmed again, since tests compare results with svc.origin() without
  // one.
  void SetUp() override {
    ::setenv("KYN_ACCOUNT_BASE_URL", (svc.origin() + "/").c_str(), 1);
    store = std::make_shared<MemoryStore>();
    Options o;
    o.productionOrigin = "https://api.example";
    o.clock = &clock;
    // Without a store the manager would use the real credentials vault of the machine.
    o.store = store;
    o.hostName = [] { return Result<std::string>("box"); };
    manager = std::move(New("kyn-desktop", o).value());
    svc.reply("GET /api/v1/auth/me", Json{{"user_id", "u-1"},
                                          {"email", "ann@example.com"},
                                          {"display_name", "Ann"},
                                          {"avatar_url", "/a.png"},
                                          {"portal_url", svc.origin()}});
  }
  // The variable belongs to the whole process and would otherwise carry over into later tests.
  void TearDown() override { ::unsetenv("KYN_ACCOUNT_BASE_URL"); }

  // The deadline runs on real time, not on the manual clock. It also has to be long enough for a
  // ticket exchange, which is put off when 19 seconds are left.
  Context ctx() { return Context::Background().WithTimeout(std::chrono::seconds(25)); }
  // Signs in without any request by writing a session straight into the store, valid for one hour
  // of the manual clock. Tests that count hits rely on this sending nothing.
  void signIn() {
    Session s = sessionData().get<Session>();
    s.expires_at = clock.Now().Add(std::chrono::hours(1));
    // The store's text is guarded by its mutex, so a direct write takes the lock, while Text() is
    // called without holding it.
    MutexLock lk(store->mu);
    store->text = DumpJson(Json(s));
  }
  // For use while a session is stored: an empty text is not JSON.
  Json stored() { return Json::parse(store->Text()); }

  // Members are destroyed in reverse order, so the manager goes first, while the clock it points
  // to and the service it talks to still exist. Keep it declared last.
  FakeService svc;
  ManualClock clock;
  std::shared_ptr<MemoryStore> store;
  std::unique_ptr<Manager> manager;
};

// An accepted address comes back without its trailing slashes, even two of them. Plain http passes
// for the three loopback forms and is refused for another host, while a path, user info or a query
// makes the address invalid. An empty address falls back to the production origin.
TEST(AccountOrigin, Normalisation) {
  struct Case {
    const char* in;
    const char* out;  // or the error code
  } cases[] = {
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://localhost:1//", "http://localhost:1"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"http://api.example:8080", "ACCOUNT_HTTPS_REQUIRED"},
      {"https://api.example/api", "ACCOUNT_ENDPOINT_INVALID"},
      {"https://user@api.example", "ACCOUNT_ENDPOINT_INVALID"},
      {"https://api.example?x=1", "ACCOUNT_ENDPOINT_INVALID"},
      {"not a url", "ACCOUNT_ENDPOINT_INVALID"},
      {"", "https://prod.example"},
  };
  for (const auto& c : cases) {
    // Success and failure share one column: the origin when there is one, otherwise the error
    // code.
    auto r = normalizeOrigin(c.in, "https://prod.example");
    EXPECT_EQ(r ? *r : r.error().Message(), c.out) << c.in;
  }
}

TEST_F(AccountTest, ClientNamesAndServiceNames) {
  EXPECT_EQ(New("kyn-web").error().Message(), "ACCOUNT_CLIENT_INVALID");
  // Stable for the origin: 16 hex digits of its digest.
  std::string name = manager->serviceName();
  EXPECT_TRUE(name.starts_with("com.velmora.kyn-desktop.account.")) << name;
  EXPECT_EQ(name.size(), std::string("com.velmora.kyn-desktop.account.").size() + 16);
  // Same environment and so the same origin as the fixture's manager: equal client names must give
  // equal service names, or a restarted program would not find its session. Another client gets a
  // name of its own.
  Options o;
  o.store = store;
  EXPECT_EQ(New("kyn-desktop", o).value()->serviceName(), name);
  EXPECT_NE(New("kyn-cli", o).value()->serviceName(), name);
}

// Walks one sign-in from Start through three 429 replies, a 503 and a pending answer to the ticket
// exchange, which happens inside the same Poll that learns the flow is completed.
TEST_F(AccountTest, SignInPollsBacksOffOn429AndExchangesTheTicket) {
  svc.reply("POST /api/v1/auth/desktop/flows",
            Json{{"flow_id", "f 1"}, {"login_url", "https://login.example/x"}, {"expires_in", 600}});
  // Atomic because the handler may run on a server thread while the test reads the count.
  std::atomic<int> polls{0};
  // The flow id holds a space, so the request must escape it in the path to arrive at this route.
  svc.route("GET /api/v1/auth/desktop/flows/f 1", [&](const httplib::Request&, httplib::Response& res) {
    int n = ++polls;
    if (n <= 3) {
      res.status = 429;
      res.set_content(R"({"error":{"code":"RATE_LIMITED"}})", "application/json");
    } else if (n == 4) {
      res.status = 503;
      res.set_content("down", "text/plain");
    } else if (n == 5) {
      res.set_content(R"({"data":{"status":"pending"}})", "application/json");
    } else {
      res.set_content(R"({"data":{"status":"completed","ticket":"t-1","client":"kyn-desktop"}})", "application/json");
    }
  });
  svc.reply("POST /api/v1/auth/desktop/ticket-exchange", sessionData());
  EXPECT_EQ(manager->Start(ctx()).value(), "https://login.example/x");

  // Each poll after a failure waits the delay; an early poll sends nothing.
  std::vector<int> waits = {2, 4, 8, 2, 2};
  for (size_t i = 0; i < waits.size(); ++i) {
    EXPECT_FALSE(manager->Poll(ctx()).value());
    int before = polls;
    // Stops one millisecond short of the delay, where Poll must answer false without a request;
    // the last millisecond then opens the next round. After the first 429 that is 1.999 s, then 2
    // s.
    clock.Advance(std::chrono::seconds(waits[i]) - std::chrono::milliseconds(1));
    EXPECT_FALSE(manager->Poll(ctx()).value());
    EXPECT_EQ(polls, before) << "poll " << i << " came early";
    clock.Advance(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(manager->Poll(ctx()).value());
  // The exchange is the last request of the sign-in. Its device name joins the client name and the
  // host name given in the options.
  auto exchange = svc.requests().back();
  Json body = Json::parse(exchange.body);
  EXPECT_EQ(body["ticket"], "t-1");
  EXPECT_EQ(body["device_name"], "kyn-desktop / box");
  EXPECT_EQ(stored()["access_token"], "acc-1");
  // The expiry is the clock's time at the exchange plus the 3600 seconds of the reply, stored as
  // an absolute time.
  EXPECT_EQ(stored()["expires_at"], FormatRFC3339Nano(clock.Now().Add(std::chrono::seconds(3600))));
  // A completed sign-in uses up its flow, so another Poll needs a new Start.
  EXPECT_EQ(manager->Poll(ctx()).error().Message(), "ACCOUNT_NO_LOGIN_FLOW");
}

// With 19 seconds left the flow is queried and found completed, but the exchange is not sent and
// Poll answers false. The ticket stays in the manager, and the next Poll with a longer deadline
// exchanges it.
TEST_F(AccountTest, ShortDeadlineDefersTheExchangeAndKeepsTheTicket) {
  svc.reply("POST /api/v1/auth/desktop/flows",
            Json{{"flow_id", "f1"}, {"login_url", "https://login.example/x"}, {"expires_in", 600}});
  svc.reply("GET /api/v1/auth/desktop/flows/f1", Json{{"status", "completed"}, {"ticket", "t-9"}});
  svc.reply("POST /api/v1/auth/desktop/ticket-exchange", sessionData());
  ASSERT_TRUE(manager->Start(ctx()));
  auto shortCtx = Context::Background().WithTimeout(std::chrono::seconds(19));
  EXPECT_FALSE(manager->Poll(shortCtx).value());
  EXPECT_EQ(svc.hits("POST /api/v1/auth/desktop/ticket-exchange"), 0);
  clock.Advance(std::chrono::seconds(2));
  EXPECT_TRUE(manager->Poll(ctx()).value());
  EXPECT_EQ(svc.hits("GET /api/v1/auth/desktop/flows/f1"), 1);  // the kept ticket, not a new query
  EXPECT_EQ(Json::parse(svc.requests().back().body)["ticket"], "t-9");
}

// Any of these answers ends the flow: the first Poll reports the reason and the second finds no
// flow, so each round has to call Start again. A completed flow must name this client if it names
// one, and must carry a ticket.
TEST_F(AccountTest, FlowEndings) {
  struct Case {
    std::string name;
    Json flowData;
    int status;
    std::string error;
  } cases[] = {
      {"other client", Json{{"status", "completed"}, {"ticket", "t"}, {"client", "kyn-cli"}}, 200,
       "ACCOUNT_FLOW_INVALID"},
      {"denied", Json{{"status", "denied"}}, 200, "ACCOUNT_LOGIN_EXPIRED"},
      {"no ticket", Json{{"status", "completed"}}, 200, "ACCOUNT_LOGIN_EXPIRED"},
      {"final error", Json(nullptr), 400, "account: ACCOUNT_REQUEST_FAILED (HTTP 400)"},
  };
  svc.reply("POST /api/v1/auth/desktop/flows",
            Json{{"flow_id", "f1"}, {"login_url", "https://login.example/x"}, {"expires_in", 600}});
  for (const auto& c : cases) {
    if (c.status == 200) {
      svc.reply("GET /api/v1/auth/desktop/flows/f1", c.flowData);
    } else {
      svc.route("GET /api/v1/auth/desktop/flows/f1",
                [&](const httplib::Request&, httplib::Response& res) { res.status = c.status; });
    }
    ASSERT_TRUE(manager->Start(ctx()));
    EXPECT_EQ(manager->Poll(ctx()).error().Message(), c.error) << c.name;
    EXPECT_EQ(manager->Poll(ctx()).error().Message(), "ACCOUNT_NO_LOGIN_FLOW") << c.name;
  }
  ASSERT_TRUE(manager->Start(ctx()));
  // One second past the 600 the flow was given. The route still answers 400 from the last case, so
  // the different error shows that the expiry decides here.
  clock.Advance(std::chrono::seconds(601));
  EXPECT_EQ(manager->Poll(ctx()).error().Message(), "ACCOUNT_LOGIN_EXPIRED");

  // Start refuses a login address that is plain http or has user info, an empty flow id and a
  // lifetime of zero.
  for (Json bad : {Json{{"flow_id", "f"}, {"login_url", "http://login.example"}, {"expires_in", 5}},
                   Json{{"flow_id", "f"}, {"login_url", "https://u@login.example"}, {"expires_in", 5}},
                   Json{{"flow_id", ""}, {"login_url", "https://login.example"}, {"expires_in", 5}},
                   Json{{"flow_id", "f"}, {"login_url", "https://login.example"}, {"expires_in", 0}}}) {
    svc.reply("POST /api/v1/auth/desktop/flows", bad);
    EXPECT_EQ(manager->Start(ctx()).error().Message(), "ACCOUNT_FLOW_INVALID") << bad.dump();
  }
}

// An empty store means signed out and is no error, while an incomplete session and a store that
// fails are errors with codes of their own. The relative avatar path of the profile is completed
// with the service's origin.
TEST_F(AccountTest, StatusReadsTheProfile) {
  EXPECT_FALSE(manager->Status(ctx()).value().loggedIn);
  signIn();
  State st = manager->Status(ctx()).value();
  EXPECT_TRUE(st.loggedIn);
  EXPECT_EQ(st.userId, "u-1");
  EXPECT_EQ(st.avatarUrl, svc.origin() + "/a.png");
  // The members come in the order the record declares them, and the empty profileError is left
  // out.
  EXPECT_EQ(Json(st).dump(),
            R"({"loggedIn":true,"userId":"u-1","email":"ann@example.com","displayName":"Ann","avatarUrl":")" +
                svc.origin() + R"(/a.png"})");
  auto me = svc.requests().back();
  EXPECT_EQ(me.get_header_value("Authorization"), "Bearer acc-1");
  EXPECT_EQ(me.get_header_value("Accept"), "application/json");

  {
    MutexLock lk(store->mu);
    store->text = R"({"access_token":"a"})";
  }
  EXPECT_EQ(manager->Status(ctx()).error().Message(), "ACCOUNT_SESSION_INVALID");
  {
    MutexLock lk(store->mu);
    store->broken = true;
  }
  EXPECT_EQ(manager->Status(ctx()).error().Message(), "ACCOUNT_STORAGE_ERROR");
}

// A 401 on the profile leads to one refresh and one repeat with the new token, hence two profile
// requests and one refresh.
TEST_F(AccountTest, ProfileRefusedOnceRefreshesOnce) {
  signIn();
  std::atomic<int> me{0};
  svc.route("GET /api/v1/auth/me", [&](const httplib::Request& req, httplib::Response& res) {
    ++me;
    if (req.get_header_value("Authorization") != "Bearer acc-2") {
      res.status = 401;
      res.set_content(R"({"error":{"code":"AUTH_EXPIRED"}})", "application/json");
      return;
    }
    res.set_content(R"({"data":{"user_id":"u-1"}})", "application/json");
  });
  // This reply lacks the device id and names another email, so the stored values below can only
  // come from the old session.
  Json fresh = sessionData("acc-2", "ref-2");
  fresh.erase("device_id");
  fresh["email"] = "other@example.com";
  svc.reply("POST /api/v1/auth/refresh", fresh);
  EXPECT_EQ(manager->Status(ctx()).value().userId, "u-1");
  EXPECT_EQ(me, 2);
  EXPECT_EQ(svc.hits("POST /api/v1/auth/refresh"), 1);
  // What the account knows locally survives the refresh.
  EXPECT_EQ(stored()["access_token"], "acc-2");
  EXPECT_EQ(stored()["device_id"], "dev-1");
  EXPECT_EQ(stored()["email"], "Ann@Example.com");
}

// With 20 seconds left, Status refreshes before it asks for the profile. The service's
// AUTH_INVALID_TOKEN removes the session: this call still returns the error, and the next one
// reports signed out.
TEST_F(AccountTest, InvalidRefreshTokenDeletesTheSession) {
  signIn();
  clock.Advance(std::chrono::minutes(59) + std::chrono::seconds(40));  // within 30 s of expiry
  svc.fail("POST /api/v1/auth/refresh", 401, "AUTH_INVALID_TOKEN");
  EXPECT_EQ(manager->Status(ctx()).error().Message(), "account: AUTH_INVALID_TOKEN (HTTP 401)");
  EXPECT_EQ(store->Text(), "");
  EXPECT_FALSE(manager->Status(ctx()).value().loggedIn);
}

// A 503 or a refused connection still counts as signed in. The email then comes from the stored
// session, userId stays empty and profileError says why.
TEST_F(AccountTest, OfflineStatusIsDegradedNotAnError) {
  signIn();
  svc.fail("GET /api/v1/auth/me", 503, "UNAVAILABLE");
  State st = manager->Status(ctx()).value();
  EXPECT_TRUE(st.loggedIn);
  EXPECT_EQ(st.email, "Ann@Example.com");
  EXPECT_EQ(st.profileError, "ACCOUNT_PROFILE_SYNC_FAILED");
  EXPECT_EQ(st.userId, "");

  ::setenv("KYN_ACCOUNT_BASE_URL", "http://127.0.0.1:1", 1);  // nobody listens
  Options o;
  o.store = store;
  o.clock = &clock;
  // A new manager is needed because the origin is fixed when New runs.
  auto offline = New("kyn-desktop", o).value();
  st = offline->Status(ctx()).value();
  EXPECT_EQ(st.profileError, "ACCOUNT_PROFILE_SYNC_FAILED");
  // The fixture's manager still talks to the fake service despite the changed variable. A 403 is
  // not worth asking again, so it is returned as an error instead of a degraded state.
  svc.fail("GET /api/v1/auth/me", 403, "FORBIDDEN");
  EXPECT_EQ(manager->Status(ctx()).error().Message(), "account: FORBIDDEN (HTTP 403)");
}

TEST_F(AccountTest, RedirectsAndOversizedRepliesAreRefused) {
  signIn();
  svc.route("GET /api/v1/auth/me",
            [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(svc.origin() + "/elsewhere"); });
  svc.reply("GET /elsewhere", Json{{"user_id", "u-9"}});
  auto st = manager->Status(ctx()).value();
  EXPECT_EQ(st.profileError, "ACCOUNT_PROFILE_SYNC_FAILED");  // a refused redirect is a network failure
  EXPECT_EQ(svc.hits("GET /elsewhere"), 0);

  // The padding alone is 2 << 20 = 2,097,152 bytes. The JSON is well formed, so it is the size
  // that gets the reply refused.
  std::string big = R"({"data":{"user_id":"u-1","pad":")" + std::string(2 << 20, 'x') + R"("}})";
  svc.route("GET /api/v1/auth/me",
            [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "application/json"); });
  svc.reply("POST /api/v1/auth/desktop/flows", Json{{"flow_id", "p"}});
  EXPECT_EQ(manager->AccountCenterURL(ctx()).error().Message(), "ACCOUNT_PORTAL_PROFILE: ACCOUNT_RESPONSE_INVALID");
}

// After 57 of 60 minutes 180 seconds are left, more than the window of 120, so nothing is sent; at
// 90 seconds the refresh runs. With no session after Logout the call succeeds and has nothing to
// do.
TEST_F(AccountTest, RefreshIfExpiringHonoursTheWindow) {
  signIn();
  svc.reply("POST /api/v1/auth/refresh", sessionData("acc-2", "ref-2"));
  clock.Advance(std::chrono::minutes(57));  // 3 minutes left
  ASSERT_TRUE(manager->RefreshIfExpiring(ctx(), std::chrono::seconds(120)));
  EXPECT_EQ(svc.hits("POST /api/v1/auth/refresh"), 0);
  clock.Advance(std::chrono::seconds(90));  // 90 seconds left
  ASSERT_TRUE(manager->RefreshIfExpiring(ctx(), std::chrono::seconds(120)));
  EXPECT_EQ(svc.hits("POST /api/v1/auth/refresh"), 1);
  EXPECT_EQ(stored()["access_token"], "acc-2");
  ASSERT_TRUE(manager->Logout());
  ASSERT_TRUE(manager->RefreshIfExpiring(ctx(), std::chrono::seconds(120)));
}

// Covers the defaults for a session that holds no appearance, a change sent to the service and a
// reply that is refused.
TEST_F(AccountTest, AppearanceIsCachedAndSynced) {
  EXPECT_EQ(manager->CachedAgentAppearance().first, AgentAppearanceSnapshot{});
  signIn();
  // The second value is a status and is true on success.
  auto [snap, err] = manager->CachedAgentAppearance();
  ASSERT_TRUE(err);
  EXPECT_EQ(snap.Appearance, (AgentAppearance{"zh", "system", "github"}));
  EXPECT_EQ(snap.Scope.size(), 64u);

  std::vector<Json> posted;
  svc.route("POST /api/v1/products/agent/preferences", [&](const httplib::Request& req, httplib::Response& res) {
    posted.push_back(Json::parse(req.body));
    res.set_content(R"({"data":{"language":"en","theme":"system","diffTheme":"github"}})", "application/json");
  });
  // Unchanged values send nothing.
  EXPECT_TRUE(manager->SyncAgentAppearance(ctx(), snap.Scope, AgentAppearance{"zh", "system", "github"}).second);
  EXPECT_TRUE(posted.empty());
  // The scope names the account the caller believes is signed in. When it no longer matches, the
  // change is refused before anything is sent, so it cannot land on another account.
  EXPECT_EQ(
      manager->SyncAgentAppearance(ctx(), "other", AgentAppearance{"en", "system", "github"}).second.error().Message(),
      "ACCOUNT_PREFERENCE_SCOPE_CHANGED");
  EXPECT_TRUE(posted.empty());
  auto [after, ok] = manager->SyncAgentAppearance(ctx(), snap.Scope, AgentAppearance{"en", "system", "github"});
  ASSERT_TRUE(ok);
  ASSERT_EQ(posted.size(), 1u);
  // Only the changed member is posted, while the stored copy holds all three from the reply.
  EXPECT_EQ(posted[0].dump(), R"({"language":"en"})");
  EXPECT_EQ(after.Appearance.language, "en");
  EXPECT_EQ(stored()["agent_appearance"].dump(), R"({"language":"en","theme":"system","diffTheme":"github"})");

  // Without a change the preferences are fetched. This reply lacks diffTheme, so it is refused as
  // a whole: the cached values are returned beside the error and the store keeps them.
  svc.reply("GET /api/v1/products/agent/preferences", Json{{"language", "zh"}, {"theme", "dark"}});
  auto [kept, bad] = manager->SyncAgentAppearance(ctx(), "", std::nullopt);
  EXPECT_EQ(bad.error().Message(), "ACCOUNT_PROTOCOL_ERROR");
  EXPECT_EQ(kept.Appearance.language, "en");
  EXPECT_EQ(stored()["agent_appearance"]["language"], "en");
}

// The device id decides the scope when there is one, whatever the email. Without it the email
// counts, with outer spaces and letter case ignored, and a session with neither still gets a scope
// of its own.
TEST(AppearanceScope, SameAccountSameScope) {
  Session a, b, c;
  a.device_id = b.device_id = "dev";
  a.email = "x@y";
  b.email = "z@w";
  EXPECT_EQ(appearanceSnapshot(a).Scope, appearanceSnapshot(b).Scope);
  a.device_id.clear();
  b.device_id.clear();
  a.email = "  Ann@Example.COM ";
  b.email = "ann@example.com";
  EXPECT_EQ(appearanceSnapshot(a).Scope, appearanceSnapshot(b).Scope);
  c.refresh_token = "r";
  EXPECT_NE(appearanceSnapshot(c).Scope, appearanceSnapshot(a).Scope);
  // An appearance that is present but empty is kept as it is; the defaults stand in only for an
  // absent one.
  c.agent_appearance = AgentAppearance{};
  EXPECT_EQ(appearanceSnapshot(c).Appearance, AgentAppearance{});
}

// Building the link reads the profile for the portal address, opens a flow for the web-portal
// client, then has it authorized with the account's token to get the ticket.
TEST_F(AccountTest, PortalLinkCarriesAOneTimeTicketInTheFragment) {
  signIn();
  svc.reply("POST /api/v1/auth/desktop/flows", Json{{"flow_id", "pf-1"}});
  svc.reply("POST /api/v1/auth/desktop/flows/pf-1/authorize", Json{{"ticket", "tk 1"}});
  // The target is escaped twice: /billing becomes %2Fbilling, then %252Fbilling when the fragment
  // is form-encoded. The ticket is encoded once, its space as a plus.
  EXPECT_EQ(manager->SubscriptionURL(ctx()).value(),
            svc.origin() + "/desktop-session#portal_flow=pf-1&portal_target=%252Fbilling&portal_ticket=tk+1");
  EXPECT_EQ(Json::parse(svc.requests()[svc.requests().size() - 2].body)["client"], "web-portal");
  EXPECT_EQ(svc.requests().back().get_header_value("Authorization"), "Bearer acc-1");

  // The count must stay the same below: the portal address is checked before a flow is opened.
  int flows = svc.hits("POST /api/v1/auth/desktop/flows");
  for (std::string portal : std::vector<std::string>{"https://evil.example", "http://localhost:1",
                                                     svc.origin() + "/x?y=1", "http://u@127.0.0.1"}) {
    svc.reply("GET /api/v1/auth/me", Json{{"user_id", "u-1"}, {"portal_url", portal}});
    EXPECT_EQ(manager->AccountCenterURL(ctx()).error().Message(), "ACCOUNT_ENDPOINT_INVALID") << portal;
  }
  EXPECT_EQ(svc.hits("POST /api/v1/auth/desktop/flows"), flows);
  {
    MutexLock lk(store->mu);
    store->text.clear();
  }
  EXPECT_EQ(manager->AccountCenterURL(ctx()).error().Message(), "ACCOUNT_SIGN_IN_REQUIRED");
}

// Local access works from an identity remembered by an earlier online call, so it fails first for
// want of a session, then for want of that identity.
TEST_F(AccountTest, MarketSessionsAndRememberedIdentity) {
  EXPECT_EQ(manager->PluginMarketLocalAccess("kyn-agent").error().Message(), "PLUGIN_MARKET_SIGN_IN_REQUIRED");
  signIn();
  EXPECT_EQ(manager->PluginMarketLocalAccess("kyn-agent").error().Message(), "PLUGIN_MARKET_ONLINE_SYNC_REQUIRED");
  int64_t now = clock.Now().Unix();
  auto session = [&](int64_t expiresAt, const std::string& subject) {
    return Json{{"token", "mt-1"},
                {"applicationId", "kyn-agent"},
                {"environmentId", "production"},
                {"subjectId", subject},
                {"expiresAt", static_cast<uint64_t>(expiresAt)}};
  };
  // A session that expires exactly now is already refused, as is one for a subject other than the
  // profile's u-1. The third reply passes both checks and its identity is remembered.
  svc.reply("POST /api/v1/plugin-market/sessions", session(now, "u-1"));
  EXPECT_EQ(manager->PluginMarketAccess(ctx(), "kyn-agent").error().Message(), "PLUGIN_MARKET_IDENTITY_MISMATCH");
  svc.reply("POST /api/v1/plugin-market/sessions", session(now + 600, "u-2"));
  EXPECT_EQ(manager->PluginMarketAccess(ctx(), "kyn-agent").error().Message(), "PLUGIN_MARKET_IDENTITY_MISMATCH");
  svc.reply("POST /api/v1/plugin-market/sessions", session(now + 600, "u-1"));
  MarketAccess a = manager->PluginMarketAccess(ctx(), "kyn-agent").value();
  EXPECT_EQ(a.marketToken, "mt-1");
  EXPECT_EQ(a.accountToken, "acc-1");
  EXPECT_FALSE(a.localOnly);
  // Local access gives the remembered identity with both tokens empty, so it can't be used for
  // online calls.
  MarketAccess local = manager->PluginMarketLocalAccess("kyn-agent").value();
  EXPECT_TRUE(local.localOnly);
  EXPECT_EQ(local.subjectId, "u-1");
  EXPECT_EQ(local.marketToken, "");
  EXPECT_EQ(
      DumpJson(Json(local)),
      R"({"origin":")" + svc.origin() +
          R"(","subjectId":"u-1","accountToken":"","marketToken":"","applicationId":"kyn-agent","environmentId":"production","hostVersion":"","localOnly":true})");
  // Online access needs the profile to compare the subject with, so here a 503 is an error, not
  // the degraded state Status gives.
  svc.fail("GET /api/v1/auth/me", 503, "DOWN");
  EXPECT_EQ(manager->PluginMarketAccess(ctx(), "kyn-agent").error().Message(), "ACCOUNT_PROFILE_SYNC_FAILED");
}

// A space becomes a plus in a form but %20 in a path, where a slash is escaped too. ParseQuery
// keeps the order of the pairs and fails on a bad escape; ParseURL lowers the scheme and drops the
// brackets of an IPv6 host.
TEST(AccountURL, QueryAndEscapes) {
  EXPECT_EQ(FormEncode({{"a b", "/x&y"}}), "a+b=%2Fx%26y");
  EXPECT_EQ(PathEscape("f 1/2"), "f%201%2F2");
  auto q = ParseQuery("id=a.b&version=1.0.0%2Bx&empty=");
  ASSERT_TRUE(q);
  EXPECT_EQ((*q)[1].second, "1.0.0+x");
  EXPECT_FALSE(ParseQuery("x=%zz"));
  auto u = ParseURL("HTTPS://User:pw@[::1]:8443/p?q#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->port, "8443");
  EXPECT_TRUE(u->hasUserinfo && u->hasQuery && u->hasFragment);
  EXPECT_FALSE(ParseURL("no-scheme"));
}

// The appearance as the session file and the profile hold it, and the plugin market's access
// as the page receives it, byte for byte.
TEST(AccountRecords, AreWrittenAndReadByteForByte) {
  // Unknown members are dropped, missing ones and those of the wrong type read as empty, and the
  // output follows the declared order, not that of the input.
  struct Case {
    const char* in;
    const char* out;
  } appearances[] = {
      {R"({"diffTheme":"github","theme":"dark","language":"en","x":1})",
       R"({"language":"en","theme":"dark","diffTheme":"github"})"},
      {"{}", R"({"language":"","theme":"","diffTheme":""})"},
      {R"({"language":1,"theme":null,"diffTheme":["g"]})", R"({"language":"","theme":"","diffTheme":""})"},
  };
  for (const auto& c : appearances) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Json(Json::parse(c.in).get<AgentAppearance>()).dump(), c.out);
  }
  // The values are matched to the members by position, so a change in their order must be carried
  // over here.
  MarketAccess rich{"https://m.example", "sub", "at", "mt", "app", "env", "1.2.3", true, "http://proxy", "iframe"};
  EXPECT_EQ(Json(rich).dump(),
            R"({"origin":"https://m.example","subjectId":"sub","accountToken":"at","marketToken":"mt",)"
            R"("applicationId":"app","environmentId":"env","hostVersion":"1.2.3","localOnly":true,)"
            R"("proxyUrl":"http://proxy","uiIsolation":"iframe"})");
  // The members left out when unset are localOnly, proxyUrl and uiIsolation; hostVersion is
  // written even when empty.
  EXPECT_EQ(Json(MarketAccess{}).dump(),
            R"({"origin":"","subjectId":"","accountToken":"","marketToken":"","applicationId":"","environmentId":"",)"
            R"("hostVersion":""})");
}

// Pins the stored form of a session, which must stay readable for sessions already in the vault.
TEST(AccountRecords, TheStoredSessionInItsFileOrder) {
  const char* full =
      R"({"agent_appearance":{"language":"en","theme":"dark","diffTheme":"github"},"device_id":"d",)"
      R"("plugin_markets":{"app":{"origin":"o","subjectId":"s","environmentId":"e"},"b":{"origin":"","subjectId":"",)"
      R"("environmentId":""}},"access_token":"a","refresh_token":"r","access_token_expires_in":60,)"
      R"("expires_at":"2023-11-14T22:13:20.5Z","email":"x@y"})";
  // The optional members are left out, while the tokens, the lifetime and the expiry are always
  // written, an unset time as the first day of year 1.
  const char* empty =
      R"({"access_token":"","refresh_token":"","access_token_expires_in":0,"expires_at":"0001-01-01T00:00:00Z"})";
  struct {
    const char* what;
    const char* in;
    const char* out;  // written back, or "!" and the error
  } cases[] = {
      {"every member", full, full},
      {"nothing set", "{}", empty},
      {"members of the wrong type keep their defaults",
       R"({"agent_appearance":"en","device_id":1,"plugin_markets":[],"access_token":null,"refresh_token":{},)"
       R"("access_token_expires_in":"60","expires_at":"soon","email":false})",
       empty},
      {"a market of the wrong type reads as empty", R"({"plugin_markets":{"app":"o"}})",
       R"({"plugin_markets":{"app":{"origin":"","subjectId":"","environmentId":""}},"access_token":"",)"
       R"("refresh_token":"","access_token_expires_in":0,"expires_at":"0001-01-01T00:00:00Z"})"},
      {"an expiry's fraction is cut off", R"({"access_token_expires_in":59.9})",
       R"({"access_token":"","refresh_token":"","access_token_expires_in":59,"expires_at":"0001-01-01T00:00:00Z"})"},
      {"not an object", "[]", "!session is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got;
    // Reading something other than an object throws. The message is put behind "!" so that it can
    // be compared in the same column as the JSON.
    try {
      got = DumpJson(Json(Json::parse(c.in).get<Session>()));
    } catch (const std::exception& e) {
      got = "!" + std::string(e.what());
    }
    EXPECT_EQ(got, c.out);
  }
}

}  // namespace
}  // namespace kyn::account
