#include "shell/event_batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/utf8.h"

namespace kyn::shell {
namespace {

// The events one call hands the page.
Json Events(const EventBatch::Batch& b) {
  auto parsed = ParseJson(b.json);
  EXPECT_TRUE(parsed && parsed->is_array()) << b.json.substr(0, 120);
  return parsed ? *parsed : Json();
}

TEST(EventBatch, OneBatchPerFrameKeepsOrderAcrossThreads) {
  EventBatch batch(1 << 20);
  EXPECT_FALSE(batch.Take()) << "nothing pending";
  constexpr int kThreads = 4, kEach = 500;
  std::atomic<int> frames{0}, finished{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        if (batch.Add("t:delta", Json{{"t", t}, {"i", i}})) ++frames;
      ++finished;
    });
  // The consumer takes batches while producers still add, as the frame clock does.
  std::vector<int> next(kThreads, 0);
  int seen = 0, takes = 0;
  auto drain = [&] {
    while (auto b = batch.Take()) {
      ++takes;
      Json evs = Events(*b);
      EXPECT_EQ(evs.size(), b->events);
      EXPECT_EQ(b->dropped, 0u);
      for (const auto& ev : evs) {
        EXPECT_EQ(ev["name"], "t:delta");
        int t = ev["data"]["t"], i = ev["data"]["i"];
        EXPECT_EQ(i, next[t]) << "events of one producer arrive in the order sent";
        next[t] = i + 1;
        ++seen;
      }
    }
  };
  while (finished.load() < kThreads) {
    drain();
    std::this_thread::yield();
  }
  for (auto& p : producers) p.join();
  drain();
  EXPECT_EQ(seen, kThreads * kEach);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
  // A frame is asked for only when the batch was idle, so never more often than
  // batches were taken.
  EXPECT_GE(frames.load(), 1);
  EXPECT_LE(frames.load(), takes);
}

TEST(EventBatch, AsksForAFrameOnlyWhenIdle) {
  EventBatch batch(1 << 20);
  EXPECT_TRUE(batch.Add("a", 1));
  EXPECT_FALSE(batch.Add("b", 2));
  EXPECT_FALSE(batch.Add("c", 3));
  auto b = batch.Take();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->events, 3u);
  EXPECT_EQ(Events(*b), Json::parse(R"([{"name":"a","data":1},{"name":"b","data":2},{"name":"c","data":3}])"));
  // Taken but not yet seen empty: the frame clock still runs, so no new frame is asked.
  EXPECT_FALSE(batch.Add("d", 4));
  ASSERT_TRUE(batch.Take());
  EXPECT_FALSE(batch.Take());
  EXPECT_TRUE(batch.Add("e", 5)) << "idle again after an empty take";
}

TEST(EventBatch, MemoryIsBoundedAndTheGapIsReported) {
  constexpr size_t kCap = 4096;
  EventBatch batch(kCap);
  const std::string text(100, 'x');
  for (int i = 0; i < 10000; ++i) {
    batch.Add("t:delta", Json{{"i", i}, {"text", text}});
    ASSERT_LE(batch.PendingBytes(), kCap);
  }
  auto b = batch.Take();
  ASSERT_TRUE(b);
  Json evs = Events(*b);
  ASSERT_GT(b->events, 0u);
  EXPECT_EQ(b->events + b->dropped, 10000u);
  ASSERT_EQ(evs.size(), b->events + 1);
  for (size_t i = 0; i < b->events; ++i) EXPECT_EQ(evs[i]["data"]["i"], i) << "the kept events are the first ones";
  EXPECT_EQ(evs.back(), (Json{{"name", kEventsDroppedEvent}, {"data", {{"count", b->dropped}}}}));
  // After the pages caught up, events flow again, and a small event after a drop
  // does not slip in ahead of the gap.
  EXPECT_FALSE(batch.Add("t:small", 1));
  auto next = batch.Take();
  ASSERT_TRUE(next);
  EXPECT_EQ(Events(*next), Json::parse(R"([{"name":"t:small","data":1}])"));
}

TEST(EventBatch, GapMarkerComesAfterEveryKeptEvent) {
  EventBatch batch(300);
  batch.Add("big", std::string(250, 'b'));
  batch.Add("too big", std::string(250, 'c'));  // dropped
  batch.Add("small", 1);                        // fits, but comes after the gap
  auto b = batch.Take();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->events, 1u);
  EXPECT_EQ(b->dropped, 2u);
  Json evs = Events(*b);
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0]["name"], "big");
  EXPECT_EQ(evs[1], (Json{{"name", kEventsDroppedEvent}, {"data", {{"count", 2}}}}));
}

TEST(EventBatch, AnyTextArrivesAsValidUtf8) {
  EventBatch batch(1 << 16);
  const std::string odd = "a\u2028b</script>\"q\")];alert(1);//\\ \x01";
  batch.Add("x", Json{{"t", odd}});
  batch.Add("y", Json(std::string("ok\xff\xfe")));
  auto b = batch.Take();
  ASSERT_TRUE(b);
  // The page gets the batch as a text, which must be valid UTF-8 to be handed over.
  EXPECT_TRUE(utf8::IsValid(b->json));
  Json evs = Events(*b);
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0]["data"]["t"], odd);
  EXPECT_EQ(evs[1]["data"], "ok\uFFFD\uFFFD") << "bytes that are no text are replaced, not the event lost";
}

}  // namespace
}  // namespace kyn::shell
