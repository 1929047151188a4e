/*
 * Checks which requests the isolation middleware lets through and what it reports afterwards.
 * Chain puts the middleware in front of a fake framework handler that notes every path it
 * receives, so a test can tell a refusal from a call that got through.
 */
#include "gui/plugin_isolation.h"

#include <gtest/gtest.h>

namespace kyn {
namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct Chain {
  std::shared_ptr<PluginIsolation> iso;
  std::vector<std::string> reached;
  shell::Handler handler;

  explicit Chain(std::string token) : iso(PluginIsolation::WithToken(std::move(token))) {
    // The lambda captures this, so a Chain must stay where it was built: a copy or a move would
    // leave the handler writing to the old object's list.
    handler = shell::Chain({iso->middleware()}, [this](const shell::Request& req, shell::Response& res) {
      reached.push_back(req.path);
      res.Text(200, "framework");
    });
  }
  shell::Response call(const std::string& method, const std::string& path,
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    shell::Request req;
    req.method = method;
    req.path = path;
    for (auto& [k, v] : headers) req.headers.Set(k, v);
    shell::Response res;
    handler(req, res);
    return res;
  }
};

TEST(PluginIsolation, RuntimeCallsWithoutTheTopFrameTokenNeverReachTheFramework) {
  Chain c(kToken);
  auto refused = c.call("POST", "/wails/runtime", {{"Sec-Fetch-Dest", "empty"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "plugin frames cannot call the native runtime");
  // The right token alone is not enough: a request marked as coming from an iframe is refused, and
  // so is a GET below.
  EXPECT_EQ(c.call("POST", "/wails/runtime", {{"X-KYN-Main-Frame", kToken}, {"Sec-Fetch-Dest", "iframe"}}).status, 403);
  EXPECT_EQ(c.call("GET", "/wails/runtime", {{"X-KYN-Main-Frame", kToken}}).status, 403);
  EXPECT_TRUE(c.reached.empty());
  EXPECT_FALSE(c.iso->mainFrameSeen());

  EXPECT_EQ(c.call("POST", "/wails/runtime", {{"X-KYN-Main-Frame", kToken}}).body, "framework");
  EXPECT_TRUE(c.iso->mainFrameSeen());
  // The runtime module and neighbouring paths are not guarded.
  for (const char* path : {"/wails/runtime.js", "/wails/runtime/", "/index.html", "/kyn/browser-frame"})
    EXPECT_EQ(c.call("GET", path).body, "framework") << path;
  // One authorised runtime call plus the four unguarded paths.
  EXPECT_EQ(c.reached.size(), 5u);
}

TEST(PluginIsolation, WithoutATokenEveryRuntimeCallIsRefused) {
  Chain c("");
  // The empty header matters most: it equals the empty token, and must still not count as a match.
  for (const auto& header : {std::string(), kToken})
    EXPECT_EQ(c.call("POST", "/wails/runtime", {{"X-KYN-Main-Frame", header}}).status, 403);
  EXPECT_TRUE(c.reached.empty());
  EXPECT_EQ(c.call("GET", "/index.html").body, "framework");
  EXPECT_EQ(c.iso->uiIsolation(), "none");
}

TEST(PluginIsolation, AProvedTopFrameWithoutTheScriptInstalledIsNoIsolation) {
  Chain c(kToken);
  EXPECT_EQ(c.iso->uiIsolation(), "none");
  c.call("POST", "/wails/runtime", {{"X-KYN-Main-Frame", kToken}});
  // Proved, but no page got the script: still none.
  EXPECT_EQ(c.iso->uiIsolation(), "none");
}

}  // namespace
}  // namespace kyn
