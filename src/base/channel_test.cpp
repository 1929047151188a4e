/*
 * Exercises a bounded queue from one thread and from several: refusal when full, delivery of
 * queued values around closing, and waits ended by a context. Threads are joined before the counts
 * or sums they affect are checked.
 */
#include "base/channel.h"

#include <gtest/gtest.h>
#include <thread>

namespace kyn {
namespace {

using namespace std::chrono_literals;

TEST(Channel, FullChannelRefusesTrySendWithoutBlocking) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_TRUE(ch.TrySend(2));
  EXPECT_FALSE(ch.TrySend(3));  // a TrySend that blocked would hang here: nothing receives
  EXPECT_EQ(*ch.Recv(), 1);
  EXPECT_TRUE(ch.TrySend(3));
  EXPECT_EQ(*ch.Recv(), 2);
  EXPECT_EQ(*ch.Recv(), 3);
}

TEST(Channel, CloseWakesBlockedReceiversAfterDraining) {
  Channel<int> ch(4);
  ASSERT_TRUE(ch.TrySend(7));
  std::vector<std::thread> receivers;
  std::atomic<int> closedSeen{0}, values{0};
  for (int i = 0; i < 3; ++i)
    receivers.emplace_back([&] {
      // Three receivers compete for one value. Recv looks at the queue before the closed flag, so
      // one gets 7 and two get ChannelClosed.
      auto r = ch.Recv();
      if (r)
        ++values;
      else if (errors::Is(r.error(), ChannelClosed))
        ++closedSeen;
    });
  // Receivers that come late see the same; the pause only makes blocked ones likely.
  std::this_thread::sleep_for(20ms);
  ch.Close();
  for (auto& t : receivers) t.join();
  EXPECT_EQ(values, 1);
  EXPECT_EQ(closedSeen, 2);
  EXPECT_FALSE(ch.TrySend(1));
  EXPECT_FALSE(ch.Send(1));
}

TEST(Channel, RecvEndsWithContext) {
  Channel<int> ch(1);
  Context ctx = Context::Background().WithTimeout(30ms);
  auto r = ch.Recv(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), DeadlineExceeded));
  // Given no context, RecvFor ends the wait by its own timeout.
  auto r2 = ch.RecvFor(10ms);
  ASSERT_FALSE(r2);
  EXPECT_TRUE(errors::Is(r2.error(), DeadlineExceeded));
}

TEST(Channel, BlockedSendProceedsWhenRoomAppearsOrFailsOnCancel) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.TrySend(1));
  std::thread sender([&] { EXPECT_TRUE(ch.Send(2)); });
  // As above: the outcome is the same if the sender has not blocked yet.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(*ch.Recv(), 1);
  sender.join();
  EXPECT_EQ(*ch.Recv(), 2);

  ASSERT_TRUE(ch.TrySend(3));
  Context ctx = Context::Background().WithCancel();
  std::thread blocked([&] {
    auto s = ch.Send(4, ctx);
    ASSERT_FALSE(s);
    EXPECT_TRUE(errors::Is(s.error(), Canceled));
  });
  std::this_thread::sleep_for(10ms);
  // Wakes the sender through the callback Send registered with OnDone; nothing receives here, so
  // it would otherwise wait on.
  ctx.Cancel();
  blocked.join();
  // Only the 3 remains: a failed Send queues nothing.
  EXPECT_EQ(ch.Size(), 1u);
}

TEST(Channel, ManyProducersOneConsumerLoseNothing) {
  Channel<int> ch(8);
  constexpr int kPer = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&] {
      for (int i = 0; i < kPer; ++i) ASSERT_TRUE(ch.Send(1));
    });
  long sum = 0;
  // Must come before the joins, because producers block once 8 values are queued. A lost value
  // would show as a Recv that never returns.
  for (int i = 0; i < 4 * kPer; ++i) sum += *ch.Recv();
  for (auto& t : producers) t.join();
  EXPECT_EQ(sum, 4 * kPer);
}

}  // namespace
}  // namespace kyn
