// kyn-gui's own windows on a display (run on a virtual display by CTest): the network
// inspection window opens on the embedded front end's diagnostics surface.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/bindings.h"
#include "app/bridge_service.h"
#include "app/services.h"
#include "base/mutex.h"
#include "base/wait_until.h"
#include "gui/plugin_isolation.h"
#include "gui/shell_desktop.h"
#include "shell/app.h"
#include "shell/frontend_assets.h"

namespace kyn::gui {
namespace {

using namespace std::chrono_literals;

// Number of distinct colours in the image, from ImageMagick; -1 when it failed.
long colourCount(const std::string& png) {
  const gchar* argv[] = {"identify", "-format", "%k", png.c_str(), nullptr};
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                    &status, nullptr))
    return -1;
  long n = out ? std::atol(out) : -1;
  g_free(out);
  return status == 0 ? n : -1;
}

bool screenshot(const std::string& png) {
  const gchar* argv[] = {"import", "-window", "root", png.c_str(), nullptr};
  gint status = 0;
  return g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      nullptr, &status, nullptr) &&
         status == 0;
}

// Every test's WebKit writes under the home: one of the run's own, removed after the run
// unless a test failed (a failed test's screenshot is there).
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    std::filesystem::create_directories(dir);
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("KYN_DESKTOP_DATA_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    if (!::testing::UnitTest::GetInstance()->Failed()) std::filesystem::remove_all(dir, ec);
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kyn-netwin-" + std::to_string(::getpid()));
};
PrivateHome* const home = static_cast<PrivateHome*>(::testing::AddGlobalTestEnvironment(new PrivateHome));

TEST(NetworkInspectWindow, OpensOnceOnTheDiagnosticsPage) {
  const auto& dir = home->dir;

  shell::AppOptions o;
  o.name = "kyn-gui window test";
  o.bindingPackage = "kyn/internal/app";  // the page calls by qualified name
  o.assets = &shell::FrontendAssets();
  o.keepRunningWithoutWindows = true;
  o.dataDir = (dir / "webview").string();
  auto made = shell::Application::New(std::move(o));
  ASSERT_TRUE(made) << made.error().Message();
  shell::Application& app = **made;

  app::BridgeServiceDeps deps;
  deps.starter = [](const Context&, const adapter::StdioClientOptions&) {
    app::BridgeGatewayStart s;
    s.error = Error("no kyn-core in this test");
    return s;
  };
  auto bridge = app::NewBridgeServiceWithOptions("", "", {}, std::move(deps));
  for (auto& [name, method] : app::BridgeServiceBindings(bridge)) ASSERT_TRUE(app.Bindings().Register(name, method));
  ShellDesktop desktop(app);
  EXPECT_EQ(bridge->system().OpenNetworkInspectWindow().error().Message(), "bridge service is not available");
  bridge->events().app.store(&desktop);

  std::atomic<bool> opened{false};
  std::string png = (dir / "network-window.png").string();
  long colours = -1;
  std::shared_ptr<shell::Window> first, second;
  shell::Size size;
  std::string failure;
  std::thread worker([&] {
    // Bound calls arrive on workers: two calls, one window.
    auto a = bridge->system().OpenNetworkInspectWindow();
    first = app.GetWindow("network-inspect");
    auto b = bridge->system().OpenNetworkInspectWindow();
    second = app.GetWindow("network-inspect");
    if (!a || !b) failure = !a ? a.error().Message() : b.error().Message();
    opened = true;
    WaitUntil([&] { return !second || second->IsVisible(); });
    // The page loads and paints its panels: look until it has, not for a fixed time.
    WaitUntil(
        [&] {
          colours = screenshot(png) ? colourCount(png) : -1;
          return colours > 64;
        },
        std::chrono::seconds(90));
    if (second) size = second->GetSize();
    app.Quit();
  });
  app.Run();
  worker.join();
  bridge->Close();

  EXPECT_EQ(failure, "");
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(size.width, 980);
  EXPECT_EQ(size.height, 720);
  // A blank window is one or two flat colours; text and panels give many more.
  EXPECT_GT(colours, 64) << "screenshot " << png;
}

// A page of the app's own origin inside the app's page: without the top frame's
// token its bound calls are refused, while the top frame's pass.
TEST(PluginIsolationWindow, AFrameInsideTheAppPageCannotCallBoundMethods) {
  const std::string frame = R"(<!doctype html><script type="module">
import { Call } from "/wails/runtime.js";
const tried = [];
try { await Call.ByName("T.Hit", "frame"); tried.push("called"); } catch (e) { tried.push(String(e.message)); }
// Its own fetch with every header the runtime module sends.
const res = await fetch("/wails/runtime", { method: "POST",
  headers: { "Content-Type": "application/json", "X-Wails-Runtime": "call", "X-KYN-Main-Frame": "guess" },
  body: JSON.stringify({ kind: "call", name: "T.Hit", args: ["frame-fetch"] }) });
tried.push(res.status);
parent.postMessage(tried, "*");
</script>)";
  const std::string top = R"(<!doctype html><body><script type="module">
import { Call } from "/wails/runtime.js";
const own = await Call.ByName("T.Hit", "top");
window.addEventListener("message", (ev) => Call.ByName("T.Report", { own, frame: ev.data }));
const f = document.createElement("iframe");
f.src = "/frame.html";
document.body.append(f);
</script></body>)";
  shell::AssetTable assets({{"/index.html", top}, {"/frame.html", frame}});
  auto iso = PluginIsolation::Setup();
  shell::AppOptions o;
  o.name = "plugin isolation test";
  o.assets = &assets;
  o.keepRunningWithoutWindows = true;
  o.middleware = {iso->middleware()};
  auto made = shell::Application::New(std::move(o));
  ASSERT_TRUE(made) << made.error().Message();
  shell::Application& app = **made;
  iso->install(app);
  ASSERT_TRUE(iso->guardInstalled());

  Mutex mu;
  std::vector<std::string> hits;
  Json report;
  ASSERT_TRUE(app.Bindings().Register("T.Hit", [&](const Json& args) -> Result<Json> {
    MutexLock lk(mu);
    hits.push_back(args.at(0).get<std::string>());
    return Json("ok");
  }));
  ASSERT_TRUE(app.Bindings().Register("T.Report", [&](const Json& args) -> Result<Json> {
    MutexLock lk(mu);
    report = args.at(0);
    app.Quit();
    return Json(nullptr);
  }));
  std::atomic<bool> finished{false};
  std::thread dog([&] {
    if (!WaitUntil([&] { return finished.load(); }, 30s)) {
      ADD_FAILURE() << "the page never reported";
      app.Quit();
    }
  });
  shell::WindowOptions wo;
  wo.name = "main";
  wo.width = 400;
  wo.height = 300;
  ASSERT_TRUE(app.NewWindow(wo));
  app.Run();
  finished = true;
  dog.join();

  MutexLock lk(mu);
  EXPECT_EQ(hits, std::vector<std::string>{"top"});
  EXPECT_EQ(report["own"], "ok");
  EXPECT_EQ(report["frame"], (Json::array({"plugin frames cannot call the native runtime", 403})));
  EXPECT_TRUE(iso->mainFrameSeen());
  EXPECT_EQ(iso->uiIsolation(), "opaque-frame");
}

}  // namespace
}  // namespace kyn::gui
