/*
 * Checks the notice list through real state locks and a hand-driven clock: its order, its cap, and
 * the defaults for blank texts.
 */
#include "app/core/app_context.h"

#include <gtest/gtest.h>

namespace kyn::app {
namespace {

TEST(AppContextNotices, NewestFirstAtMostTen) {
  ManualClock clock;
  AppContext ctx("", "", clock);
  auto push = [&](const std::string& title, const std::string& message, const std::string& tone) {
    ctx.state().Write([&](StateWriteLock& lk)
                          KYN_REQUIRES(lk) { ctx.pushNotificationLocked(lk, title, message, tone); });
  };
  auto list = [&] { return ctx.state().Read([](const StateReadLock& lk) { return lk->notifications; }); };
  // Eleven pushes are one over the cap, so t1 falls off and t2 becomes the last.
  for (int i = 1; i <= 11; ++i) {
    push("t" + std::to_string(i), " m ", "warning");
    // Stepping the clock gives each notice its own creation instant, even though the stored text
    // may look the same.
    clock.Advance(std::chrono::nanoseconds(1));
  }
  auto got = list();
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got.front().title, "t11");
  EXPECT_EQ(got.back().title, "t2") << "the eleventh notice pushes out the oldest";
  EXPECT_EQ(got.front().message, "m");
  EXPECT_EQ(got.front().tone, "warning");
  EXPECT_NE(got[0].id, got[1].id);
  EXPECT_TRUE(got[0].id.starts_with("notice-"));

  push("  ", "x", "");
  got = list();
  EXPECT_EQ(got.front().title, "通知");
  EXPECT_EQ(got.front().tone, "info");
}

}  // namespace
}  // namespace kyn::app
