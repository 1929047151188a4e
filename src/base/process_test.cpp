/*
 * Runs real children (sh, bash, sleep) through Process and judges them by what shows from outside:
 * bytes on pipes and terminals, exit statuses, and whether a pid still exists. Where a test
 * depends on how far the child has got, the child prints a word first and the test acts only after
 * reading it. Helpers collect that output, either to the end of the stream or up to an awaited
 * word. Sleeping children would run far longer than the tests wait, so an early end shows that a
 * signal reached them.
 */
#include "base/process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <csignal>
#include <filesystem>
#include <thread>

#include "base/env.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "base/wait_until.h"

namespace kyn {
namespace {

using namespace std::chrono_literals;

// A read error and end of file both end the loop. End of file comes only when every copy of the
// write end is closed, so this blocks until the child and whatever inherited its stream are done
// with it.
std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    auto n = ReadSome(fd, buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

TEST(Process, PipesArgvEnvAndCwd) {
  ProcessOptions o;
  // The "sh" after the script becomes $0, which makes "arg with space" $1. Its spaces survive
  // because argv is passed on as separate strings.
  o.argv = {"sh", "-c", "read line; echo \"$line|$KYN_X|$(pwd)|$1\"", "sh", "arg with space"};
  o.env = std::vector<std::string>{"KYN_X=42", "PATH=/usr/bin:/bin"};
  o.cwd = "/tmp";
  o.stdinSetup = StdioSetup::Pipe();
  o.stdoutSetup = StdioSetup::Pipe();
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_TRUE(WriteAll((*p)->StdinFd(), "hello\n"));
  (*p)->CloseStdin();
  EXPECT_EQ(readAll((*p)->StdoutFd()), "hello|42|/tmp|arg with space\n");
  EXPECT_TRUE((*p)->Wait().Success());
}

// A variable the program sets for its own libraries is not passed on: children get
// the user's value, or none when the user had none.
TEST(Process, ChildrenInheritTheValuesTheProgramStartedWith) {
  ::setenv("KYN_OWN_SET", "user's", 1);
  ::unsetenv("KYN_OWN_UNSET");
  env::SetForThisProcess("KYN_OWN_SET", "mine");
  env::SetForThisProcess("KYN_OWN_UNSET", "mine");
  // The second call finds "mine" already in place. Children must still get "user's", so it must
  // not be taken for the value the program started with.
  env::SetForThisProcess("KYN_OWN_SET", "mine again");
  EXPECT_EQ(env::GetOr("KYN_OWN_SET"), "mine again");
  EXPECT_EQ(env::GetOr("KYN_OWN_UNSET"), "mine");

  ProcessOptions o;
  // Without a colon, ${X-unset} falls back only when X is absent. A variable passed on as empty
  // would print nothing and fail the comparison.
  o.argv = {"sh", "-c", "echo \"$KYN_OWN_SET|${KYN_OWN_UNSET-unset}\""};
  o.stdoutSetup = StdioSetup::Pipe();
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(readAll((*p)->StdoutFd()), "user's|unset\n");
  EXPECT_TRUE((*p)->Wait().Success());
}

TEST(Process, ExitCodesAndMissingProgram) {
  ProcessOptions o;
  o.argv = {"sh", "-c", "exit 3"};
  auto p = Process::Start(o);
  ASSERT_TRUE(p);
  auto st = (*p)->Wait();
  EXPECT_EQ(st.code, 3);
  EXPECT_EQ(st.Describe(), "exit status 3");

  o.argv = {"/nonexistent/kyn-binary"};
  auto missing = Process::Start(o);
  // A program that cannot be run is an error of Start itself, not an exit code to be collected by
  // Wait.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code(), "not_found");

  o.argv = {"sh"};
  o.cwd = "/nonexistent-dir";
  auto badCwd = Process::Start(o);
  ASSERT_FALSE(badCwd);
  EXPECT_NE(badCwd.error().Message().find("No such file"), std::string::npos);
}

TEST(Process, ChildIgnoringSigtermIsKilledAfterGrace) {
  ProcessOptions o;
  // An ignored signal stays ignored across exec, so each sleep ignores SIGTERM too. The sleeps are
  // short so that one left behind by the killed shell soon ends.
  o.argv = {"sh", "-c", "trap '' TERM; echo ready; while true; do sleep 0.05; done"};
  o.stdoutSetup = StdioSetup::Pipe();
  auto p = Process::Start(o);
  ASSERT_TRUE(p);
  char buf[8];
  ASSERT_TRUE(ReadSome((*p)->StdoutFd(), buf, sizeof buf));  // trap installed
  auto start = std::chrono::steady_clock::now();
  ExitStatus st = (*p)->Terminate(200ms);
  EXPECT_EQ(st.signal, SIGKILL);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
  EXPECT_TRUE((*p)->Exited());
  EXPECT_EQ(::kill((*p)->Pid(), 0), -1);  // reaped: the pid is gone
}

TEST(Process, WaitForTimesOutWhileRunningAndDestructorKills) {
  ProcessOptions o;
  o.argv = {"sleep", "30"};
  auto p = Process::Start(o);
  ASSERT_TRUE(p);
  pid_t pid = (*p)->Pid();
  EXPECT_FALSE((*p)->WaitFor(20ms));
  p->reset();
  // Signal 0 only probes for the pid. It would succeed on a zombie, so -1 shows that the
  // destructor reaped the child as well as killing it.
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(Process, StdoutToFile) {
  testing::TempDir tmp;
  std::string path = tmp / "out";
  ProcessOptions o;
  o.argv = {"sh", "-c", "echo to-file; echo err >&2"};
  o.stdoutSetup = StdioSetup::File(path);
  // Each stream opens the file in append mode, so "err" lands after "to-file" instead of
  // overwriting it from offset 0.
  o.stderrSetup = StdioSetup::File(path);
  auto p = Process::Start(o);
  ASSERT_TRUE(p);
  (*p)->Wait();
  EXPECT_EQ(*ReadFile(path), "to-file\nerr\n");
}

// The kernel sends the parent-death signal when the thread that forked the child ends, not when
// the whole process does. With dieWithParent on by default, a fork made on this short-lived thread
// would kill the child; the pause gives such a kill time to show.
TEST(Process, ChildOutlivesTheThreadThatStartedIt) {
  std::unique_ptr<Process> proc;
  std::thread([&] {
    ProcessOptions o;
    o.argv = {"sleep", "30"};
    auto p = Process::Start(o);
    ASSERT_TRUE(p);
    proc = std::move(*p);
  }).join();
  // ASSERT_TRUE inside the lambda returns only from the lambda, so the test body checks again
  // before using the pointer.
  ASSERT_TRUE(proc);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(proc->Exited());
  proc->Kill();
  EXPECT_EQ(proc->Wait().signal, SIGKILL);
}

TEST(ProcessDeathTest, ExitEndsTheForkingThreadAndChildrenThatDieWithUs) {
  // This style runs the binary afresh for the death test instead of going on from a bare fork,
  // which would copy only the calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Made before the thread that forks children, so destroyed after it at exit:
        // by then the child must have died with that thread.
        static struct Watch {
          std::unique_ptr<Process> child;
          ~Watch() {
            bool died = child && child->WaitFor(TestLimit(10s)).has_value();
            child.reset();
            // Ending the process inside the destructor replaces the 1 given to std::exit: 0 when
            // the child died, 3 when it did not. An exit code of 2 means it never started.
            std::_Exit(died ? 0 : 3);
          }
        } watch;
        auto p = Process::Start({.argv = {"sleep", "30"}});
        if (!p) std::_Exit(2);
        watch.child = std::move(*p);
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Reads the terminal until `want` has appeared (or 5 s have passed); all that was read.
std::string readUntil(int fd, std::string_view want) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + 5s;
  while (out.find(want) == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // Polling in steps of 100 ms lets the loop look at its deadline even when the child prints
    // nothing.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    auto n = ReadSome(fd, buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

TEST(Process, PtyIsTheChildsTerminalWithTheGivenSizeUntilResized) {
  ProcessOptions o;
  // stty prints rows before columns, so 120 columns by 32 rows reads "32 120". The read holds the
  // shell until the resize is done, so the second stty sees the new size.
  o.argv = {"sh", "-c", "stty size; [ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo all-tty; read go; stty size"};
  o.stdoutSetup = StdioSetup::Pipe();  // ignored: the terminal takes every stream
  o.pty = PtySize{.columns = 120, .rows = 32};
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().Message();
  Process& proc = **p;
  ASSERT_GE(proc.PtyFd(), 0);
  EXPECT_EQ(proc.StdoutFd(), -1);
  std::string first = readUntil(proc.PtyFd(), "all-tty");
  EXPECT_NE(first.find("32 120"), std::string::npos) << first;
  EXPECT_NE(first.find("all-tty"), std::string::npos) << first;

  ASSERT_TRUE(proc.ResizePty({.columns = 100, .rows = 40}));
  ASSERT_TRUE(WriteAll(proc.PtyFd(), "go\n"));
  std::string second = readUntil(proc.PtyFd(), "40 100");
  EXPECT_NE(second.find("40 100"), std::string::npos) << second;
  EXPECT_TRUE(proc.Wait().Success());
}

TEST(Process, ClosingThePtyHangsUpTheChild) {
  ProcessOptions o;
  o.argv = {"sh", "-c", "echo ready; sleep 30"};
  o.pty = PtySize{};
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_NE(readUntil((*p)->PtyFd(), "ready").find("ready"), std::string::npos);
  ASSERT_TRUE((*p)->ClosePty());
  EXPECT_EQ((*p)->PtyFd(), -1);
  auto st = (*p)->WaitFor(TestLimit(5s));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGHUP);
  EXPECT_FALSE((*p)->ResizePty({}));
}

// Running and not a zombie waiting for its parent.
bool running(pid_t pid) {
  // The line reads like "812 (sleep) S ...". The name may itself hold spaces or parentheses, so
  // the last ')' is sought, here at index 10, and the state is two further on, at 12.
  auto text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return false;
  auto close = text->rfind(')');
  return close != std::string::npos && close + 2 < text->size() && (*text)[close + 2] != 'Z';
}

TEST(Process, SignallingTheSessionReachesJobsInOtherGroups) {
  ProcessOptions o;
  // With job control the background job gets a process group of its own.
  o.argv = {"bash", "-c", "set -m; sleep 300 & echo \"bg=$!.\"; wait"};
  o.pty = PtySize{};
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().Message();
  Process& proc = **p;
  // The dot ends the number, so a read that stops halfway through the pid is not taken for the
  // whole.
  std::string out = readUntil(proc.PtyFd(), ".");
  auto at = out.find("bg=");
  ASSERT_NE(at, std::string::npos) << out;
  pid_t job = static_cast<pid_t>(std::stol(out.substr(at + 3)));
  ASSERT_TRUE(running(job));
  EXPECT_NE(::getpgid(job), proc.Pid());
  EXPECT_TRUE(proc.SessionAlive());

  // The two are bash and its sleep; wait is a shell builtin and adds no process.
  EXPECT_EQ(proc.SignalSession(SIGKILL), 2);
  EXPECT_EQ(proc.Wait().signal, SIGKILL);
  // The job is bash's child, not ours, so it cannot be waited for and its end is polled.
  ASSERT_TRUE(WaitUntil([&] { return !running(job); }));
  EXPECT_FALSE(proc.SessionAlive());
  // Until the Process goes its number stays taken, so no later session can be hit.
  EXPECT_TRUE(PathExists("/proc/" + std::to_string(proc.Pid()) + "/stat"));
  EXPECT_EQ(proc.SignalSession(SIGKILL), 0);
  // Copied first, because proc refers to the object that reset destroys.
  pid_t pid = proc.Pid();
  p->reset();
  EXPECT_TRUE(WaitUntil([&] { return !PathExists("/proc/" + std::to_string(pid) + "/stat"); }));
}

TEST(Process, LookPath) {
  EXPECT_FALSE(LookPath("sh").empty());
  EXPECT_TRUE(LookPath("kyn-definitely-not-a-program").empty());
  EXPECT_TRUE(LookPath("/etc/passwd").empty());  // not executable
}

}  // namespace
}  // namespace kyn
