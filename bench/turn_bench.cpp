// Applying a turn's runtime events: events per second applied and saved to a
// fake kyn-core that answers each call in 1 ms, for sessions of 50, 500 and 2,000
// messages, and how long the state lock is held (and readers wait) per event.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "adapter/event.h"
#include "adapter/fake_gateway.h"
#include "app/bridge_service.h"
#include "app/services.h"
#include "base/testing/temp_dir.h"

namespace {

using namespace kyn;
using namespace std::chrono_literals;

// A bridge over the fake gateway, holding one running session whose last message is still
// streaming. Each call of a benchmark makes its own, so no session state carries over between
// message counts.
struct Rig {
  testing::TempDir dir;  // first, so that it goes after the bridge
  std::shared_ptr<adapter::FakeGateway> gateway = std::make_shared<adapter::FakeGateway>();
  std::shared_ptr<app::BridgeService> bridge;

  // The environment is set before the bridge is made, so that a home or config path read from it
  // lies in the temporary directory. Each handler below sleeps for coreLatency; zero skips the
  // sleep.
  explicit Rig(int messages, std::chrono::microseconds coreLatency) {
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("KYN_CONFIG_PATH", (dir / "kyn.json").c_str(), 1);
    // Captured by value and copied into each handler, since the handlers are called after this
    // constructor has returned.
    auto slow = [coreLatency] {
      if (coreLatency.count() > 0) std::this_thread::sleep_for(coreLatency);
    };
    gateway->Handle<adapter::SessionMeta>("CoreSaveSessionMessagesRPC", [slow](const Json&) {
      slow();
      return Result<adapter::SessionMeta>(adapter::SessionMeta{});
    });
    gateway->Handle<void>("CoreSetCurrentSessionRPC", [slow](const Json&) -> Status {
      slow();
      return Ok();
    });
    gateway->Handle<adapter::SessionMeta>("CoreRenameSessionRPC", [slow](const Json&) {
      slow();
      return Result<adapter::SessionMeta>(adapter::SessionMeta{});
    });
    app::BridgeServiceDeps deps;
    // Gives the bridge the fake gateway where a client would be started; the captured shared
    // pointer keeps it alive as long as this function exists.
    deps.starter = [gw = gateway](const Context&, const adapter::StdioClientOptions&) {
      app::BridgeGatewayStart out;
      out.gateway = gw;
      out.close = [] { return Ok(); };
      return out;
    };
    bridge = app::NewBridgeServiceWithOptions("", "", {}, std::move(deps));

    auto s = std::make_shared<app::conv::sessionState>();
    s->ID = "bench";
    s->Title = "bench";
    s->WorkspacePath = dir.path();
    // Even indexes are the user's. With the streaming reply added after the loop, 50 messages make
    // a session of 51.
    for (int i = 0; i < messages; ++i) {
      app::conv::ChatMessage m;
      m.ID = "m" + std::to_string(i);
      m.Role = i % 2 ? "assistant" : "user";
      m.Content = std::string(400, 'x');
      m.State = "completed";
      m.CreatedAt = m.UpdatedAt = "2026-01-01T00:00:00Z";
      s->Messages.push_back(std::move(m));
    }
    // The ID must equal the assistantMessageID in the benchmarks' targets.
    app::conv::ChatMessage reply;
    reply.ID = "reply";
    reply.Role = "assistant";
    reply.State = "streaming";
    s->Messages.push_back(reply);
    s->Running = true;
    // Both entries are set under one write lock, so no reader sees the current ID without its
    // session.
    bridge->state().Write([&](app::StateWriteLock& lk) {
      lk->sessions["bench"] = s;
      lk->currentSessionID = "bench";
    });
  }
  // Close runs while the gateway and the directory still exist; the members then go in reverse
  // order, the directory last.
  ~Rig() {
    bridge->Close();
    bridge.reset();
  }
};

// Events that are saved after they are applied ("turn.started"-like progress).
void BM_EventAppliedAndSaved(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)), 1ms);
  app::conv::conversationEventTarget target{.sessionID = "bench", .assistantMessageID = "reply", .source = "runtime"};
  adapter::Event ev = adapter::newAdapterEvent("tool.executing", "", "", "running step");

  // A reader that keeps asking for the lock, as snapshot loads do.
  std::atomic<bool> stop{false};
  std::atomic<int64_t> waits{0}, waitedNs{0}, maxWaitNs{0};
  std::thread reader([&] {
    while (!stop) {
      auto t0 = std::chrono::steady_clock::now();
      // With an empty body, the time measured is that of getting and releasing the lock.
      rig.bridge->state().Read([](const app::StateReadLock&) {});
      int64_t ns = (std::chrono::steady_clock::now() - t0).count();
      waits++;
      waitedNs += ns;
      int64_t prev = maxWaitNs.load();
      // Raises the maximum: with 500 stored, 800 replaces it and 300 skips the loop. A failed
      // exchange reloads prev, so the test runs again on the current value.
      while (ns > prev && !maxWaitNs.compare_exchange_weak(prev, ns)) {
      }
      std::this_thread::sleep_for(200us);
    }
  });

  int64_t eventNs = 0;
  // The counter is a running total, so its value before the loop is subtracted to leave out the
  // Rig's own write.
  int64_t heldBefore = rig.bridge->state().WriteHeldNanos();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    rig.bridge->conversation().turns().handleConversationStreamEvent(target, ev);
    eventNs += (std::chrono::steady_clock::now() - t0).count();
  }
  int64_t heldNs = rig.bridge->state().WriteHeldNanos() - heldBefore;
  // The reader holds rig and the counters by reference, so it must be joined before they go out of
  // scope; joining first also makes the wait figures final.
  stop = true;
  reader.join();
  // Nanoseconds in total to milliseconds per event: 3,000,000 ns over 2 iterations gives 1.5. The
  // floor of 1 avoids a division by zero.
  auto perEvent = [&](int64_t ns) {
    return benchmark::Counter(static_cast<double>(ns) / 1e6 /
                              static_cast<double>(std::max<int64_t>(1, state.iterations())));
  };
  state.SetItemsProcessed(state.iterations());
  // The state lock held for writing per event, and the whole event with its save.
  state.counters["lock_hold_ms_per_event"] = perEvent(heldNs);
  state.counters["event_ms"] = perEvent(eventNs);
  // Divided by the reader's own lock requests, not by events.
  state.counters["reader_wait_ms_mean"] =
      benchmark::Counter(static_cast<double>(waitedNs) / 1e6 / static_cast<double>(std::max<int64_t>(1, waits)));
  state.counters["reader_wait_ms_max"] = benchmark::Counter(static_cast<double>(maxWaitNs) / 1e6);
}
// The gateway's sleep uses no CPU time, so the iteration count and rates have to follow wall time.
BENCHMARK(BM_EventAppliedAndSaved)->Arg(50)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Item deltas: applied and sent to the front end, not saved.
void BM_ItemDeltaApplied(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)), 1ms);
  app::conv::conversationEventTarget target{.sessionID = "bench", .assistantMessageID = "reply", .source = "runtime"};
  // Starts item "m", which the deltas name, before the lock counter is read, so this event stays
  // out of the figures.
  rig.bridge->conversation().turns().handleConversationStreamEvent(
      target, adapter::newAdapterEvent("turn.item_started", "", "", "",
                                       Json{{"item", {{"id", "m"}, {"kind", "agent_message"}, {"text", ""}}}}));
  adapter::Event delta = adapter::newAdapterEvent("turn.item_delta", "", "", "",
                                                  Json{{"item_id", "m"}, {"delta_type", "text"}, {"delta", "word "}});
  int64_t heldBefore = rig.bridge->state().WriteHeldNanos();
  for (auto _ : state) rig.bridge->conversation().turns().handleConversationStreamEvent(target, delta);
  int64_t heldNs = rig.bridge->state().WriteHeldNanos() - heldBefore;
  state.SetItemsProcessed(state.iterations());
  // In microseconds, unlike the milliseconds above: 50,000 ns over 10 events gives 5.
  state.counters["lock_hold_us_per_event"] = benchmark::Counter(
      static_cast<double>(heldNs) / 1e3 / static_cast<double>(std::max<int64_t>(1, state.iterations())));
}
BENCHMARK(BM_ItemDeltaApplied)->Arg(50)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
