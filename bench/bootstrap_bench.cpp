// One whole snapshot load against kyn-core-fake over pipes: 200 sessions, the
// selected one with 10,000 messages, in both scopes; the transcript either held in
// memory or decoded from kyn-core's state snapshot.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "adapter/stdio_client.h"
#include "app/bridge_service.h"
#include "app/conversation/transcript_codec.h"
#include "app/services.h"
#include "base/files.h"
#include "base/log.h"
#include "base/testing/temp_dir.h"
#include "coreapi/state.h"
#include "fake_bridge.h"

namespace kyn {
namespace {

// The script, the in-memory record and the expected counters all rest on these sizes, so changing
// one changes both ways of loading.
constexpr int kSessions = 200;
constexpr int kMessages = 10000;
constexpr const char* kWorkspace = "/bench/project";

// Builds the same messages for the scripted snapshot and for the in-memory record, so the two
// variants load equal text. Even indexes are the user and odd ones the assistant, one second
// apart: message 3 is the assistant's, at 1,700,000,003.
std::vector<coreapi::SessionMessage> transcript() {
  std::vector<coreapi::SessionMessage> out;
  out.reserve(kMessages);
  for (int i = 0; i < kMessages; ++i) {
    coreapi::SessionMessage m;
    m.Role = i % 2 == 0 ? "user" : "assistant";
    m.Content = "message " + std::to_string(i) + ": " + std::string(160, 'x');
    m.Time = Time::FromUnix(1'700'000'000 + i, 0);
    out.push_back(std::move(m));
  }
  return out;
}

// A temporary home with the kyn-core-fake script; the service must not touch the
// user's own folders.
std::string prepareHome() {
  // Both statics last until the process exits, so every benchmark shares one folder and one
  // script. The home is constructed first because the initialiser of dir needs its path, and that
  // initialiser runs once.
  static testing::TempDir home;
  static std::string dir = [] {
    std::string d = home.path();
    coreapi::StateSnapshot snap;
    snap.ForegroundWorkspace = kWorkspace;
    snap.Workspaces = {{kWorkspace, "", true, true, kSessions, "s-0"}};
    for (int i = 0; i < kSessions; ++i) {
      coreapi::SessionSnapshot s;
      s.ID = "s-" + std::to_string(i);
      s.WorkspacePath = kWorkspace;
      s.Title = "session " + std::to_string(i);
      s.Preview = "preview of session " + std::to_string(i);
      // Each session is a minute older than the one before it, so s-0 is the newest and s-2 is 120
      // seconds behind it.
      s.UpdatedAt = Time::FromUnix(1'700'000'000 - i * 60, 0);
      // Only s-0 claims the long transcript. The others give a count of 4, and no messages are
      // supplied for them.
      s.MessageCount = i == 0 ? kMessages : 4;
      snap.Sessions.push_back(s);
    }
    // The current session must be s-0, since the messages set next are the ones its count
    // describes.
    snap.CurrentSession = snap.Sessions.front();
    snap.Messages = transcript();
    // The script is the encoded snapshot plus an empty session list, with a null result as the
    // default entry.
    Json script{{"methods", {{"state/snapshot", {{"result", snap}}}, {"session/list", {{"result", Json::array()}}}}},
                {"default", {{"result", nullptr}}}};
    (void)WriteFileAtomic(d + "/script.json", script.dump());
    // Keeps log lines below error level out of the timed runs.
    log::SetLevel(log::Level::Error);
    ::setenv("HOME", d.c_str(), 1);
    ::setenv("KYN_CONFIG_PATH", (d + "/.kyn.json").c_str(), 1);
    return d;
  }();
  return dir;
}

// The argument is evaluated first, so the script exists and HOME and KYN_CONFIG_PATH are set
// before the service is constructed. Each call makes a new service on the same script.
std::shared_ptr<app::BridgeService> startService() {
  return bridgeOnFake(prepareHome() + "/script.json");
}

// range(0): 1 for the deferred scope; range(1): 1 when the transcript is held in memory.
void BM_LoadBootstrap(benchmark::State& state) {
  // Starting the service and filling its state happen before the loop, so only the loads are
  // timed.
  auto bridge = startService();
  // A failed start shows up as a non-empty error text, and the run is then skipped rather than
  // timing a service with no kyn-core.
  if (!bridge->core().runtimeGatewayStartErrorValue().empty()) {
    state.SkipWithError("kyn-core-fake did not start");
    return;
  }
  if (state.range(1)) {
    auto record = std::make_shared<app::conv::sessionState>();
    record->ID = "s-0";
    record->WorkspacePath = kWorkspace;
    record->Persisted = true;
    std::vector<adapter::SessionMessage> saved;
    // The conversion below is fed adapter messages, so role, content and time are copied across
    // from the coreapi ones.
    for (const auto& m : transcript()) {
      adapter::SessionMessage a;
      a.Role = m.Role;
      a.Content = m.Content;
      a.Time = m.Time;
      saved.push_back(std::move(a));
    }
    record->Messages = app::conv::chatMessagesFromRuntime(saved);
    // The record is complete before it is published, and one write lock covers all three
    // assignments, so no reader sees s-0 selected without its record.
    bridge->state().Write([&](app::StateWriteLock& lk) {
      lk->sessions["s-0"] = record;
      lk->activeWorkspace = kWorkspace;
      lk->currentSessionID = "s-0";
    });
  }
  const char* scope = state.range(0) ? app::kBootstrapScopeIncludeDeferred : app::kBootstrapScopeImmediate;
  size_t messages = 0, cards = 0;
  for (auto _ : state) {
    app::BootstrapState s = bridge->snapshots().loadBootstrapWithOptions(app::kSourceRPC, scope);
    // The counts are kept from the last pass and reported as counters, so a load that came back
    // short can be told from a fast one.
    messages = s.messages.size();
    cards = s.sessions.size();
    benchmark::DoNotOptimize(s);
  }
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["session_cards"] = static_cast<double>(cards);
  bridge->Close();
}
// The arguments pair up as deferred then in_memory, giving all four combinations: {1, 0} is the
// deferred scope with the transcript left to the scripted snapshot.
BENCHMARK(BM_LoadBootstrap)
    ->ArgNames({"deferred", "in_memory"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// The same snapshot encoded as the front end receives it.
void BM_SnapshotToJson(benchmark::State& state) {
  auto bridge = startService();
  if (!bridge->core().runtimeGatewayStartErrorValue().empty()) {
    state.SkipWithError("kyn-core-fake did not start");
    return;
  }
  // Loaded once, outside the loop, so the timing leaves out kyn-core and the load. No record is
  // put in memory here.
  app::BootstrapState s = bridge->snapshots().LoadBootstrap();
  size_t bytes = 0;
  for (auto _ : state) {
    // Each pass pays for both building the Json value from the state and writing it out as text.
    std::string text = Json(s).dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  bridge->Close();
}
BENCHMARK(BM_SnapshotToJson)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kyn
