#include "app/account/account_service.h"

#include <atomic>

#include "account/test_server.h"
#include "app/bridge_service_test_support.h"
#include "app/core/app_context.h"
#include "app/core/buildinfo.h"
#include "app/core/egress.h"
#include "base/mutex.h"

namespace kyn::app {
namespace {

using account::testing::FakeService;
using account::testing::MemoryStore;

const std::string kDigest(64, 'a');

BuildMetadata stableBuild() {
  BuildMetadata b;
  b.UpdateChannel = "stable";
  b.Environment = "production";
  b.APIOrigin = "https://api.example";
  b.Version = "v1.2.3";
  return b;
}

std::string installLink(const std::string& query) {
  return "kynagent://plugin-install?" + query;
}

TEST(PluginInstallLink, AcceptsOnlyWellFormedLinksForThisBuild) {
  const std::string good = "id=acme.tool-box&version=1.2.3&digest=" + kDigest + "&environment=production";
  struct Case {
    std::string link;
    bool accepted;
  } cases[] = {
      {installLink(good), true},
      {installLink("id=acme.tool&version=1.0.0-rc.1%2Bbuild.5&digest=" + kDigest + "&environment=production"), true},
      {installLink(good + "&extra=1"), false},
      {installLink("id=acme.tool&id=acme.tool&digest=" + kDigest + "&environment=production"), false},
      {"kynagent://plugin-install/path?" + good, false},
      {"kynagent-dev://plugin-install?" + good, false},
      {"kynagent://other?" + good, false},
      {"kynagent://user@plugin-install?" + good, false},
      {"kynagent://plugin-install?" + good + "#frag", false},
      {installLink("id=acme.tool&version=1.2.3&digest=" + std::string(64, 'A') + "&environment=production"), false},
      {installLink("id=acme.tool&version=01.2.3&digest=" + kDigest + "&environment=production"), false},
      {installLink("id=acmetool&version=1.2.3&digest=" + kDigest + "&environment=production"), false},
      {installLink("id=acme.tool&version=1.2.3&digest=" + kDigest + "&environment=sandbox"), false},
      {installLink(good + "&pad=" + std::string(1000, 'x')), false},
  };
  for (const auto& c : cases) {
    auto r = parsePluginMarketURL(c.link, stableBuild());
    EXPECT_EQ(r.has_value(), c.accepted) << c.link;
  }
  auto r = parsePluginMarketURL(installLink(good), stableBuild());
  EXPECT_EQ(r->pluginId, "acme.tool-box");
  EXPECT_EQ(r->manifestDigest, kDigest);
  BuildMetadata dev = stableBuild();
  dev.UpdateChannel = "dev";
  EXPECT_FALSE(parsePluginMarketURL(installLink(good), dev));
  EXPECT_TRUE(parsePluginMarketURL("kynagent-dev://plugin-install?" + good, dev));
  dev.UpdateChannel = "nightly";
  EXPECT_FALSE(parsePluginMarketURL("kynagent-nightly://plugin-install?" + good, dev));
}

TEST(PluginInstallLink, TheWaitingRequestIsWrittenAsThePageReadsIt) {
  struct Case {
    const char* name;
    PluginMarketOpenRequest request;
    const char* json;
  } cases[] = {
      {"nothing set", {}, R"({"requestId":0,"pluginId":"","version":"","manifestDigest":""})"},
      {"every member",
       {18446744073709551615u, "acme.tool", "1.2.3", "ab"},
       R"({"requestId":18446744073709551615,"pluginId":"acme.tool","version":"1.2.3","manifestDigest":"ab"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DumpJson(Json(c.request)), c.json);
  }
}

// The capability family's operations that send one kyn-core method, with that method.
#define KYN_CAPABILITY_METHOD(R, NAME, PARAMS, ARGS, ...) __VA_OPT__(KYN_CAPABILITY_METHOD_NAMED(NAME, __VA_ARGS__))
#define KYN_CAPABILITY_METHOD_NAMED(NAME, METHOD, ...) {#NAME, METHOD},
constexpr std::pair<std::string_view, std::string_view> kCapabilityMethods[] = {
    KYN_GATEWAY_CAPABILITIES_OPS(KYN_CAPABILITY_METHOD)};
#undef KYN_CAPABILITY_METHOD_NAMED
#undef KYN_CAPABILITY_METHOD

class AccountServiceTest : public testing::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    setEnv("KYN_ACCOUNT_BASE_URL", svc.origin());
    store = std::make_shared<MemoryStore>();
    startSucceeds();
    make();
    bridge->events().setEmitEventHook([this](const std::string& name, const Json&) {
      MutexLock lk(mu);
      emitted.push_back(name);
    });
    svc.reply("GET /api/v1/auth/me", Json{{"user_id", "u-1"}, {"email", "ann@example.com"}});
  }

  AccountServiceDeps deps() {
    AccountServiceDeps d;
    d.build = [this] { return build; };
    d.newManager = [this](const std::string& client) {
      account::Options o;
      o.productionOrigin = "https://api.example";
      o.clock = &clock;
      o.store = store;
      o.hostName = [] { return Result<std::string>("box"); };
      return account::New(client, o);
    };
    d.openURL = [this](const std::string& url) {
      MutexLock lk(mu);
      opened.push_back(url);
      return Status(Ok());
    };
    d.gateway = [this]() -> Result<std::shared_ptr<adapter::bridgeRuntimeGateway>> { return gateway; };
    d.emit = bridge->events().forwarder();
    // Every market request is recorded under its kyn-core method, with what it carries.
    for (const auto& [op, m] : kCapabilityMethods) {
      if (!op.starts_with("CorePluginMarket")) continue;
      gateway->Handle<Json>(std::string(op), [this, method = std::string(m)](const Json& args) -> Result<Json> {
        MutexLock lk(mu);
        coreCalls.emplace_back(method, args.contains("envelope") ? args["envelope"] : args);
        if (coreDown) return Fail("runtime core unavailable");
        return Json{{"ok", true}};
      });
    }
    d.proxySetting = [this]() -> Result<UpdateProxySetting> {
      MutexLock lk(mu);
      return proxy;
    };
    d.redraw = [this] {
      MutexLock lk(mu);
      redraws++;
      coreCalls.emplace_back("(redraw)", Json());
    };
    return d;
  }
  std::unique_ptr<AccountService> service() { return std::make_unique<AccountService>(bridge->context(), deps()); }

  void signIn() {
    account::Session s;
    s.access_token = "acc-1";
    s.refresh_token = "ref-1";
    s.access_token_expires_in = 3600;
    s.device_id = "dev-1";
    s.expires_at = clock.Now().Add(std::chrono::hours(1));
    MutexLock lk(store->mu);
    store->text = DumpJson(Json(s));
  }
  void marketSessionAnswers() {
    svc.reply("POST /api/v1/plugin-market/sessions",
              Json{{"token", "mt-1"},
                   {"applicationId", "kyn-agent"},
                   {"environmentId", "production"},
                   {"subjectId", "u-1"},
                   {"expiresAt", static_cast<uint64_t>(clock.Now().Unix() + 600)}});
  }
  std::vector<std::string> methods() {
    MutexLock lk(mu);
    std::vector<std::string> out;
    for (const auto& [m, _] : coreCalls) out.push_back(m);
    return out;
  }
  Json lastParams() {
    MutexLock lk(mu);
    return coreCalls.back().second;
  }

  FakeService svc;
  std::shared_ptr<MemoryStore> store;
  BuildMetadata build = stableBuild();
  std::vector<std::string> opened, emitted;
  std::vector<std::pair<std::string, Json>> coreCalls;
  bool coreDown = false;
  UpdateProxySetting proxy;
  int redraws = 0;
};

TEST_F(AccountServiceTest, RepeatedLinkWithinTwoSecondsIsOneRequest) {
  auto a = service();
  std::string link = installLink("id=acme.tool&version=1.2.3&digest=" + kDigest + "&environment=production");
  EXPECT_EQ(a->PluginMarketCall("open-request", "").value(), "null");
  EXPECT_TRUE(a->QueuePluginMarketURL(link));
  clock.Advance(std::chrono::milliseconds(1500));
  EXPECT_TRUE(a->QueuePluginMarketURL(link));  // a repeat, still reported as taken
  Json first = Json::parse(a->PluginMarketCall("open-request", "").value());
  EXPECT_EQ(first["requestId"], 1);
  EXPECT_EQ(first["pluginId"], "acme.tool");
  EXPECT_EQ(a->PluginMarketCall("open-request", "").value(), "null");
  clock.Advance(std::chrono::milliseconds(600));
  EXPECT_TRUE(a->QueuePluginMarketURL(link));
  EXPECT_EQ(Json::parse(a->PluginMarketCall("open-request", "").value())["requestId"], 2);
  EXPECT_FALSE(a->QueuePluginMarketURL("kynagent://plugin-install?id=x"));
  // Every accepted link announces the waiting request, the repeat too (the first was still waiting).
  MutexLock lk(mu);
  EXPECT_EQ(std::count(emitted.begin(), emitted.end(), kEventPluginMarketOpen), 3);
}

TEST_F(AccountServiceTest, PendingRequestIsAnnouncedEverySecondUntilTaken) {
  auto a = service();
  a->Start();
  ASSERT_TRUE(
      a->QueuePluginMarketURL(installLink("id=acme.tool&version=1.2.3&digest=" + kDigest + "&environment=production")));
  auto notices = [&] {
    MutexLock lk(mu);
    return std::count(emitted.begin(), emitted.end(), kEventPluginMarketOpen);
  };
  EXPECT_EQ(notices(), 1);
  ASSERT_TRUE(WaitUntil([&] { return clock.PendingTimers() >= 2; }));
  clock.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(WaitUntil([&] { return notices() == 2; }));
  a->takePluginMarketOpenRequest();
  ASSERT_TRUE(WaitUntil([&] { return clock.PendingTimers() >= 2; }));
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(WaitUntil([&] { return clock.PendingTimers() >= 2; }));
  EXPECT_EQ(notices(), 2);
  a->Close();
}

TEST_F(AccountServiceTest, LocalAccessNeedsOneOnlineSync) {
  auto a = service();
  EXPECT_EQ(a->PluginMarketCall("list", "").error().Message(), "PLUGIN_MARKET_SIGN_IN_REQUIRED");
  signIn();
  EXPECT_EQ(a->PluginMarketCall("list", "").error().Message(), "PLUGIN_MARKET_ONLINE_SYNC_REQUIRED");
  EXPECT_EQ(a->PluginMarketCall("set-enabled", R"({"enabled":false})").error().Message(),
            "PLUGIN_MARKET_ONLINE_SYNC_REQUIRED");
  marketSessionAnswers();
  EXPECT_EQ(a->PluginMarketCall("sync", "").value(), R"({"ok":true})");
  Json env = lastParams();
  EXPECT_EQ(methods().back(), "plugin/market/sync");
  EXPECT_EQ(env["access"]["marketToken"], "mt-1");
  EXPECT_EQ(env["access"]["hostVersion"], "v1.2.3");
  EXPECT_EQ(env["access"]["uiIsolation"], "none");
  EXPECT_EQ(env["data"], Json::object());
  EXPECT_TRUE(a->marketSessionGranted());

  svc.fail("GET /api/v1/auth/me", 503, "DOWN");  // offline from here on
  ASSERT_TRUE(a->PluginMarketCall("list", ""));
  EXPECT_EQ(lastParams()["access"]["localOnly"], true);
  EXPECT_EQ(lastParams()["access"]["marketToken"], "");
  ASSERT_TRUE(a->PluginMarketCall("set-enabled", R"({"installationId":"i1","enabled":false})"));
  EXPECT_EQ(lastParams()["data"]["installationId"], "i1");
  EXPECT_EQ(a->PluginMarketCall("set-enabled", R"({"enabled":true})").error().Message(), "ACCOUNT_PROFILE_SYNC_FAILED");
}

TEST_F(AccountServiceTest, PayloadAndOperationChecks) {
  auto a = service();
  struct Case {
    std::string op, payload, error;
  } cases[] = {
      {"explode", "{}", "PLUGIN_MARKET_OPERATION_INVALID"},
      {"search", "[]", "PLUGIN_MARKET_INPUT_INVALID"},
      {"search", "{", "PLUGIN_MARKET_INPUT_INVALID"},
      {"search", R"({"q":")" + std::string(1 << 20, 'x') + R"("})", "PLUGIN_MARKET_INPUT_INVALID"},
  };
  for (const auto& c : cases) EXPECT_EQ(a->PluginMarketCall(c.op, c.payload).error().Message(), c.error) << c.op;
  EXPECT_TRUE(methods().empty());

  // Public operations need no account; the proxy address travels without its password.
  proxy = {true, " http://bob:secret@proxy.local:3128 "};
  ASSERT_TRUE(a->PluginMarketCall("search", R"({"query":"git"})"));
  Json env = lastParams();
  EXPECT_EQ(env["access"]["origin"], "https://api.example");
  EXPECT_EQ(env["access"]["environmentId"], "production");
  EXPECT_EQ(env["access"]["proxyUrl"], "http://proxy.local:3128");
  EXPECT_EQ(env["data"]["query"], "git");
  EXPECT_EQ(env.dump().find("secret"), std::string::npos);
}

TEST_F(AccountServiceTest, EveryOperationReachesItsOwnKynCoreMethod) {
  auto a = service();
  signIn();
  marketSessionAnswers();
  // The online ones first: local access needs one online sync.
  for (std::string op : {"sync", "install", "prepare", "set-enabled", "host", "search", "list", "view", "ui-call",
                         "diagnose", "remove"}) {
    ASSERT_TRUE(a->PluginMarketCall(op, "{}")) << op;
    EXPECT_EQ(methods().back(), "plugin/market/" + op);
  }
}

TEST_F(AccountServiceTest, RefusedAccessTellsKynCoreOnce) {
  auto a = service();
  signIn();
  svc.fail("POST /api/v1/plugin-market/sessions", 403, "FORBIDDEN");
  EXPECT_EQ(a->PluginMarketCall("install", "{}").error().Message(), "account: FORBIDDEN (HTTP 403)");
  EXPECT_EQ(methods(), std::vector<std::string>{"plugin/market/access-denied"});
  EXPECT_FALSE(a->marketSessionGranted());
  coreDown = true;
  EXPECT_EQ(a->PluginMarketCall("install", "{}").error().Message(),
            "PLUGIN_MARKET_SHUTDOWN_FAILED: runtime core unavailable");
}

TEST_F(AccountServiceTest, SignOutWithKynCoreDownStillDeletesTheSession) {
  auto a = service();
  signIn();
  marketSessionAnswers();
  ASSERT_TRUE(a->PluginMarketCall("sync", ""));
  coreDown = true;
  EXPECT_EQ(a->AccountLogout().error().Message(),
            "account signed out; plugin shutdown could not be confirmed: runtime core unavailable");
  EXPECT_EQ(store->Text(), "");
  EXPECT_TRUE(a->marketSessionGranted());  // the next sign-out or sign-in tries again
  EXPECT_EQ(redraws, 1);
  coreDown = false;
  ASSERT_TRUE(a->AccountLogout());
  EXPECT_FALSE(a->marketSessionGranted());
}

TEST_F(AccountServiceTest, CompletedSignInEndsThePreviousMarketSessionFirst) {
  auto a = service();
  signIn();
  marketSessionAnswers();
  ASSERT_TRUE(a->PluginMarketCall("sync", ""));
  svc.reply("POST /api/v1/auth/desktop/flows",
            Json{{"flow_id", "f1"}, {"login_url", "https://login.example/x"}, {"expires_in", 600}});
  svc.reply("GET /api/v1/auth/desktop/flows/f1", Json{{"status", "completed"}, {"ticket", "t"}});
  Json next{{"access_token", "acc-2"}, {"refresh_token", "ref-2"}, {"access_token_expires_in", 600}};
  svc.reply("POST /api/v1/auth/desktop/ticket-exchange", next);
  AccountLoginResult login = a->AccountLogin().value();
  EXPECT_EQ(login.url, "https://login.example/x");
  EXPECT_TRUE(login.browserOpened);
  EXPECT_EQ(opened, std::vector<std::string>{"https://login.example/x"});

  coreDown = true;
  auto r = a->AccountPoll();
  EXPECT_EQ(r.error().Message(), "ACCOUNT_CONTEXT_SYNC_FAILED: runtime core unavailable");
  EXPECT_NE(store->Text().find("acc-2"), std::string::npos);  // the new session is kept
  coreDown = false;
  coreCalls.clear();
  svc.reply("POST /api/v1/auth/desktop/flows",
            Json{{"flow_id", "f2"}, {"login_url", "https://login.example/y"}, {"expires_in", 600}});
  svc.reply("GET /api/v1/auth/desktop/flows/f2", Json{{"status", "completed"}, {"ticket", "t2"}});
  ASSERT_TRUE(a->AccountLogin());
  EXPECT_TRUE(a->AccountPoll().value());
  EXPECT_EQ(methods(), (std::vector<std::string>{"plugin/market/signout", "(redraw)"}));
  EXPECT_FALSE(a->marketSessionGranted());
}

TEST_F(AccountServiceTest, StatusFollowsTheAccountsAppearance) {
  auto a = service();
  signIn();
  svc.reply("GET /api/v1/products/agent/preferences",
            Json{{"language", "en"}, {"theme", "dark"}, {"diffTheme", "github"}});
  EXPECT_EQ(a->accountAppearance().Appearance.language, "zh");
  EXPECT_TRUE(a->AccountStatus().value().loggedIn);
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(a->accountAppearance().Appearance.language, "en");
  ASSERT_TRUE(a->AccountStatus());
  EXPECT_EQ(redraws, 1);  // nothing changed

  // Settings saves: the account's own scope goes through, another is refused unsent.
  std::string scope = a->accountAppearance().Scope;
  int posts = svc.hits("POST /api/v1/products/agent/preferences");
  auto [taken, err] = a->saveAccountAppearance(scope, "en", "dark", "github");
  EXPECT_TRUE(taken);
  EXPECT_TRUE(err);
  auto [refused, scopeErr] = a->saveAccountAppearance("another", "zh", "dark", "github");
  EXPECT_FALSE(refused);
  EXPECT_EQ(scopeErr.error().Message(), "ACCOUNT_PREFERENCE_SCOPE_CHANGED");
  EXPECT_EQ(svc.hits("POST /api/v1/products/agent/preferences"), posts);
  {
    MutexLock lk(store->mu);
    store->text.clear();
  }
  auto [nobody, none] = a->saveAccountAppearance("", "zh", "dark", "github");
  EXPECT_FALSE(nobody);
  EXPECT_TRUE(none);
}

TEST_F(AccountServiceTest, UnknownChannelFailsEveryAccountOperation) {
  build.UpdateChannel = "nightly";
  auto a = service();
  EXPECT_EQ(a->AccountStatus().error().Message(), "ACCOUNT_CHANNEL_INVALID");
  EXPECT_EQ(a->AccountLogin().error().Message(), "ACCOUNT_CHANNEL_INVALID");
  EXPECT_EQ(a->PluginMarketCall("list", "").error().Message(), "ACCOUNT_CHANNEL_INVALID");
  EXPECT_EQ(a->accountAppearance(), account::AgentAppearanceSnapshot{});
  a->Start();
  EXPECT_TRUE(WaitUntil([&] { return logs->Records("account.session_start_failed").size() == 1; }));
  a->Close();
  EXPECT_EQ(logs->Records("account.session_start_failed").size(), 1);
}

TEST_F(AccountServiceTest, MaintainerRefreshesShortlyBeforeExpiry) {
  auto a = service();
  signIn();
  svc.reply("POST /api/v1/auth/refresh",
            Json{{"access_token", "acc-2"}, {"refresh_token", "ref-2"}, {"access_token_expires_in", 3600}});
  clock.Advance(std::chrono::minutes(57));  // 3 minutes left: nothing to do
  a->Start();
  ASSERT_TRUE(WaitUntil([&] { return clock.PendingTimers() >= 2; }));
  EXPECT_EQ(svc.hits("POST /api/v1/auth/refresh"), 0);
  clock.Advance(std::chrono::seconds(90));  // the next run finds 90 seconds left
  EXPECT_TRUE(WaitUntil([&] { return svc.hits("POST /api/v1/auth/refresh") == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return store->Text().find("acc-2") != std::string::npos; }));
  a->Close();
}

// A changed proxy setting applies to the next account request.
TEST_F(AccountServiceTest, ProxyChangeRebuildsTheTransport) {
  auto a = service();
  signIn();
  httplib::Server proxyServer;
  std::atomic<int> forwarded{0};
  proxyServer.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    // A proxy is asked for the absolute address.
    if (req.target == svc.origin() + "/api/v1/auth/me") ++forwarded;
    res.set_content(R"({"data":{"user_id":"via-proxy"}})", "application/json");
  });
  int port = proxyServer.bind_to_any_port("127.0.0.1");
  std::thread t([&] { proxyServer.listen_after_bind(); });
  ASSERT_TRUE(WaitUntil([&] { return proxyServer.is_running(); }));

  EXPECT_EQ(a->AccountStatus().value().userId, "u-1");
  proxy = {true, "http://127.0.0.1:" + std::to_string(port)};
  EXPECT_EQ(a->AccountStatus().value().userId, "via-proxy");
  EXPECT_EQ(forwarded, 1);
  proxy = {true, "socks5://127.0.0.1:1"};
  EXPECT_EQ(a->AccountStatus().value().profileError, "ACCOUNT_PROFILE_SYNC_FAILED");
  proxy = {false, "socks5://127.0.0.1:1"};
  EXPECT_EQ(a->AccountStatus().value().userId, "u-1");
  proxyServer.stop();
  t.join();
}

}  // namespace
}  // namespace kyn::app
