/*
 * Checks the logger through its public functions, with a sink that keeps lines in memory in place
 * of standard error. The fixture swaps the process-wide sink and puts the level back afterwards,
 * so tests don't affect each other. The environment test needs no sink and calls LevelFromEnv
 * directly, because the logger's own level reads the variables only once.
 */
#include "base/log.h"
#include "base/mutex.h"

#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace kyn::log {
namespace {

class Capture : public Sink {
 public:
  void Write(std::string_view line) override {
    MutexLock lk(mu);
    // Copies the text, since the view points into a string that Write frees on return.
    lines.emplace_back(line);
  }
  Mutex mu;
  std::vector<std::string> lines;
};

struct LogFixture : ::testing::Test {
  std::shared_ptr<Capture> cap = std::make_shared<Capture>();
  // Read while the fixture is constructed, before a test body can call SetLevel.
  Level saved = CurrentLevel();
  void SetUp() override { SetSink(cap); }
  void TearDown() override {
    SetSink(nullptr);
    SetLevel(saved);
  }
};

TEST_F(LogFixture, WritesOneJsonLineWithKeyAndAttributes) {
  SetLevel(Level::Info);
  Info("bridge.turn_watchdog_tripped", {{"session", "s-1"}, {"idle_ms", 5}});
  // Must be an ASSERT: with no line captured, the access to lines[0] below would be out of range.
  ASSERT_EQ(cap->lines.size(), 1u);
  const std::string& line = cap->lines[0];
  ASSERT_EQ(line.back(), '\n');
  auto j = ParseJson(line).value();
  EXPECT_EQ(j["level"], "INFO");
  EXPECT_EQ(j["msg"], "bridge.turn_watchdog_tripped");
  EXPECT_EQ(j["session"], "s-1");
  EXPECT_EQ(j["idle_ms"], 5);
  EXPECT_TRUE(ParseRFC3339(j["time"].get<std::string>()));
  EXPECT_EQ(j["source"]["file"].get<std::string>().find("log_test.cpp") != std::string::npos, true);
  EXPECT_GT(j["source"]["line"].get<int>(), 0);
  // Members come in a fixed order: time, level, source, msg, then attributes.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "source", "msg", "session", "idle_ms"}));
}

TEST_F(LogFixture, LevelFiltersAndAttributesCannotForgeReservedKeys) {
  SetLevel(Level::Warn);
  // Info is 1 and the threshold is 2, so this record never reaches the sink and the count below
  // stays at 1.
  Info("dropped");
  Warn("kept", {{"level", "DEBUG"}, {"msg", "forged"}});
  ASSERT_EQ(cap->lines.size(), 1u);
  auto j = ParseJson(cap->lines[0]).value();
  EXPECT_EQ(j["level"], "WARN");
  EXPECT_EQ(j["msg"], "kept");
}

TEST(LogLevel, FromEnvironmentWithFallbacks) {
  struct Case {
    const char* kyn;
    const char* plain;
    Level want;
  };
  // nullptr means the variable is unset. The "WARN" row shows that case is ignored and that
  // KYN_LOG_LEVEL wins over LOG_LEVEL.
  const Case cases[] = {{"debug", nullptr, Level::Debug},
                        {nullptr, "error", Level::Error},
                        {"WARN", "debug", Level::Warn},
                        {"bogus", "error", Level::Error},
                        {nullptr, nullptr, Level::Info}};
  for (auto c : cases) {
    c.kyn ? setenv("KYN_LOG_LEVEL", c.kyn, 1) : unsetenv("KYN_LOG_LEVEL");
    c.plain ? setenv("LOG_LEVEL", c.plain, 1) : unsetenv("LOG_LEVEL");
    EXPECT_EQ(LevelFromEnv(), c.want) << (c.kyn ? c.kyn : "-") << "/" << (c.plain ? c.plain : "-");
  }
  unsetenv("KYN_LOG_LEVEL");
  unsetenv("LOG_LEVEL");
}

}  // namespace
}  // namespace kyn::log
