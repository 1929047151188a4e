/*
 * Checks that changes on disk come out of the state watch loop as changed paths and queue
 * triggers. The fixture runs the loop on its own thread, whose callbacks copy what they are told
 * into fields guarded by mu, and the tests poll those fields with WaitUntil. A test calls start
 * first, which returns after the first reconcile, and only then changes files. Nothing reads the
 * queue unless a test drains it or runs a debouncer on it.
 */
#include "app/sync/file_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/core/test_support.h"
#include "base/mutex.h"
#include "base/wait_until.h"

namespace kyn::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The watch loop over real inotify in a temporary workspace, with the real clock.
class FileWatchTest : public testing::AppEnvTest {
 protected:
  // Both folders must exist before start, since the first reconcile can only watch what is there.
  // Writing the file this early keeps its creation from raising an event.
  void SetUp() override {
    AppEnvTest::SetUp();
    ws = work() + "/proj";
    fs::create_directories(ws + "/.kyn");
    write(ws + "/.kyn/existing", "x");
    queue = newShellSyncQueue();
  }
  // With nothing due the loop waits without a time limit, so the stop must come before the join.
  // The thread uses this fixture's fields and must be gone before they are.
  void TearDown() override {
    stop.Cancel();
    if (worker.joinable()) worker.join();
    AppEnvTest::TearDown();
  }

  void start(std::vector<std::string> dirs) {
    StateFileWatchDeps deps;
    deps.clock = &Clock::Real();
    deps.stop = stop;
    deps.directories = [this, dirs] {
      MutexLock lk(mu);
      ++reconciles;
      return dirs;
    };
    deps.storage = [] { return GUIStoragePaths{}; };
    deps.stateFileChanged = [this](const std::string& p) {
      MutexLock lk(mu);
      changed.push_back(p);
    };
    deps.reconciled = [this](const std::vector<std::string>& w) {
      MutexLock lk(mu);
      watched = w;
      ++reconcilesDone;
    };
    worker = std::thread([this, deps] { runStateFileWatch(queue, deps); });
    // Asked for folders is not yet watching them: wait for the watches themselves.
    ASSERT_TRUE(WaitUntil([&] {
      MutexLock lk(mu);
      return reconcilesDone > 0;
    }));
  }
  static void write(const std::string& p, const std::string& text) { std::ofstream(p) << text; }
  bool isWatched(const std::string& dir) {
    MutexLock lk(mu);
    return std::find(watched.begin(), watched.end(), dir) != watched.end();
  }
  std::vector<std::string> changedPaths() {
    MutexLock lk(mu);
    return changed;
  }
  size_t triggers() {
    size_t n = 0;
    while (auto t = queue->TryRecv()) {
      EXPECT_EQ(t->source, kSourceFilesystem);
      ++n;
    }
    return n;
  }

  std::string ws;
  ShellSyncQueue queue;
  Context stop = Context::Background().WithCancel();
  std::thread worker;
  Mutex mu;
  int reconciles = 0;
  int reconcilesDone = 0;
  std::vector<std::string> changed;
  std::vector<std::string> watched;
};

TEST_F(FileWatchTest, AWriteToAStateFileGivesOneBatch) {
  start({ws, ws + "/.kyn"});
  // The debouncer runs on the real clock too: its emissions are what the page gets.
  Mutex emu;
  std::vector<std::string> emitted;
  ShellSyncDebouncerDeps d;
  d.clock = &Clock::Real();
  d.stop = stop;
  d.emit = [&](const std::string&, const std::string& source) {
    MutexLock lk(emu);
    emitted.push_back(source);
  };
  std::thread debouncer([&] { runShellSyncDebouncer(queue, d); });

  write(ws + "/.kyn.json", R"({"a":1})");
  write(ws + "/.kyn/settings.json", "{}");
  ASSERT_TRUE(WaitUntil([&] {
    MutexLock lk(emu);
    return !emitted.empty();
  }));
  // Two quiet windows, 400 ms, give a second update time to show up before the list is compared.
  std::this_thread::sleep_for(2 * kShellSyncQuiet);
  {
    MutexLock lk(emu);
    EXPECT_EQ(emitted, std::vector<std::string>{kSourceFilesystem});
  }
  auto paths = changedPaths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), ws + "/.kyn.json"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), ws + "/.kyn/settings.json"), paths.end());
  // The debouncer ends on the stop and must be joined here, because its emit writes to the locals
  // emu and emitted.
  stop.Cancel();
  debouncer.join();
}

TEST_F(FileWatchTest, AttributeChangesAndOtherFilesGiveNothing) {
  start({ws, ws + "/.kyn"});
  ASSERT_EQ(::chmod((ws + "/.kyn/existing").c_str(), 0600), 0);
  write(ws + "/notes.txt", "not state");
  write(ws + "/.kyn/marker", "m");
  ASSERT_TRUE(WaitUntil([&] { return !changedPaths().empty(); }));
  // Events come in order: had the chmod or the other file counted, they would be first.
  for (const auto& p : changedPaths()) EXPECT_EQ(p, ws + "/.kyn/marker");
  // The batch is offered once the events read together are through.
  size_t seen = 0;
  // Each poll drains the queue, so the counts are summed; a trigger taken by one poll is gone for
  // the next.
  EXPECT_TRUE(WaitUntil([&] { return (seen += triggers()) >= 1; }));
}

TEST_F(FileWatchTest, NewFoldersAreWatchedAfterReconcileAndDeletedOnesDropped) {
  // The sessions folder is missing at first, so it is asked for but not watched. Its creation is
  // an event in .kyn, which makes a reconcile due, and that reconcile adds the watch.
  start({ws, ws + "/.kyn", ws + "/.kyn/sessions"});
  EXPECT_FALSE(isWatched(ws + "/.kyn/sessions"));
  fs::create_directories(ws + "/.kyn/sessions");
  ASSERT_TRUE(WaitUntil([&] { return isWatched(ws + "/.kyn/sessions"); }));
  write(ws + "/.kyn/sessions/1.json", "{}");
  ASSERT_TRUE(WaitUntil([&] {
    auto p = changedPaths();
    return std::find(p.begin(), p.end(), ws + "/.kyn/sessions/1.json") != p.end();
  }));

  fs::remove_all(ws + "/.kyn/sessions");
  ASSERT_TRUE(WaitUntil([&] { return !isWatched(ws + "/.kyn/sessions"); }));
  EXPECT_TRUE(isWatched(ws + "/.kyn"));
}

TEST_F(FileWatchTest, ABurstOfWritesReconcilesAtMostOncePerQuietWindow) {
  start({ws, ws + "/.kyn", ws + "/late"});
  auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 500; ++i) write(ws + "/f" + std::to_string(i % 10), std::to_string(i));
  // The last change of the burst still gets its reconcile.
  fs::create_directories(ws + "/late");
  ASSERT_TRUE(WaitUntil([&] { return isWatched(ws + "/late"); }));
  auto elapsed = std::chrono::steady_clock::now() - began;
  MutexLock lk(mu);
  // The 2 covers the reconcile made by start and one right at the beginning of the burst; later
  // ones are at least 200 ms apart. For 450 ms the bound is 2 + 450 / 200 = 4, as the division
  // drops the remainder.
  EXPECT_LE(reconciles, 2 + elapsed / kShellSyncQuiet) << "reconciles in " << elapsed / 1ms << " ms";
}

}  // namespace
}  // namespace kyn::app
