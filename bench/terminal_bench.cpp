// Terminal output floods through one session: how long the output takes to drain, how
// many events it makes, and how long one keystroke's echo waits behind the flood on
// its way to the page. Events go through the desktop's own batch (same 32 MB cap),
// taken every 16 ms by a thread standing in for the main loop; the page's own work is
// not part of it. "raw" reads the same output straight off a pseudo-terminal.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "app/terminal/terminal_service.h"
#include "base/mutex.h"
#include "base/process.h"
#include "shell/event_batch.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

struct flood {
  const char* name;
  const char* command;
};
const flood kFloods[] = {
    {"seq 1 2000000", "seq 1 2000000"},
    {"50 MB base64", "head -c 37500000 /dev/urandom | base64 -w 76"},
};

// The end marker is printed split, so its echo never matches.
std::string withEndMarker(const char* command) {
  return std::string(command) + "; echo FLOOD''-END";
}
constexpr std::string_view kEnd = "FLOOD-END";
constexpr char kKey = '#';  // in neither flood's output

// Looks for a marker across chunk boundaries.
class markerScan {
 public:
  explicit markerScan(std::string_view marker) : marker_(marker) {}
  bool feed(std::string_view data) {
    tail_ += data.substr(data.size() > 64 ? data.size() - 64 : 0);
    bool hit = tail_.find(marker_) != std::string::npos;
    if (tail_.size() > 64) tail_.erase(0, tail_.size() - 64);
    return hit || data.find(marker_) != std::string_view::npos;
  }

 private:
  std::string marker_;
  std::string tail_;
};

void BM_TerminalSessionFlood(benchmark::State& state) {
  const flood& f = kFloods[state.range(0)];
  state.SetLabel(f.name);
  for (auto _ : state) {
    kyn::shell::EventBatch batch(32u << 20);
    std::atomic<bool> ended{false};
    std::atomic<uint64_t> events{0}, bytes{0}, dropped{0}, frames{0};
    std::atomic<int64_t> keySent{0}, keyEmitted{0}, keyFramed{0};
    std::atomic<steady::rep> endAt{0};
    kyn::Mutex scanMu;
    markerScan endScan(kEnd);

    kyn::app::TerminalServiceDeps deps;
    deps.workspace = [] { return std::string("/tmp"); };
    deps.output = [&](const std::string& id, const std::string& data) {
      events.fetch_add(1);
      bytes.fetch_add(data.size());
      if (keySent.load() && !keyEmitted.load() && data.find(kKey) != std::string::npos)
        keyEmitted.store(steady::now().time_since_epoch().count());
      {
        kyn::MutexLock lk(scanMu);
        if (endScan.feed(data)) endAt.store(steady::now().time_since_epoch().count());
      }
      batch.Add("kyn:bridge:terminal-output", kyn::Json{{"sessionId", id}, {"data", data}});
    };
    kyn::app::TerminalService svc(std::move(deps));
    std::jthread mainLoop([&](std::stop_token st) {
      while (!st.stop_requested()) {
        std::this_thread::sleep_for(16ms);
        auto b = batch.Take();
        if (!b) continue;
        frames.fetch_add(1);
        dropped.fetch_add(b->dropped);
        if (keySent.load() && !keyFramed.load() && b->json.find(kKey) != std::string::npos)
          keyFramed.store(steady::now().time_since_epoch().count());
      }
    });

    auto created = svc.CreateTerminalSession("");
    if (!created) {
      state.SkipWithError(created.error().Message().c_str());
      return;
    }
    std::string id = created->activeSessionId;
    std::this_thread::sleep_for(300ms);  // the login shell's start is not the flood's
    uint64_t startBytes = bytes.load();
    auto start = steady::now();
    (void)svc.WriteTerminalInput(id, withEndMarker(f.command) + "\r");
    // One keystroke once the flood is under way.
    while (bytes.load() - startBytes < (4u << 20) && steady::now() - start < 30s) std::this_thread::sleep_for(1ms);
    keySent.store(steady::now().time_since_epoch().count());
    (void)svc.WriteTerminalInput(id, std::string(1, kKey));
    while (!endAt.load() && steady::now() - start < 300s) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);  // the last frame
    mainLoop.request_stop();
    mainLoop.join();
    svc.Close();

    double drain = std::chrono::duration<double>(steady::duration(endAt.load()) - start.time_since_epoch()).count();
    state.SetIterationTime(drain);
    auto ms = [&](int64_t at) { return at ? (at - keySent.load()) / 1e6 : -1.0; };
    state.counters["drain_s"] = drain;
    state.counters["MB"] = static_cast<double>(bytes.load() - startBytes) / 1e6;
    state.counters["MB_per_s"] = state.counters["MB"] / drain;
    state.counters["events"] = static_cast<double>(events.load());
    state.counters["events_per_s"] = static_cast<double>(events.load()) / drain;
    state.counters["frames"] = static_cast<double>(frames.load());
    state.counters["dropped"] = static_cast<double>(dropped.load());
    state.counters["key_emitted_ms"] = ms(keyEmitted.load());
    state.counters["key_in_frame_ms"] = ms(keyFramed.load());
  }
}
BENCHMARK(BM_TerminalSessionFlood)->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The same output read straight off a pseudo-terminal, nothing else done with it.
void BM_RawPtyFlood(benchmark::State& state) {
  const flood& f = kFloods[state.range(0)];
  state.SetLabel(f.name);
  for (auto _ : state) {
    kyn::ProcessOptions o;
    o.argv = {"bash", "-c", f.command};
    o.pty = kyn::PtySize{.columns = 120, .rows = 32};
    auto start = steady::now();
    auto proc = kyn::Process::Start(o);
    if (!proc) {
      state.SkipWithError(proc.error().Message().c_str());
      return;
    }
    uint64_t bytes = 0;
    char buf[4096];
    while (true) {
      ssize_t n = ::read((*proc)->PtyFd(), buf, sizeof buf);
      if (n <= 0) break;  // EIO once the command has ended
      bytes += static_cast<uint64_t>(n);
    }
    double drain = std::chrono::duration<double>(steady::now() - start).count();
    state.SetIterationTime(drain);
    state.counters["drain_s"] = drain;
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / drain;
  }
}
BENCHMARK(BM_RawPtyFlood)->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
