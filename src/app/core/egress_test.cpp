#include "app/core/egress.h"
#include "base/wait_until.h"

#include <httplib.h>

#include <thread>

#include "app/core/http_client.h"

#include <filesystem>
#include "app/core/test_support.h"

namespace kyn::app {
namespace {

class EgressTest : public testing::AppEnvTest {};

TEST(UpdateProxyEndpoint, AcceptsHttpAndHttpsWithHost) {
  struct Case {
    const char* in;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {" http://proxy.local:3128 ", nullptr},
      {"HTTPS://[::1]:8443/", nullptr},
      {"http://user:pw@proxy.local", nullptr},
      {"socks5://proxy.local:1080", "更新代理地址仅支持 http/https: socks5://proxy.local:1080"},
      {"http://:3128", "更新代理地址缺少主机名: http://:3128"},
      {"proxy.local:3128", "更新代理地址仅支持 http/https: proxy.local:3128"},  // the scheme "proxy.local"
      {"ftp://bob:secret@files.local", "更新代理地址仅支持 http/https: ftp://files.local"},
      {"HTTP://127.0.0.1:7890", nullptr},
      {"127.0.0.1:7890", "更新代理地址非法: "},
      {"localhost:7890", "更新代理地址仅支持 http/https: localhost:7890"},
      {"http:///x", "更新代理地址缺少主机名: http:///x"},
  };
  for (const auto& c : cases) {
    auto r = parseUpdateProxyEndpoint(c.in);
    if (!c.error) {
      EXPECT_TRUE(r) << c.in << ": " << r.error().Message();
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_TRUE(r.error().Message().starts_with(c.error)) << r.error().Message();
      EXPECT_EQ(r.error().Message().find("secret"), std::string::npos);
    }
  }
}

TEST_F(EgressTest, ConfigDecidesTheTransport) {
  std::string cfg = work() + "/cfg.json";
  EXPECT_EQ(egressTransportFromConfig(cfg).value().proxy, "");  // no file: direct
  writeFile(cfg, R"({"update_proxy_enabled":false,"update_proxy_url":"http://p:1"})");
  EXPECT_EQ(egressTransportFromConfig(cfg).value().proxy, "");
  writeFile(cfg, R"({"update_proxy_enabled":true,"update_proxy_url":" http://p:1 "})");
  EXPECT_EQ(egressTransportFromConfig(cfg).value().proxy, "http://p:1");
  writeFile(cfg, R"({"update_proxy_enabled":true,"update_proxy_url":"socks5://p:1"})");
  EXPECT_FALSE(egressTransportFromConfig(cfg));
  writeFile(cfg, R"({"update_proxy_enabled":false,"update_proxy_url":"socks5://p:1"})");
  EXPECT_EQ(egressTransportFromConfig(cfg).value().proxy, "");  // a bad address switched off is ignored
  writeFile(cfg, R"({"update_proxy_enabled":true,"update_proxy_url":"  "})");
  EXPECT_EQ(egressTransportFromConfig(cfg).value().proxy, "");
  writeFile(cfg, "  \n");
  EXPECT_EQ(egressTransportFromConfig(cfg).value().proxy, "");
  // A file that cannot be read is not silently "no proxy".
  writeFile(cfg, "[1,2]");
  EXPECT_TRUE(egressTransportFromConfig(cfg).error().Message().starts_with("read update proxy config: "));
  std::string dirAsFile = work() + "/cfgdir";
  std::filesystem::create_directories(dirAsFile);
  EXPECT_TRUE(egressTransportFromConfig(dirAsFile).error().Message().starts_with("read update proxy config: "));
}

// Going direct means direct even when the process environment names a proxy.
TEST_F(EgressTest, DirectIgnoresTheProxyEnvironment) {
  httplib::Server target;
  target.Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
  int port = target.bind_to_any_port("127.0.0.1");
  std::thread t([&] { target.listen_after_bind(); });
  EXPECT_TRUE(WaitUntil([&] { return target.is_running(); }));
  for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) setEnv(v, "http://127.0.0.1:1");
  unsetEnv("no_proxy");
  unsetEnv("NO_PROXY");
  HttpRequest req;
  req.method = "GET";
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/ping";
  req.proxy = newEgressTransport(false, "http://127.0.0.1:1").value().proxy;
  auto resp = SendHttpRequest(req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->body, "pong");
  target.stop();
  t.join();
}

}  // namespace
}  // namespace kyn::app
