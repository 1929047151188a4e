/*
 * Checks the fallback without a reader and the live answer with one.
 */
#include "app/browser/ui_isolation.h"

#include <gtest/gtest.h>

namespace kyn::app {
namespace {

TEST(UiIsolation, IsNoneUntilTheIsolationAnswers) {
  setUiIsolationReader(nullptr);
  EXPECT_EQ(uiIsolation(), "none");
  std::string state = "none";
  setUiIsolationReader([&] { return state; });
  // Changed after registration, which shows that the reader is called per query.
  state = "opaque-frame";
  EXPECT_EQ(uiIsolation(), "opaque-frame");
  // The reader refers to the local state, so it must be cleared before the test ends.
  setUiIsolationReader(nullptr);
  EXPECT_EQ(uiIsolation(), "none");
}

}  // namespace
}  // namespace kyn::app
