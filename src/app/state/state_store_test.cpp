/*
 * Checks when deferred work runs, when a thread counts as holding the state lock, and that readers
 * share it. An environment registered for the whole test program turns each report of a call made
 * under the lock into a test failure. A test that provokes such reports on purpose therefore swaps
 * the handler and has to put the failing one back.
 */
#include "app/state/state_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace kyn::app {
namespace {

// Every test of the application fails when kyn-core is asked with the state lock held.
class StateLockGuardEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    StateStore::SetViolationHandler(
        [](const char* what) { ADD_FAILURE() << what << " called while the state lock is held"; });
  }
  void TearDown() override { StateStore::SetViolationHandler(nullptr); }
};
// Registered during static initialisation, before the tests run; googletest takes ownership of the
// environment and deletes it.
[[maybe_unused]] const auto* const kGuard = ::testing::AddGlobalTestEnvironment(new StateLockGuardEnvironment);

TEST(StateStore, WriteRunsDeferredWorkAfterReleasingTheLock) {
  StateStore store;
  std::vector<std::string> order;
  // Starts true, so the check below also fails if the deferred work never runs.
  bool heldInAfter = true;
  int result = store.Write([&](StateWriteLock& lk) {
    lk->activeWorkspace = "/w";
    lk.After([&] {
      heldInAfter = StateStore::HeldByThisThread();
      // Another writer gets in: the lock is really released.
      store.Write([&](StateWriteLock& inner) { order.push_back("after:" + inner->activeWorkspace.str()); });
    });
    lk.After([&] { order.push_back("second"); });
    order.push_back("body");
    return 7;
  });
  EXPECT_EQ(result, 7);
  EXPECT_FALSE(heldInAfter);
  EXPECT_EQ(order, (std::vector<std::string>{"body", "after:/w", "second"}));
  EXPECT_FALSE(StateStore::HeldByThisThread());
}

TEST(StateStore, HeldOnlyInsideReadOrWrite) {
  StateStore store;
  EXPECT_FALSE(StateStore::HeldByThisThread());
  store.Read([](const StateReadLock&) { EXPECT_TRUE(StateStore::HeldByThisThread()); });
  store.Write([](StateWriteLock&) { EXPECT_TRUE(StateStore::HeldByThisThread()); });
  EXPECT_FALSE(StateStore::HeldByThisThread());
}

TEST(StateStore, ViolationReportedOnlyUnderTheLock) {
  StateStore store;
  std::vector<std::string> seen;
  StateStore::SetViolationHandler([&](const char* what) { seen.emplace_back(what); });
  StateStore::CheckNotHeld("outside");
  store.Read([](const StateReadLock&) { StateStore::CheckNotHeld("read"); });
  store.Write([](StateWriteLock&) { StateStore::CheckNotHeld("write"); });
  // The handler above holds a reference to the local `seen`, so it must be replaced before the
  // test returns; a later report would write to a dead vector.
  StateStore::SetViolationHandler(
      [](const char* what) { ADD_FAILURE() << what << " called while the state lock is held"; });
  EXPECT_EQ(seen, (std::vector<std::string>{"read", "write"}));
}

// The promises keep the first reader inside Read while the second enters. If Read took the lock
// exclusively, this test would hang rather than fail, since `release` is set only after the second
// Read returns.
TEST(StateStore, ReadersShareTheLock) {
  StateStore store;
  std::promise<void> inside;
  std::promise<void> release;
  std::thread reader([&] {
    store.Read([&](const StateReadLock&) {
      inside.set_value();
      release.get_future().wait();
    });
  });
  inside.get_future().wait();
  // A second reader is not held up by the first.
  std::string ws = store.Read([](const StateReadLock& lk) { return lk->activeWorkspace.str() + "ok"; });
  EXPECT_EQ(ws, "ok");
  release.set_value();
  reader.join();
}

}  // namespace
}  // namespace kyn::app
