// Demo of the desktop shell: a frameless window whose page calls bound methods,
// receives events and round-trips the clipboard. Prints one line per result so
// that the smoke test and the start-up measurement can follow it.

#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "shell/app.h"
#ifdef KYN_SHELLDEMO_FRONTEND
#include "base/mutex.h"
#include "shell/frontend_assets.h"
#endif

namespace kyn::shell {
// Builds a one-window application, registers the Demo methods its page can call, and prints
// results as lines on standard output. Clipboard handlers start a callback-based shell operation
// and block on a future until it answers. Handlers capture locals of main by reference, so those
// must outlive the event loop. Once Run returns, the tick threads are joined before the EXIT line
// is printed.
const AssetTable& ShellDemoPage();
}

namespace {

using namespace kyn;
using namespace kyn::shell;

// Set during static initialisation, before main, so both printed timings include argument parsing
// and application set-up.
const auto kStart = std::chrono::steady_clock::now();
Mutex outMu;

// The lock keeps lines from different threads whole. The flush matters when stdout is a pipe,
// where buffered lines would otherwise reach the reader late.
void Say(const std::string& line) {
  MutexLock lk(outMu);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Signals the first paint of any page: two animation frames after the document is parsed.
constexpr const char* kPaintProbe = R"JS(
document.addEventListener("DOMContentLoaded", () => requestAnimationFrame(() => requestAnimationFrame(() =>
  fetch("/wails/runtime", {method: "POST", headers: {"Content-Type": "application/json", "X-Wails-Runtime": "call"},
    body: JSON.stringify({kind: "call", name: "Demo.Painted", args: []})}))));
)JS";

// Waits at most 60 seconds, then gives the fallback. The futures passed in come from promises, so
// dropping one after a timeout does not block, as one from std::async would.
template <class T>
T Await(std::future<T> f, T fallback) {
  if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fallback;
  return f.get();
}

}  // namespace

int main(int argc, char** argv) {
  AppOptions opts;
  opts.name = "kyn shell demo";
  opts.args.assign(argv, argv + argc);
  opts.singleInstanceId = "dev.kyn.shell-demo";
  opts.urlSchemes = {"kyndemo"};
  bool exitWhenDone = false;
  bool frontend = false;
  std::string foreign = "http://127.0.0.1:8123/";
  // An unknown argument, or an option whose value is missing at the end, is skipped silently.
  // Taking a value advances i, so the value is not read as an option itself.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--exit-when-done")
      exitWhenDone = true;
    else if (a == "--frontend")
      frontend = true;
    else if (a == "--instance-dir" && i + 1 < argc)
      opts.singleInstanceDir = argv[++i];
    else if (a == "--foreign" && i + 1 < argc)
      foreign = argv[++i];
  }
#ifdef KYN_SHELLDEMO_FRONTEND
  opts.assets = frontend ? &FrontendAssets() : &ShellDemoPage();
#else
  if (frontend) {
    std::fprintf(stderr, "this demo was built without the front end\n");
    return 2;
  }
  opts.assets = &ShellDemoPage();
#endif
  // Answers one path itself and hands every other request to next, which is captured by value
  // because the returned handler outlives this call.
  opts.middleware.push_back([](Handler next) -> Handler {
    return [next](const Request& req, Response& res) {
      if (req.path == "/demo/hello")
        res.Text(200, "hello from middleware");
      else
        next(req, res);
    };
  });

  auto made = Application::New(std::move(opts));
  if (!made) {
    std::fprintf(stderr, "kyn-shell-demo: %s\n", made.error().Message().c_str());
    return 1;
  }
  auto& app = **made;
  // A secondary instance stops here with status 0, before any method is bound or window made.
  if (app.Secondary()) {
    Say("FORWARDED");
    return 0;
  }

  Registry& reg = app.Bindings();
  // Demo.Fail takes the branch below: its message stays "session is gone", and the category and
  // reason are filled in. Errors with other codes keep both empty.
  reg.SetErrorEncoder([](const Error& e) {
    CallFailure f{e.Message(), "", "", nullptr};
    if (e.Code() == "demo.not_found") {
      f.category = "not_found";
      f.reason = "no such session";
    }
    return f;
  });
  (void)reg.Register("Demo.ForeignURL", [&](const Json&) -> Result<Json> { return Json(foreign); });
  (void)reg.Register("Demo.Echo", [](const Json& args) -> Result<Json> { return args; });
  (void)reg.Register("Demo.Fail",
                     [](const Json&) -> Result<Json> { return Fail("session is gone", "demo.not_found"); });
  // A jthread joins when destroyed. As the vector is declared after the application, an early
  // return also joins the threads before the application they emit through is destroyed.
  std::vector<std::jthread> tickers;
  Mutex tickersMu;
  (void)reg.Bind<void, int64_t>("Demo.StartTicks", std::function<Status(int64_t)>([&](int64_t n) -> Status {
                                  MutexLock lk(tickersMu);
                                  // n is copied because the thread runs on after the handler
                                  // returns. With n = 3 it emits 0, 1 and 2; zero or a negative n
                                  // emits nothing.
                                  tickers.emplace_back([&app, n] {
                                    for (int64_t i = 0; i < n; ++i) app.Emit("demo:tick", Json{{"n", i}});
                                  });
                                  return Ok();
                                }));
  (void)reg.Bind<bool, std::string>("Demo.ClipboardWrite",
                                    std::function<Result<bool>(std::string)>([&](std::string text) -> Result<bool> {
                                      // Shared with the callback, so that an answer arriving after
                                      // Await has given up still finds a live promise.
                                      auto p = std::make_shared<std::promise<bool>>();
                                      app.SetClipboardText(std::move(text), [p](bool ok) { p->set_value(ok); });
                                      return Await(p->get_future(), false);
                                    }));
  (void)reg.Register("Demo.ClipboardRead", [&](const Json&) -> Result<Json> {
    auto p = std::make_shared<std::promise<std::optional<std::string>>>();
    app.ReadClipboardText([p](std::optional<std::string> t) { p->set_value(std::move(t)); });
    // A timeout and a callback without text both end as an empty optional, which the page gets as
    // null.
    auto got = Await(p->get_future(), std::optional<std::string>{});
    if (!got) return Json(nullptr);
    return Json(*got);
  });
  (void)reg.Bind<Json, std::vector<std::string>>(
      "Demo.ClipboardFiles",
      std::function<Result<Json>(std::vector<std::string>)>([&](std::vector<std::string> paths) -> Result<Json> {
        auto set = std::make_shared<std::promise<bool>>();
        app.SetClipboardFiles(paths, [set](bool ok) { set->set_value(ok); });
        if (!Await(set->get_future(), false)) return Fail("clipboard refused the files");
        // A promise can be set only once, so reading back needs its own. It starts only after the
        // write has reported success.
        auto read = std::make_shared<std::promise<std::optional<std::vector<std::string>>>>();
        app.ReadClipboardFiles([read](auto files) { read->set_value(std::move(files)); });
        auto files = Await(read->get_future(), std::optional<std::vector<std::string>>{});
        if (!files) return Json(nullptr);
        return Json(*files);
      }));
  (void)reg.Bind<void, std::string, bool, std::string>(
      "Demo.Report", std::function<Status(std::string, bool, std::string)>(
                         [](std::string check, bool ok, std::string detail) -> Status {
                           Say("CHECK " + check + " " + (ok ? "ok" : "FAIL") + " " + detail);
                           return Ok();
                         }));
  // The probe fires for each document it runs in, but only the first call prints a time.
  std::once_flag painted;
  (void)reg.Register("Demo.Painted", [&](const Json&) -> Result<Json> {
    std::call_once(painted, [] {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStart);
      Say("FIRST_PAINT " + std::to_string(ms.count()));
    });
    return Json(nullptr);
  });
  (void)reg.Register("Demo.Done", [&](const Json&) -> Result<Json> {
    Say("DONE");
    if (exitWhenDone) app.Quit();
    return Json(nullptr);
  });

  app.AddPageScript(kPaintProbe);
  app.OnSecondLaunch([&](const SecondLaunch& l) {
    Say("SECOND_LAUNCH " + Json(l.args).dump());
    if (auto w = app.GetWindow("main")) w->Focus();
  });
  app.OnLaunchedWithURL([](const std::string& url) { Say("URL " + url); });

  WindowOptions w;
  w.name = "main";
  w.title = "kyn shell demo";
  w.width = 900;
  w.height = 600;
  w.minWidth = 400;
  w.minHeight = 300;
  w.frameless = true;
  w.background = {248, 249, 245, 255};
  auto win = app.NewWindow(w);
  if (!win) {
    std::fprintf(stderr, "kyn-shell-demo: %s\n", win.error().Message().c_str());
    return 1;
  }
  (*win)->Center();
  (*win)->OnRuntimeReady([] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStart);
    Say("RUNTIME_READY " + std::to_string(ms.count()));
  });
  int rc = app.Run();
  {
    MutexLock lk(tickersMu);
    // Clearing joins the threads. Their loops do not look at the stop token, so this waits until
    // the requested ticks have been emitted.
    tickers.clear();
  }
  Say("EXIT " + std::to_string(rc));
  return rc;
}
