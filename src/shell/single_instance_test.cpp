/*
 * Plays several launches inside one process: AcquireSingleInstance is called again while the first
 * lock is alive, or after it is gone, in folders under a temporary one. A result shows either a
 * lock or the forwarded flag, and the callback given to Listen collects what the holder received.
 * Where that callback may run on the listener thread, a mutex and a condition variable guard the
 * list. One case needs no lock and checks the URL filter on plain argument lists.
 */
#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "base/mutex.h"
#include "base/testing/temp_dir.h"
#include "base/wait_until.h"

namespace kyn::shell {
namespace {

using kyn::testing::TempDir;

TEST(SingleInstance, SecondLaunchForwardsItsArguments) {
  TempDir tmp;
  std::string dir = tmp.path() + "/lock";
  auto first = AcquireSingleInstance("com.example.app", {{"app"}, "/"}, dir);
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(first->lock);
  EXPECT_FALSE(first->forwarded);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions of a folder the call had to create.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Mutex mu;
  std::condition_variable cv;
  std::vector<SecondLaunch> got;
  ASSERT_TRUE(first->lock->Listen([&](SecondLaunch l) {
    MutexLock lk(mu);
    got.push_back(std::move(l));
    cv.notify_all();
  }));

  // Two launches in a row show that the holder goes on serving after the first; their ids prove
  // the order.
  for (int i = 0; i < 2; ++i) {
    auto second = AcquireSingleInstance("com.example.app",
                                        {{"app", "kynagent://plugin-install?id=" + std::to_string(i)}, "/work"}, dir);
    ASSERT_TRUE(second) << second.error().Message();
    EXPECT_TRUE(second->forwarded);
    EXPECT_FALSE(second->lock);
  }
  MutexLock lk(mu);
  // The wait gives up `mu` while it sleeps, or the callback could never add to `got`; it holds
  // `mu` again for the reads below.
  ASSERT_TRUE(lk.WaitFor(cv, TestLimit(std::chrono::seconds(5)), [&]() KYN_REQUIRES(mu) { return got.size() == 2; }));
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"app", "kynagent://plugin-install?id=0"}));
  EXPECT_EQ(got[1].args[1], "kynagent://plugin-install?id=1");
  EXPECT_EQ(got[0].workingDir, "/work");
}

TEST(SingleInstance, SchemeURLsAreTakenFromTheArguments) {
  struct Case {
    std::vector<std::string> args, kept, urls;
  };
  const std::vector<Case> cases = {
      {{"app", "kynagent://login-done", "--workspace", "/w"}, {"app", "--workspace", "/w"}, {"kynagent://login-done"}},
      {{"app", "KYNAGENT-BETA://plugin-install?id=1", "kynagent:x"},
       {"app"},
       {"KYNAGENT-BETA://plugin-install?id=1", "kynagent:x"}},
      // the program path is never taken; other schemes and lookalikes stay
      {{"kynagent://self", "https://x", "kynagentx://y", "kynagent"},
       {"kynagent://self", "https://x", "kynagentx://y", "kynagent"},
       {}},
      {{}, {}, {}},
  };
  // A copy, since the call edits `args` in place and `cases` is const.
  for (auto c : cases) {
    auto urls = TakeSchemeURLs(c.args, {"kynagent", "kynagent-beta"});
    EXPECT_EQ(c.args, c.kept);
    EXPECT_EQ(urls, c.urls);
  }
}

TEST(SingleInstance, ReleasedLockGoesToTheNextLaunchAndStaleSocketIsReplaced) {
  TempDir tmp;
  std::string dir = tmp.path() + "/lock";
  {
    // The lock lives only to the end of this block, which must free the id for the next launch.
    auto first = AcquireSingleInstance("id", {{"a"}, ""}, dir);
    ASSERT_TRUE(first);
  }
  // A socket file left by a crash must not block the next start.
  auto again = AcquireSingleInstance("id", {{"a"}, ""}, dir);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_TRUE(again->lock);
}

TEST(SingleInstance, RefusesFoldersOthersCanEnter) {
  TempDir tmp;
  std::string dir = tmp.path() + "/open";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // The umask can strip bits from mkdir's mode, so the mode is set again to be exactly 0755.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  auto r = AcquireSingleInstance("id", {{"a"}, ""}, dir);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("open to other users"), std::string::npos);
}

// A launch while the first is still starting (it has the lock, its app is not yet
// running) is taken at once and handed over once the first listens.
TEST(SingleInstance, ALaunchWhileTheFirstIsStartingIsTakenAndHandedOverLater) {
  TempDir tmp;
  std::string dir = tmp.path() + "/lock";
  auto first = AcquireSingleInstance("id", {{"a"}, ""}, dir);
  ASSERT_TRUE(first);
  // Listen comes later on this same thread, so a launch that had to wait for it would never
  // return.
  auto second = AcquireSingleInstance("id", {{"b", "--workspace", "/w"}, "/"}, dir);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_TRUE(second->forwarded);
  std::vector<SecondLaunch> got;
  ASSERT_TRUE(first->lock->Listen([&](SecondLaunch l) { got.push_back(std::move(l)); }));
  // Read without a mutex: Listen hands over earlier launches on this thread before it returns.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"b", "--workspace", "/w"}));
}

// One data folder, one instance, whatever runtime folder each launch has; other data
// folders sharing a runtime folder run side by side.
TEST(SingleInstance, OneInstancePerDataFolder) {
  TempDir tmp;
  std::string home = tmp.path() + "/home/.kyn";
  auto first = AcquireSingleInstance("id", {{"a"}, ""}, tmp.path() + "/run1", home);
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(first->lock);
  Mutex mu;
  std::condition_variable cv;
  std::vector<SecondLaunch> got;
  ASSERT_TRUE(first->lock->Listen([&](SecondLaunch l) {
    MutexLock lk(mu);
    got.push_back(std::move(l));
    cv.notify_all();
  }));

  // `run2` has no socket of the first instance; the lock file in `home` leads to the one in
  // `run1`.
  auto second = AcquireSingleInstance("id", {{"b"}, ""}, tmp.path() + "/run2", home);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_TRUE(second->forwarded);
  {
    MutexLock lk(mu);
    ASSERT_TRUE(lk.WaitFor(cv, TestLimit(std::chrono::seconds(5)), [&]() KYN_REQUIRES(mu) { return got.size() == 1; }));
    EXPECT_EQ(got[0].args, std::vector<std::string>{"b"});
  }

  // Same id and `run1` as the first, which still holds its lock; only the data folder differs.
  auto other = AcquireSingleInstance("id", {{"c"}, ""}, tmp.path() + "/run1", tmp.path() + "/other/.kyn");
  ASSERT_TRUE(other) << other.error().Message();
  EXPECT_TRUE(other->lock);
}

}  // namespace
}  // namespace kyn::shell
