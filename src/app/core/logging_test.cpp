/*
 * Checks the log set-up from end to end: which level and folder are chosen, what the records look
 * like on disk, and what happens when a folder cannot be used. Most tests point the environment or
 * a configuration file at paths of the fixture, open the log, write a few records and read the
 * file back as JSON. Opening the log replaces the process-wide sink and level, so each of these
 * tests opens its own log before it writes. The level and developer-mode checks are tables of
 * environment values instead.
 */
#include "app/core/logging.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "app/core/test_support.h"

namespace kyn::app {
namespace {

using testing::AppEnvTest;
namespace fs = std::filesystem;

class LoggingTest : public AppEnvTest {
 protected:
  // Parses the file line by line. A line that is not JSON fails the test but is left out of the
  // result, so the remaining records can still be compared.
  std::vector<Json> lines(const std::string& file) {
    std::vector<Json> out;
    std::istringstream in(readFile(file));
    for (std::string l; std::getline(in, l);) {
      auto j = ParseJson(l);
      EXPECT_TRUE(j) << "not JSON: " << l;
      if (j) out.push_back(*j);
    }
    return out;
  }
  // Reduces records to their "msg" members; a record without one gives an empty string, so it
  // still shows up in a comparison.
  static std::vector<std::string> messages(const std::vector<Json>& ls) {
    std::vector<std::string> out;
    for (const auto& l : ls) out.push_back(l.value("msg", ""));
    return out;
  }
  // Points the app at a configuration file holding only log_dir. Call it before initLogger, which
  // looks the folder up when it opens the log.
  void configureLogDir(const std::string& dir) {
    setEnv("KYN_CONFIG_PATH", path("kyn.json"));
    writeFile(path("kyn.json"), Json{{"log_dir", dir}}.dump());
  }
};

// Runs without the fixture, so it changes the process environment directly. Each case sets or
// unsets both variables, so no value carries over from the case before, and both are unset at the
// end.
TEST(AppLogLevel, FromEnvironmentWithDebugDefault) {
  struct Case {
    std::optional<std::string> kyn, plain;
    log::Level want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, log::Level::Debug},
      {"  ", "Warning", log::Level::Warn},
      {"info", "error", log::Level::Info},
      {" ERROR ", std::nullopt, log::Level::Error},
      {"warn", std::nullopt, log::Level::Warn},
      {"verbose", "error", log::Level::Debug},  // a set but unknown value is not skipped
      {std::nullopt, "bogus", log::Level::Debug},
      {"DEBUG", "error", log::Level::Debug},
  };
  for (const auto& c : cases) {
    if (c.kyn)
      ::setenv("KYN_LOG_LEVEL", c.kyn->c_str(), 1);
    else
      ::unsetenv("KYN_LOG_LEVEL");
    if (c.plain)
      ::setenv("LOG_LEVEL", c.plain->c_str(), 1);
    else
      ::unsetenv("LOG_LEVEL");
    EXPECT_EQ(logLevel(), c.want) << c.kyn.value_or("<unset>") << " / " << c.plain.value_or("<unset>");
  }
  ::unsetenv("KYN_LOG_LEVEL");
  ::unsetenv("LOG_LEVEL");
}

TEST_F(LoggingTest, WritesJsonLinesIntoTheDefaultFolder) {
  auto file = initLogger();
  ASSERT_TRUE(file) << file.error().Message();
  EXPECT_EQ(*file, home() + "/.local/state/KYN/logs/app/kyn-app.log");

  // With no level configured, the debug record has to reach the file too.
  log::Debug("app.debug_record");
  log::Info("app.start",
            {{"workspace", "/w"}, {"count", 3}, {"ok", true}, {"error", Error("boom").Wrap("start").Message()}});
  auto ls = lines(*file);
  ASSERT_EQ(messages(ls), (std::vector<std::string>{"app.debug_record", "app.start"}));
  const Json& rec = ls[1];
  std::vector<std::string> keys;
  for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
  // Attributes follow the fixed members in call order.
  ASSERT_GE(keys.size(), 7u);
  EXPECT_EQ(keys[0], "time");
  EXPECT_EQ(keys[1], "level");
  // Counted from the end, so further fixed members may stand between "level" and "msg" without
  // breaking the test.
  EXPECT_EQ(std::vector<std::string>(keys.end() - 5, keys.end()),
            (std::vector<std::string>{"msg", "workspace", "count", "ok", "error"}));
  EXPECT_EQ(rec["level"], "INFO");
  EXPECT_TRUE(ParseRFC3339(rec["time"].get<std::string>()));
  EXPECT_EQ(rec["count"], 3);
  EXPECT_EQ(rec["ok"], true);
  EXPECT_EQ(rec["error"], "start: boom");
}

TEST_F(LoggingTest, LevelFromTheEnvironmentFiltersRecords) {
  // The blank KYN_LOG_LEVEL must not hide LOG_LEVEL, and "Warning" has to match whatever its case.
  setEnv("KYN_LOG_LEVEL", " ");
  setEnv("LOG_LEVEL", "Warning");
  auto file = initLoggerIn(path("logs"));
  ASSERT_TRUE(file);
  log::Debug("d");
  log::Info("i");
  log::Warn("w");
  log::Error("e");
  EXPECT_EQ(messages(lines(*file)), (std::vector<std::string>{"w", "e"}));
}

TEST_F(LoggingTest, FallsBackToTheTemporaryFolderWithAWarning) {
  // A regular file in the middle of the path makes creating the folder fail for every user, root
  // included, which permission bits would not.
  writeFile(path("blocker"), "a file where the log folder should be");
  configureLogDir(path("blocker/logs"));
  auto file = initLogger();
  ASSERT_TRUE(file) << file.error().Message();
  EXPECT_EQ(*file, tmp() + "/KYN/logs/app/kyn-app.log");
  log::Info("after");
  auto ls = lines(*file);
  // The warning comes first because it is written as soon as the fallback file is installed, ahead
  // of the caller's own records.
  ASSERT_EQ(messages(ls), (std::vector<std::string>{"logging.fallback_to_temp_dir", "after"}));
  EXPECT_EQ(ls[0]["level"], "WARN");
  EXPECT_EQ(ls[0]["primary_dir"], path("blocker/logs/app"));
  EXPECT_NE(ls[0]["error"].get<std::string>().find("blocker"), std::string::npos);
}

TEST_F(LoggingTest, BothFoldersUnusableReturnsThePrimaryErrorAndKeepsTheSink) {
  writeFile(path("blocker"), "x");
  configureLogDir(path("blocker/logs"));
  // Puts the temporary folder below the same regular file, so the second attempt fails as the
  // first did.
  setEnv("TMPDIR", path("blocker/tmp"));
  auto before = log::CurrentSink();
  auto file = initLogger();
  ASSERT_FALSE(file);
  // The message must name the configured folder, not the temporary one that was tried last.
  EXPECT_NE(file.error().Message().find(path("blocker/logs/app")), std::string::npos) << file.error().Message();
  EXPECT_EQ(log::CurrentSink(), before);
}

// Each file holds just its own record, which shows that the second opening replaced the sink
// instead of adding one.
TEST_F(LoggingTest, ReopeningMovesRecordsToTheNewFolder) {
  auto first = initLoggerIn(path("one"));
  ASSERT_TRUE(first);
  log::Info("to.first");
  auto second = initLoggerIn(path("two"));
  ASSERT_TRUE(second);
  log::Info("to.second");
  EXPECT_EQ(messages(lines(*first)), std::vector<std::string>{"to.first"});
  EXPECT_EQ(messages(lines(*second)), std::vector<std::string>{"to.second"});
}

TEST_F(LoggingTest, InstalledWriterRotatesAtTenMegabytesIntoGzip) {
  auto file = initLoggerIn(path("big"));
  ASSERT_TRUE(file);
  const std::string payload(1'000'000, 'p');
  // Ten records of slightly over 1,000,000 bytes fit into the first file; the eleventh, i = 10,
  // would pass the limit and so starts a new one.
  for (int i = 0; i < 11; ++i) log::Info("bulk", {{"i", i}, {"payload", payload}});
  // Replacing the writer releases the old one, which finishes its compression first.
  ASSERT_TRUE(initLoggerIn(path("other")));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path("big"))) names.push_back(e.path().filename().string());
  // '-' sorts before '.', so the compressed backup comes ahead of the live file.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].starts_with("kyn-app-") && names[0].ends_with(".log.gz")) << names[0];
  EXPECT_EQ(names[1], "kyn-app.log");
  auto live = lines(*file);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]["i"], 10);
}

TEST_F(LoggingTest, DefaultFolderFollowsTheStateHome) {
  EXPECT_EQ(defaultSystemLogDir(), home() + "/.local/state/KYN/logs");
  setEnv("XDG_STATE_HOME", "relative");  // ignored
  EXPECT_EQ(defaultSystemLogDir(), home() + "/.local/state/KYN/logs");
  // From here the state is isolated: the data folder decides and the XDG state folder no longer
  // counts.
  useBuild("beta");
  setEnv("KYN_DESKTOP_DATA_DIR", path("beta-data"));
  EXPECT_EQ(defaultSystemLogDir(), path("beta-data") + "/.kyn/logs");
  configureLogDir("~/custom");
  // log_dir from the configuration wins over the system default, with "~" expanded; the "app"
  // subfolder is added only when the log is opened.
  EXPECT_EQ(DefaultLogDir(), home() + "/custom");
}

// Covers the order of decision: a value that parses wins over the dev server in both directions,
// while a blank or unknown one leaves it to FRONTEND_DEVSERVER_URL, where spaces alone count as
// unset.
TEST_F(LoggingTest, DeveloperStateMode) {
  struct Case {
    std::optional<std::string> state, devServer;
    bool want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false},
      {std::nullopt, "http://localhost:5173", true},
      {std::nullopt, "   ", false},
      {"off", "http://localhost:5173", false},
      {" OFF ", "http://localhost:5173", false},
      {"0", "http://localhost:5173", false},
      {"False", "http://localhost:5173", false},
      {"yes", std::nullopt, true},
      {"TRUE", std::nullopt, true},
      {"t", std::nullopt, true},
      {"maybe", "http://localhost:5173", true},  // undecided: the dev server decides
      {"fAlSe", std::nullopt, false},
      {"  ", std::nullopt, false},
  };
  for (const auto& c : cases) {
    if (c.state)
      setEnv("KYN_WORKSPACE_STATE", *c.state);
    else
      unsetEnv("KYN_WORKSPACE_STATE");
    if (c.devServer)
      setEnv("FRONTEND_DEVSERVER_URL", *c.devServer);
    else
      unsetEnv("FRONTEND_DEVSERVER_URL");
    EXPECT_EQ(UsesWorkspaceState(), c.want) << c.state.value_or("<unset>") << " / " << c.devServer.value_or("<unset>");
  }
  EXPECT_EQ(DevStateDir(), work() + "/.tmp/kyn-dev");
}

}  // namespace
}  // namespace kyn::app
