// Saving a long session to kyn-core-fake over pipes while its last reply streams: each
// save follows an edit of that reply, as the turn runner's saves do. 1,000 and 10,000
// messages; the whole save (tool receipts read back, transcript, set-current, rename)
// per iteration, and apart from it the time the save's planning holds the state lock.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "adapter/stdio_client.h"
#include "app/bridge_service.h"
#include "app/services.h"
#include "base/files.h"
#include "base/log.h"
#include "base/testing/temp_dir.h"
#include "fake_bridge.h"
#include "transcript_fixture.h"

namespace kyn {
namespace {

constexpr const char* kWorkspace = "/bench/project";
constexpr int64_t kMaxMessages = 10000;

std::string prepareHome() {
  static testing::TempDir home;
  static std::string dir = [] {
    std::string d = home.path();
    // The stored receipts of the transcript's tool calls, which every save asks for.
    Json receipts = Json::array();
    for (int64_t i = 1; i < kMaxMessages; i += 2) {
      std::string n = std::to_string(i);
      receipts.push_back({{"role", "tool"},
                          {"content", std::string(200, 'y')},
                          {"time", "2026-03-01T10:00:01+08:00"},
                          {"metadata", {{"turn_id", "turn-" + n}, {"tool_call_id", "c" + n}}}});
    }
    Json script{{"methods", {{"session/messages/load", {{"result", receipts}}}}}, {"default", {{"result", nullptr}}}};
    (void)WriteFileAtomic(d + "/script.json", script.dump());
    log::SetLevel(log::Level::Error);
    ::setenv("HOME", d.c_str(), 1);
    ::setenv("KYN_CONFIG_PATH", (d + "/.kyn.json").c_str(), 1);
    return d;
  }();
  return dir;
}

// A bridge on kyn-core-fake holding one session of `messages` messages, saved once.
struct Rig {
  std::shared_ptr<app::BridgeService> bridge;
  std::shared_ptr<app::conv::sessionState> record;

  Rig(benchmark::State& state, int64_t messages) {
    bridge = bridgeOnFake(prepareHome() + "/script.json");
    if (!bridge->core().runtimeGatewayStartErrorValue().empty()) {
      state.SkipWithError("kyn-core-fake did not start");
      return;
    }
    record = std::make_shared<app::conv::sessionState>();
    record->ID = "s-0";
    record->Title = "bench";
    record->WorkspacePath = kWorkspace;
    record->Messages = bench::benchTranscript(messages);
    bridge->state().Write([&](app::StateWriteLock& lk) {
      lk->sessions["s-0"] = record;
      lk->activeWorkspace = kWorkspace;
      lk->currentSessionID = "s-0";
    });
    // The first save of a session in this process has nothing to build on.
    if (auto st = bridge->sessions().persistSession(record); !st) {
      state.SkipWithError(st.error().Message().c_str());
      record = nullptr;
    }
  }
  ~Rig() { bridge->Close(); }

  void edit() {
    bridge->state().Write([&](app::StateWriteLock&) { record->Messages.back().Items[1].Text += " word"; });
  }
};

void BM_SaveAfterEdit(benchmark::State& state) {
  Rig rig(state, state.range(0));
  if (!rig.record) return;
  for (auto _ : state) {
    rig.edit();
    if (auto st = rig.bridge->sessions().persistSession(rig.record); !st) {
      state.SkipWithError(st.error().Message().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveAfterEdit)->Arg(1000)->Arg(kMaxMessages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Only the planning of each save: how long it keeps everyone else out of the state.
void BM_SavePlanLockHold(benchmark::State& state) {
  Rig rig(state, state.range(0));
  if (!rig.record) return;
  for (auto _ : state) {
    rig.edit();
    auto start = std::chrono::steady_clock::now();
    auto plan = rig.bridge->state().Write(
        [&](app::StateWriteLock& lk) { return rig.bridge->sessions().planSessionSaveLocked(lk, rig.record); });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (auto st = rig.bridge->sessions().runSessionSave(plan); !st) {
      state.SkipWithError(st.error().Message().c_str());
      break;
    }
  }
}
// Each iteration is a whole save, of which only the planning counts: a fixed count.
BENCHMARK(BM_SavePlanLockHold)
    ->Arg(1000)
    ->Arg(kMaxMessages)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(10);

}  // namespace
}  // namespace kyn
