// A workspace under a write flood: 1,000 file events a second for 10 seconds, half in
// its .kyn folder (state files) and half beside its sources. Reports the kyn-core calls
// the file synchroniser made, the shell updates it emitted, and the CPU time of the
// application's threads (the writer's own time left out). kyn-core is the in-process
// fake gateway, so a call costs what it costs the application, not kyn-core.
//   file_sync_bench [seconds] [events per second]

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "adapter/fake_gateway.h"
#include "app/bridge_service.h"
#include "app/services.h"
#include "base/log.h"
#include "base/testing/temp_dir.h"

namespace kyn {
namespace {

double cpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int run(int seconds, int perSecond) {
  testing::TempDir scratch;
  const std::string& root = scratch.path();
  std::string ws = root + "/ws";
  std::filesystem::create_directories(ws + "/.kyn");
  std::filesystem::create_directories(root + "/home");
  ::setenv("HOME", (root + "/home").c_str(), 1);
  log::SetLevel(log::Level::Error);

  auto gateway = std::make_shared<adapter::FakeGateway>();
  adapter::RuntimeSnapshot snapshot;
  snapshot.ForegroundWorkspace = ws;
  snapshot.Workspaces = {{ws, "ws", true, true, 0, ""}};
  gateway->Answer("CoreRuntimeSnapshotRPC", snapshot);

  app::BridgeServiceDeps deps;
  deps.starter = [gateway](const Context&, const adapter::StdioClientOptions&) {
    app::BridgeGatewayStart start;
    start.gateway = gateway;
    start.close = [] { return Ok(); };
    return start;
  };
  auto bridge = app::NewBridgeServiceWithOptions("", ws, {}, std::move(deps));
  std::atomic<int> shellUpdates{0};
  bridge->events().setEmitEventHook([&](const std::string& name, const Json&) {
    if (name == app::kEventShellUpdated) ++shellUpdates;
  });
  bridge->Attach(nullptr);
  std::this_thread::sleep_for(std::chrono::seconds(4));  // past the start-up snapshots

  size_t callsBefore = gateway->Calls().size();
  int updatesBefore = shellUpdates.load();
  double processBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  double writerCpu = 0;
  std::thread writer([&] {
    double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    auto next = std::chrono::steady_clock::now();
    const auto gap = std::chrono::microseconds(1'000'000 / perSecond);
    for (int i = 0; i < seconds * perSecond; ++i) {
      std::string path =
          i % 2 ? ws + "/.kyn/state-" + std::to_string(i % 8) + ".json" : ws + "/src-" + std::to_string(i % 8);
      std::ofstream(path) << i;
      next += gap;
      std::this_thread::sleep_until(next);
    }
    writerCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
  });
  writer.join();
  size_t floodCalls = gateway->Calls().size() - callsBefore;
  int floodUpdates = shellUpdates.load() - updatesBefore;
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the last quiet window and its snapshot
  double appCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore - writerCpu;
  size_t calls = gateway->Calls().size() - callsBefore;
  int updates = shellUpdates.load() - updatesBefore;
  bridge->Close();

  std::printf("file events written: %d over %d s (%d/s, half in .kyn)\n", seconds * perSecond, seconds, perSecond);
  std::printf("kyn-core calls: %zu during the flood, %zu with the update after it\n", floodCalls, calls);
  std::printf("shell updates: %d during the flood, %d with the one after it\n", floodUpdates, updates);
  std::printf("application CPU: %.3f s (%.1f%% of one core); writer thread %.3f s\n", appCpu,
              100.0 * appCpu / (seconds + 1), writerCpu);
  return 0;
}

}  // namespace
}  // namespace kyn

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  int perSecond = argc > 2 ? std::atoi(argv[2]) : 1000;
  return kyn::run(seconds > 0 ? seconds : 10, perSecond > 0 ? perSecond : 1000);
}
