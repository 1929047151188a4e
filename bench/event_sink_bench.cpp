// Fan-out throughput of the runtime event sink: one event offered to 10 subscribers; and
// deltas folding into the queue of a reader that has fallen behind.
// Queues are drained inline every 64 events so that nothing is dropped; the drain is
// part of the measured cost, as a reader's would be.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "adapter/event_sink.h"
#include "base/log.h"

namespace kyn::adapter {
namespace {

constexpr int kSubscribers = 10;
constexpr int64_t kBuffer = 64;

const char* kEnvelope =
    R"({"version":"v1","event_id":"e-1","event_type":"turn.item_delta","session_id":"s-1","turn_id":"t-1",)"
    R"("timestamp":"2026-01-02T03:04:05.123Z","source":"core","payload":{"delta":"Hello, world. ","item_id":"i-7"}})";

struct Fixture {
  Fixture() {
    log::SetLevel(log::Level::Error);
    for (int i = 0; i < kSubscribers; ++i) {
      // Half filter by session, as turn streams do; half take everything, as the global one does.
      runtimeJSONRPCEventFilter f;
      if (i % 2) f.SessionID = "s-1";
      subs.push_back(sink->Subscribe(Context::Background(), f, kBuffer));
    }
  }
  ~Fixture() {
    for (auto& s : subs) s.Cancel();
  }
  void drain() {
    for (auto& s : subs)
      while (s.Events->TryRecv()) {
      }
  }
  std::shared_ptr<runtimeJSONRPCEventSink> sink = newRuntimeJSONRPCEventSink();
  std::vector<runtimeJSONRPCEventSubscription> subs;
};

void BM_PublishFanOut10(benchmark::State& state) {
  Fixture fx;
  Event ev = protocolEnvelopeToEvent(*DecodeEnvelope(std::string_view(kEnvelope)));
  const Context ctx = Context::Background();
  int64_t n = 0;
  for (auto _ : state) {
    (void)fx.sink->publish(ctx, ev);
    if (++n % kBuffer == 0) fx.drain();
  }
  state.SetItemsProcessed(n);
  state.counters["deliveries/s"] = benchmark::Counter(double(n) * kSubscribers, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PublishFanOut10);

// The reader's whole path: decode the envelope, convert it, fan it out.
void BM_NotifyFanOut10(benchmark::State& state) {
  Fixture fx;
  const Context ctx = Context::Background();
  int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fx.sink->Notify(ctx, "event", kEnvelope));
    if (++n % kBuffer == 0) fx.drain();
  }
  state.SetItemsProcessed(n);
  state.counters["deliveries/s"] = benchmark::Counter(double(n) * kSubscribers, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NotifyFanOut10);

// A turn's reader that has fallen behind: its queue is full, so every further delta folds
// into the last one queued. The cost per delta should not grow with the text held back.
void BM_FoldIntoABacklog(benchmark::State& state) {
  log::SetLevel(log::Level::Error);
  const int64_t deltas = state.range(0);
  Event ev = protocolEnvelopeToEvent(*DecodeEnvelope(std::string_view(kEnvelope)));
  const Context ctx = Context::Background();
  for (auto _ : state) {
    auto sink = newRuntimeJSONRPCEventSink();
    runtimeJSONRPCEventFilter f;
    f.SessionID = "s-1";
    f.TurnID = "t-1";
    auto sub = sink->Subscribe(ctx, f, kBuffer);
    for (int64_t i = 0; i < deltas; ++i) (void)sink->publish(ctx, ev);
    state.PauseTiming();
    sub.Cancel();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * deltas);
}
BENCHMARK(BM_FoldIntoABacklog)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kyn::adapter
