#include "executil/start_detached.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "base/wait_until.h"

namespace kyn::executil {
namespace {

using namespace std::chrono_literals;

size_t threadCount() {
  auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

class StartDetachedTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  std::string dir = tmp.path();
};

TEST_F(StartDetachedTest, StartErrorsAreReturned) {
  struct Case {
    const char* name;
    ProcessOptions command;
    const char* mentions;
  } cases[] = {
      {"missing program", {.argv = {"/nonexistent/kyn-no-such-program"}}, "/nonexistent/kyn-no-such-program"},
      // Fails in the program's own process, after the middle one has gone.
      {"missing folder", {.argv = {"/bin/true"}, .cwd = "/nonexistent/kyn-folder"}, "No such file or directory"},
      {"pipe", {.argv = {"/bin/true"}, .stdoutSetup = StdioSetup::Pipe()}, "pipes"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = StartDetached(c.command);
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().Message().find(c.mentions), std::string::npos) << st.error().Message();
    // Nothing is left to reap.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST_F(StartDetachedTest, TheProgramIsNotOurChildAndNoThreadWatchesIt) {
  std::string fifo = dir + "/go";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing, so the program's read blocks until the test writes (and
  // ends when the test process does).
  UniqueFd gate(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(gate);
  size_t threads = threadCount();
  ASSERT_TRUE(StartDetached({.argv = {"/bin/sh", "-c", "read line < go; echo \"$line\" > out"}, .cwd = dir}));
  EXPECT_EQ(threadCount(), threads);
  // The middle child was reaped, and the running program belongs to init, not to us.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(WriteAll(gate.Get(), "released\n"));
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(dir + "/out").value_or("") == "released\n"; }))
      << ReadFile(dir + "/out").value_or("");
}

TEST_F(StartDetachedTest, ReturnsWithoutWaitingAndKeepsCallerSettings) {
  std::string fifo = dir + "/go";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  UniqueFd gate(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(gate);
  // The program waits for the gate, which opens only after StartDetached returned: had
  // it waited for the program, it would never return.
  ASSERT_TRUE(StartDetached({.argv = {"/bin/sh", "-c", "read line < go; echo \"$KYN_X\" > out"},
                             .env = std::vector<std::string>{"KYN_X=hello", "PATH=/usr/bin:/bin"},
                             .cwd = dir})
                  .has_value());
  ASSERT_TRUE(WriteAll(gate.Get(), "go\n"));
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(dir + "/out").value_or("") == "hello\n"; }))
      << ReadFile(dir + "/out").value_or("");
}

}  // namespace
}  // namespace kyn::executil
