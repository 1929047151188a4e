/*
 * Checks the duration format, the token's cause rules, the idle timer and the record table. The
 * timer runs on a manual clock, so its 35 minutes pass at once, while the deadline test waits on a
 * real one-millisecond timeout. The table test builds its session by hand and needs no service.
 */
#include "app/chat/turn_watchdog.h"

#include <gtest/gtest.h>

#include "app/conversation/conversation_timeline.h"
#include "base/wait_until.h"

namespace kyn::app {
namespace {

TEST(TurnWatchdog, CompactDurations) {
  using namespace std::chrono;
  // The whole minutes and hours check that lower zero fields are kept, "3s" that no leading ones
  // appear, and "1.5s" that trailing zeros of the fraction are cut.
  struct Case {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {minutes(35), "35m0s"},       {hours(1), "1h0m0s"},
      {seconds(3), "3s"},           {milliseconds(1500), "1.5s"},
      {milliseconds(250), "250ms"}, {microseconds(5), "5µs"},
      {nanoseconds(0), "0s"},       {minutes(61) + seconds(2), "1h1m2s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatCompactDuration(c.d), c.want) << c.d.count();
}

TEST(TurnWatchdog, TokenKeepsTheFirstCause) {
  turnToken live(Context::Background());
  EXPECT_FALSE(live.Cause());
  // A live token has no cause, which is read as the stream having closed by itself.
  EXPECT_EQ(classifyTurnEnd(live), turnEndCause::streamClosed);

  turnToken tripped(Context::Background());
  tripped.CancelWithCause(turnWatchdogCause());
  tripped.Cancel();  // the exit action's plain cancel must not hide the trip
  EXPECT_TRUE(tripped.Done());
  EXPECT_EQ(classifyTurnEnd(tripped), turnEndCause::watchdog);

  Context parent = Context::Background().WithCancel();
  turnToken stopped(parent);
  parent.Cancel();  // the user's stop ends the caller's token
  // The token is already done through its parent, so this cause is dropped and the context's own
  // error decides. The late watchdog must not turn a user's stop into a failure.
  stopped.CancelWithCause(turnWatchdogCause());
  EXPECT_EQ(classifyTurnEnd(stopped), turnEndCause::cancelled);
}

TEST(TurnWatchdog, DeadlineOfTheCallerIsATimeout) {
  Context parent = Context::Background().WithTimeout(std::chrono::milliseconds(1));
  turnToken runner(parent);
  // Must hold before classifying, since a token that is still live would come out as streamClosed.
  // The five seconds only bound a failing run.
  ASSERT_TRUE(runner.ctx().WaitFor(TestLimit(std::chrono::seconds(5))));
  // Nobody called CancelWithCause here, so the deadline error reaches the token from its parent's
  // context.
  EXPECT_EQ(classifyTurnEnd(runner), turnEndCause::deadline);
}

TEST(TurnWatchdog, TimerFiresOnlyAfterAFullQuietPeriod) {
  ManualClock clock;
  turnWatchdogTimer timer(clock, std::chrono::minutes(35), Context::Background());
  clock.Advance(std::chrono::minutes(34));
  EXPECT_FALSE(timer.expired().Done());
  timer.reset();  // an event 34 minutes in
  // 68 minutes have passed in total but only 34 since the reset, so the timer must stay quiet; the
  // next minute completes the 35.
  clock.Advance(std::chrono::minutes(34));
  EXPECT_FALSE(timer.expired().Done());
  clock.Advance(std::chrono::minutes(1));
  EXPECT_TRUE(timer.expired().Done());
  timer.reset();  // a firing not taken is dropped
  // reset() put a fresh tick in place of the fired one, so expired() has to be read again; a copy
  // taken earlier would stay done.
  EXPECT_FALSE(timer.expired().Done());
  timer.stop();
  // Counts the timers left on the clock, so it would also catch one that an earlier reset() had
  // left armed.
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(TurnWatchdog, CauseTable) {
  conv::sessionState s;
  conv::ChatMessage m;
  m.ID = "a1";
  m.Role = "assistant";
  s.Messages.push_back(m);
  // This one event supplies both the timeline detail of the watchdog row and the last step named
  // in the deadline text.
  conv::appendRuntimeEventLocked(&s, "a1", "tool", "读取文件", "", "completed");

  auto watchdog = turnEndRecordFor(turnEndCause::watchdog, &s, "a1");
  EXPECT_TRUE(watchdog.needsAttention);
  EXPECT_EQ(watchdog.timelineTitle, "会话无响应");
  EXPECT_EQ(watchdog.timelineDetail, "读取文件");
  EXPECT_EQ(watchdog.statusText, "会话无响应，请重试");
  EXPECT_EQ(watchdog.notice, "会话无响应，已强制结束");

  auto cancelled = turnEndRecordFor(turnEndCause::cancelled, &s, "a1");
  EXPECT_FALSE(cancelled.needsAttention);
  EXPECT_EQ(cancelled.timelineType, "lifecycle");
  EXPECT_EQ(cancelled.statusLevel, "warning");
  EXPECT_TRUE(cancelled.notice.empty());

  auto deadline = turnEndRecordFor(turnEndCause::deadline, &s, "a1");
  EXPECT_EQ(deadline.statusText, "请求超时\n最近一步：读取文件");
  EXPECT_EQ(deadline.notice, "请求超时");

  auto closed = turnEndRecordFor(turnEndCause::streamClosed, &s, "a1");
  EXPECT_EQ(closed.timelineTitle, "流式响应异常结束");
  // Compared with the helper's own result, so this pins where the text comes from and not its
  // wording.
  EXPECT_EQ(closed.statusText, conv::runtimeClosedStreamMessage(&s, "a1"));
  EXPECT_EQ(closed.notice, "流式响应异常结束");

  conv::sessionState empty;
  // `m` was copied into the first session before the event was added, so this message has no step
  // and the second line of the text is left out.
  empty.Messages.push_back(m);
  EXPECT_EQ(turnTimeoutText(&empty, "a1"), "请求超时");
}

}  // namespace
}  // namespace kyn::app
