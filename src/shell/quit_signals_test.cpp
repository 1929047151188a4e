/*
 * Checks the watch with real signals: a child shell signals this very process, and the record read
 * back must name that shell and, as its parent, this process. A second test checks that an earlier
 * signal disposition survives a watch.
 */
#include "shell/quit_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/process.h"
#include "base/wait_until.h"

namespace kyn::shell {
namespace {

// The sender stays alive (it waits on its stdin) so that its command line can be read, as a
// test script that sends a signal does.
std::unique_ptr<Process> sendFromShell(int sig) {
  ProcessOptions opts;
  // kill is built into the shell, so the signal carries the shell's own pid, the one that
  // sender->Pid() is compared with.
  opts.argv = {"/bin/sh", "-c", "kill -" + std::to_string(sig) + " " + std::to_string(::getpid()) + "; read line"};
  opts.stdinSetup = StdioSetup::Pipe();
  auto p = Process::Start(opts);
  EXPECT_TRUE(p) << p.error().Message();
  return p ? std::move(*p) : nullptr;
}

TEST(QuitSignalWatch, NamesTheSenderOfEachQuitSignal) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    // The watch ends with each round of the loop; the next Install would fail otherwise.
    auto watch = QuitSignalWatch::Install();
    ASSERT_TRUE(watch) << watch.error().Message();
    auto sender = sendFromShell(sig);
    ASSERT_TRUE(sender);
    pollfd pfd{(*watch)->Fd(), POLLIN, 0};
    int ready;
    do {  // the signal itself interrupts the poll
      ready = ::poll(&pfd, 1, static_cast<int>(TestLimit(std::chrono::seconds(10)).count()));
    } while (ready < 0 && errno == EINTR);
    ASSERT_EQ(ready, 1);
    auto got = (*watch)->Take();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->signal, sig);
    EXPECT_EQ(got->senderPid, sender->Pid());
    EXPECT_EQ(got->senderUid, ::getuid());
    EXPECT_NE(got->sender.find("kill -" + std::to_string(sig)), std::string::npos) << got->sender;
    EXPECT_EQ(got->senderParentPid, ::getpid());
    EXPECT_FALSE(got->senderParent.empty());
    EXPECT_FALSE((*watch)->Take());  // one signal, one record
    // End of input finishes the shell's read, so that Wait can return.
    sender->CloseStdin();
    sender->Wait();
  }
}

TEST(QuitSignalWatch, PutsBackTheHandlersThereWere) {
  struct sigaction mine {
  }, old{};
  // SIG_IGN differs from both the default and the watch's handler, so finding it again proves the
  // restore.
  mine.sa_handler = SIG_IGN;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(::sigaction(SIGHUP, &mine, &old), 0);
  {
    auto watch = QuitSignalWatch::Install();
    ASSERT_TRUE(watch);
    EXPECT_FALSE(QuitSignalWatch::Install()) << "a second watch would steal the first one's signals";
  }
  // One call puts the test runner's handler back and reads what the watch left behind.
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGHUP, &old, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace kyn::shell
