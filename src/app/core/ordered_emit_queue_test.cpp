/*
 * Checks delivery order, a throwing emitter, flush called from within a delivery, and draining on
 * destruction. Emitters run on the queue's worker, so results are read only after flush or the
 * destructor has waited for it.
 */
#include "app/core/ordered_emit_queue.h"
#include "base/mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace kyn::app {
namespace {

TEST(OrderedEmitQueue, DeliversInOrderAndSurvivesAThrowingEmitter) {
  Mutex mu;
  std::vector<int> got;
  auto record = [&](const std::string&, const Json& p) {
    MutexLock lk(mu);
    got.push_back(p.get<int>());
  };
  orderedEmitQueue q;
  q.push(record, "e", 1);
  q.push({}, "e", 99);  // no emitter: nothing queued
  // The exception is caught and logged by the worker, which then goes on to deliver 3.
  q.push([](const std::string&, const Json&) { throw std::runtime_error("desktop gone"); }, "e", 2);
  q.push(record, "e", 3);
  q.flush();
  EXPECT_EQ(got, (std::vector<int>{1, 3}));
  EXPECT_EQ(q.pending(), 0u);
}

TEST(OrderedEmitQueue, FlushInsideADeliveryDoesNotDeadlock) {
  orderedEmitQueue q;
  int flushed = 0;
  q.push(
      [&](const std::string&, const Json&) {
        // Runs on the worker, where waiting for idle would mean waiting for this very delivery to
        // end.
        q.flush();
        ++flushed;
      },
      "e", 0);
  q.flush();
  EXPECT_EQ(flushed, 1);
}

TEST(OrderedEmitQueue, DestructionDeliversWhatIsQueued) {
  std::vector<int> got;
  {
    orderedEmitQueue q;
    for (int i = 0; i < 50; ++i)
      q.push([&](const std::string&, const Json& p) { got.push_back(p.get<int>()); }, "e", i);
  }
  // The destructor has joined the worker by now, so got needs no mutex.
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i);
}

}  // namespace
}  // namespace kyn::app
