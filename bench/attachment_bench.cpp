// Preparing a message's attachments: a 50 MiB image from outside the workspace is
// copied into it. The copy must not hold the state lock: a reader that keeps asking
// for it, as snapshot loads do, must not wait on the copy.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "adapter/fake_gateway.h"
#include "app/attachments/attachment_service.h"
#include "app/bridge_service.h"
#include "app/services.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace kyn {
namespace {

using namespace std::chrono_literals;

// The service is built once outside the timed loop, while a second thread keeps taking the read
// lock and records its longest wait. Both lock figures are reported beside the copy speed.
void BM_PrepareLargeImage(benchmark::State& state) {
  testing::TempDir scratch;
  const std::string& dir = scratch.path();
  ::setenv("HOME", dir.c_str(), 1);
  std::filesystem::create_directories(dir + "/ws");
  // Zero bytes fill the file up to the limit itself. The 8-byte signature then overwrites the
  // first 8 bytes, so the size stays the same.
  std::string image(static_cast<size_t>(attachments::kTurnImageLimitBytes), '\0');
  std::string png("\x89PNG\r\n\x1a\n", 8);
  image.replace(0, png.size(), png);
  (void)WriteFileAtomic(dir + "/big.png", image, 0644);

  auto gateway = std::make_shared<adapter::FakeGateway>();
  app::BridgeServiceDeps deps;
  // The starter hands back the in-process gateway, so no child process is launched.
  deps.starter = [gateway](const Context&, const adapter::StdioClientOptions&) {
    app::BridgeGatewayStart out;
    out.gateway = gateway;
    out.close = [] { return Ok(); };
    return out;
  };
  auto bridge = app::NewBridgeServiceWithOptions("", "", {}, std::move(deps));

  std::atomic<bool> stop{false};
  std::atomic<int64_t> maxWaitNs{0};
  std::thread reader([&] {
    while (!stop) {
      auto t0 = std::chrono::steady_clock::now();
      // The callback is empty, so the measured time is that of getting and releasing the lock.
      bridge->state().Read([](const app::StateReadLock&) {});
      int64_t ns = (std::chrono::steady_clock::now() - t0).count();
      int64_t prev = maxWaitNs.load();
      // A failed exchange reloads prev, so the loop ends once ns is stored or is no longer the
      // larger. With prev 500, a wait of 900 is stored and one of 300 is ignored.
      while (ns > prev && !maxWaitNs.compare_exchange_weak(prev, ns)) {
      }
      std::this_thread::sleep_for(100us);
    }
  });

  // Write time spent while the service was being built is subtracted later.
  int64_t heldBefore = bridge->state().WriteHeldNanos();
  for (auto _ : state) {
    auto r = bridge->attachments().PrepareForSession({dir + "/big.png"}, dir + "/ws");
    if (!r) state.SkipWithError(r.error().Message().c_str());
    state.PauseTiming();
    // Deleted off the clock, so the next pass starts without this folder.
    std::filesystem::remove_all(dir + "/ws/.kyn");
    state.ResumeTiming();
  }
  int64_t heldNs = bridge->state().WriteHeldNanos() - heldBefore;
  // Must be set before the join, or the reader would loop forever. The reader uses the bridge, so
  // it has to end before the bridge is closed and reset.
  stop = true;
  reader.join();
  state.SetBytesProcessed(state.iterations() * attachments::kTurnImageLimitBytes);
  // For example, 20,000,000 ns held over 10 passes gives 2 ms per prepare.
  state.counters["lock_hold_ms_per_prepare"] = benchmark::Counter(
      static_cast<double>(heldNs) / 1e6 / static_cast<double>(std::max<int64_t>(1, state.iterations())));
  state.counters["reader_wait_ms_max"] = benchmark::Counter(static_cast<double>(maxWaitNs) / 1e6);
  bridge->Close();
  bridge.reset();
}
BENCHMARK(BM_PrepareLargeImage)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace kyn
