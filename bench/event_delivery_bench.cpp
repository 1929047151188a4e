// The web process's memory under a long stream of events: a page that keeps none of the
// events it gets, and a worker emitting streamed-reply deltas at a steady pace through
// the desktop's own delivery, in rounds. After each round the page has taken every event
// of it, and the web process's resident memory is read; memory that grows round after
// round is kept by the delivery, not by the page.
//   event_delivery_bench [events per round = 5000] [rounds = 4] [events per second = 1000]
// Run on a display (xvfb-run -a dbus-run-session -- event_delivery_bench).

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/assets.h"

namespace {

using namespace kyn;
using namespace kyn::shell;
using steady = std::chrono::steady_clock;

constexpr std::string_view kPage = R"(<!doctype html><html><body><script type="module">
import { Call, Events } from "/wails/runtime.js";
let got = 0;
Events.On("bench:delta", (ev) => {
  got++;
  if (ev.data.end) Call.ByName("Bench.Round", got);
});
Events.On("wails:events-dropped", (ev) => { got += ev.data.count; });
Call.ByName("Bench.Ready");
</script></body></html>)";

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The WebKit web process among this process's children.
int webProcess() {
  DIR* d = opendir("/proc");
  if (!d) return 0;
  int found = 0;
  std::string self = std::to_string(getpid());
  while (dirent* e = readdir(d)) {
    std::string pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!readText("/proc/" + pid + "/comm").starts_with("WebKitWebProces")) continue;
    std::string stat = readText("/proc/" + pid + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) == 1 && std::to_string(ppid) == self) {
      found = std::stoi(pid);
      break;
    }
  }
  closedir(d);
  return found;
}

double rssMb(int pid) {
  std::string status = readText("/proc/" + std::to_string(pid) + "/status");
  auto at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::strtod(status.c_str() + at + 6, nullptr) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int perRound = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 4;
  const int perSecond = argc > 3 ? std::atoi(argv[3]) : 1000;
  AssetTable assets({{"/index.html", std::string(kPage)}});
  AppOptions o;
  o.name = "event delivery bench";
  o.keepRunningWithoutWindows = true;
  o.assets = &assets;
  auto made = Application::New(std::move(o));
  if (!made) {
    std::fprintf(stderr, "no application: %s\n", made.error().Message().c_str());
    return 1;
  }
  auto& app = **made;
  std::promise<void> ready;
  std::atomic<bool> readyOnce = false;
  std::atomic<int> roundsSeen = 0;
  std::atomic<long> received = 0;
  (void)app.Bindings().Register("Bench.Ready", [&](const Json&) -> Result<Json> {
    if (!readyOnce.exchange(true)) ready.set_value();
    return Json(nullptr);
  });
  (void)app.Bindings().Register("Bench.Round", [&](const Json& args) -> Result<Json> {
    received = args.at(0).get<long>();
    roundsSeen.fetch_add(1);
    roundsSeen.notify_all();
    return Json(nullptr);
  });
  WindowOptions wo;
  wo.name = "bench";
  wo.width = 400;
  wo.height = 300;
  if (!app.NewWindow(wo)) return 1;

  int failed = 0;
  std::thread driver([&] {
    ready.get_future().wait();
    int web = webProcess();
    std::printf("%d rounds of %d events at %d a second; web process %d\n", rounds, perRound, perSecond, web);
    std::printf("round  events   web RSS MB  growth MB\n");
    double start = rssMb(web), last = start;
    std::printf("%5d  %6d  %10.1f\n", 0, 0, start);
    auto gap = std::chrono::nanoseconds(1'000'000'000 / std::max(1, perSecond));
    auto next = steady::now();
    long sent = 0;
    for (int r = 1; r <= rounds; ++r) {
      for (int i = 0; i < perRound; ++i) {
        // A reply's words, as a streamed reply delivers them.
        app.Emit("bench:delta", Json{{"sessionId", "bench-session"},
                                     {"itemId", "bench-item"},
                                     {"delta", "词" + std::to_string(sent) + " "},
                                     {"seq", sent},
                                     {"end", i == perRound - 1}});
        ++sent;
        next += gap;
        std::this_thread::sleep_until(next);
      }
      for (int seen = roundsSeen.load(); seen < r; seen = roundsSeen.load()) roundsSeen.wait(seen);
      double now = rssMb(web);
      std::printf("%5d  %6ld  %10.1f  %+9.1f\n", r, sent, now, now - last);
      std::fflush(stdout);
      last = now;
    }
    if (received.load() != sent) {
      std::printf("the page got %ld of %ld events\n", received.load(), sent);
      failed = 1;
    }
    std::printf("growth over %ld events: %.1f MB (%.1f KB per 1,000 events)\n", sent, last - start,
                (last - start) * 1024.0 * 1000.0 / static_cast<double>(std::max(1L, sent)));
    app.Quit();
  });
  app.Run();
  driver.join();
  return failed;
}
