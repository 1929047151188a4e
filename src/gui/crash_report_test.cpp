#include "gui/crash_report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "app/core/logging.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace kyn::gui {
namespace {

namespace fs = std::filesystem;

// Points the configured log folder at a fresh temporary folder.
class CrashReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = dir_ / "config.json";
    // A log folder inside a state folder that does not exist yet.
    (void)WriteFileAtomic(config_.string(), Json{{"log_dir", (dir_ / "state" / "logs").string()}}.dump());
    ::setenv("KYN_CONFIG_PATH", config_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("KYN_CONFIG_PATH"); }
  kyn::testing::TempDir tmp_;
  fs::path dir_ = tmp_.path(), config_;
};

// Permission bits of a path; -1 when it does not exist.
int modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Every folder the crash file needed was made owner-only.
void expectOwnerOnlyFolders(const fs::path& dir) {
  for (const char* sub : {"state", "state/logs", "state/logs/crashes"}) EXPECT_EQ(modeOf(dir / sub), 0700) << sub;
}

TEST_F(CrashReportTest, WriteLoadAcknowledge) {
  EXPECT_EQ(crashReportPath(), (dir_ / "state" / "logs" / "crashes" / "last_crash.json").string());
  auto none = LoadPendingCrashReport();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(MarkCrashReportAcknowledged());  // nothing to acknowledge

  auto path = WriteCrashReport("boom", "#0 frame");
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(modeOf(*path), 0600);
  expectOwnerOnlyFolders(dir_);

  Json j = Json::parse(*ReadFile(*path));
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "panic", "stack", "build", "acknowledged"}));
  EXPECT_EQ(j["panic"], "boom");
  EXPECT_EQ(j["acknowledged"], false);
  EXPECT_TRUE(j["timestamp"].get<std::string>().ends_with("Z"));

  auto pending = LoadPendingCrashReport();
  ASSERT_TRUE(pending && *pending);
  EXPECT_EQ((*pending)->Path, *path);
  EXPECT_EQ((*pending)->Stack, "#0 frame");

  ASSERT_TRUE(MarkCrashReportAcknowledged());
  auto after = LoadPendingCrashReport();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  auto kept = loadCrashReport();
  ASSERT_TRUE(kept && *kept);
  EXPECT_TRUE((*kept)->Acknowledged);
  EXPECT_EQ((*kept)->Panic, "boom");
}

TEST_F(CrashReportTest, CorruptFileIsAnError) {
  fs::create_directories(fs::path(crashReportPath()).parent_path());
  (void)WriteFileAtomic(crashReportPath(), "{not json");
  EXPECT_FALSE(LoadPendingCrashReport());
  EXPECT_FALSE(MarkCrashReportAcknowledged());
  // Start-up reads the report: one nested a million levels deep (its decoding copies
  // members, recursively) or a FIFO in its place is an error, never a crash or a hang.
  std::string deep = "{\"build\": " + std::string(1000000, '[') + std::string(1000000, ']') + "}";
  (void)WriteFileAtomic(crashReportPath(), deep);
  EXPECT_FALSE(LoadPendingCrashReport());
  fs::remove(crashReportPath());
  ASSERT_EQ(::mkfifo(crashReportPath().c_str(), 0600), 0);
  EXPECT_FALSE(LoadPendingCrashReport());
}

// A child installs the handler and dies; the parent reads what it left behind.
void crashChild(const std::function<void()>& fault) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InstallCrashHandler();
    fault();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(CrashReportTest, FaultsLeaveAValidReport) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string panic;
  };
  const Case cases[] = {
      {"segv", [] { ::raise(SIGSEGV); }, "signal 11 (SEGV)"},
      {"abort", [] { std::abort(); }, "signal 6 (ABRT)"},
      // On a thread of its own, so that the test framework cannot catch it.
      {"exception", [] { std::thread([] { throw std::runtime_error("bad \"quote\"\nline"); }).join(); },
       "bad \"quote\"\nline"},
  };
  // Installing makes no folder: the state folder is set up after it, with its own mode.
  crashChild([] { ::_exit(1); });
  EXPECT_FALSE(fs::exists(dir_ / "state"));
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "state");
    crashChild(c.fault);
    expectOwnerOnlyFolders(dir_);
    EXPECT_EQ(modeOf(crashReportPath()), 0600) << c.name;
    auto r = LoadPendingCrashReport();
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    ASSERT_TRUE(*r) << c.name;
    EXPECT_TRUE((*r)->Panic.starts_with(c.panic)) << c.name << ": " << (*r)->Panic;
    EXPECT_FALSE((*r)->Stack.empty()) << c.name;
    EXPECT_FALSE((*r)->Build.OS.empty()) << c.name;
    EXPECT_LT((Time::NowUTC().Sub((*r)->Timestamp)), std::chrono::minutes(1)) << c.name;
  }
}

TEST_F(CrashReportTest, AReportAfterTheLogFolderChangedLandsWhereTheNextStartLooks) {
  fs::path moved = dir_ / "moved-logs";
  crashChild([&] {
    // What saving the settings does: the new folder goes into the configuration, then the
    // log is opened again.
    (void)WriteFileAtomic(config_.string(), Json{{"log_dir", moved.string()}}.dump());
    (void)app::InitLogger();
    ::raise(SIGSEGV);
  });
  EXPECT_FALSE(fs::exists(dir_ / "state" / "logs" / "crashes"));
  EXPECT_TRUE(fs::exists(moved / "crashes" / "last_crash.json"));
  // The next start reads the configuration as the dying process left it.
  auto r = LoadPendingCrashReport();
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_TRUE(*r);
  EXPECT_TRUE((*r)->Panic.starts_with("signal 11"));
}

}  // namespace
}  // namespace kyn::gui
