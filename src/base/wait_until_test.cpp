#include "base/wait_until.h"

#include <gtest/gtest.h>

namespace kyn {
namespace {

TEST(TestTimeScale, TheSettingWinsAndTheLoadDecidesWithoutIt) {
  struct Case {
    const char* setting;
    double loadPerCore;
    double want;
  };
  const Case cases[] = {
      {"3", 0.2, 3},        // a CI's own factor, whatever the load
      {"1", 6, 1},          // set to 1: the load does not stretch it
      {"0.5", 6, 1},        // never shorter than usual
      {"fast", 6, 1},       // not a number
      {nullptr, 4.5, 4.5},  // a loaded machine
      {nullptr, 0.3, 1},    // a quiet one
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(TimeScaleOf(c.setting, c.loadPerCore), c.want)
        << (c.setting ? c.setting : "unset") << " at " << c.loadPerCore;
  }
}

}  // namespace
}  // namespace kyn
