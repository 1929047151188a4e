// Saves run without the state lock, one session's saves in the order they were planned.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "app/chat_test_support.h"
#include "app/session/save_queue.h"
#include "base/mutex.h"
#include "base/wait_until.h"

namespace kyn::app {
namespace {

using namespace std::chrono_literals;
using testing::ChatTest;
using testing::RacingRekey;

// A bounded wait so that a regression fails instead of hanging the suite.
template <class T>
bool finishes(std::future<T>& f) {
  return f.wait_for(TestLimit(10s)) == std::future_status::ready;
}

TEST(SaveQueue, PlacesOfOneLineRunInOrderAndGivenUpPlacesAreSkipped) {
  SaveQueue q;
  int line = 0;
  int other = 0;
  auto first = q.Take(&line);
  auto abandoned = q.Take(&line);
  auto third = q.Take(&line);
  auto elsewhere = q.Take(&other);
  EXPECT_EQ(q.Pending(), 4u);

  std::vector<std::string> order;
  Mutex orderMu;
  auto record = [&](const char* name) {
    MutexLock lk(orderMu);
    order.emplace_back(name);
  };
  auto waiter = std::async(std::launch::async, [&] {
    third.Wait();
    record("third");
    third.Release();
  });
  // Another line never waits for this one.
  elsewhere.Wait();
  record("elsewhere");
  elsewhere.Release();
  abandoned.Release();  // given up before its turn
  EXPECT_NE(waiter.wait_for(0ms), std::future_status::ready);
  record("first");
  first.Release();
  ASSERT_TRUE(finishes(waiter));
  EXPECT_EQ(order, (std::vector<std::string>{"elsewhere", "first", "third"}));
  EXPECT_EQ(q.Pending(), 0u);
}

TEST(SaveQueue, DroppedPlaceLetsTheNextGo) {
  SaveQueue q;
  int line = 0;
  std::optional<SaveQueue::Place> first = q.Take(&line);
  auto second = q.Take(&line);
  first.reset();
  second.Wait();  // returns: the dropped place no longer holds the line
  second.Release();
  EXPECT_EQ(q.Pending(), 0u);
}

// Lets a held save go when a test ends early, so a failure never hangs the suite.
// Declared after the futures that wait on it, so it opens before they are destroyed.
struct Gate {
  std::promise<void> promise;
  std::shared_future<void> opened = promise.get_future().share();
  bool open = false;
  void Open() {
    if (!open) promise.set_value();
    open = true;
  }
  ~Gate() { Open(); }
};

class SessionSaves : public ChatTest {};

TEST_F(SessionSaves, ASlowSaveHoldsUpOnlyItsOwnSession) {
  auto s1 = addSession("s1", "/w", {message("u1", "user", "one")});
  auto s2 = addSession("s2", "/w", {message("u2", "user", "two"), message("a2", "assistant", "", "streaming")});

  std::future<Status> first, second;
  Gate gate;
  std::shared_future<void> released = gate.opened;
  Mutex savedMu;
  std::vector<std::pair<std::string, size_t>> saved;  // session, messages, in call order
  gateway->Handle<adapter::SessionMeta>("CoreSaveSessionMessagesRPC",
                                        [&, released](const Json& args) -> Result<adapter::SessionMeta> {
                                          std::string id = args["sessionID"];
                                          {
                                            MutexLock lk(savedMu);
                                            saved.emplace_back(id, args["messages"].size());
                                          }
                                          if (id == "s1") released.wait();
                                          return adapter::SessionMeta{.ID = id};
                                        });
  gateway->ClearCalls();

  // Two saves of s1: the first blocks in kyn-core, the second was planned after it.
  auto plan = [&](const char* text) {
    return bridge->state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      s1->Messages.push_back(message(std::string("m-") + text, "user", text));
      return bridge->sessions().planSessionSaveLocked(lk, s1);
    });
  };
  auto firstPlan = plan("first");
  auto secondPlan = plan("second");
  first = std::async(std::launch::async, [&] { return bridge->sessions().runSessionSave(firstPlan); });
  ASSERT_TRUE(gateway->WaitForCalls("CoreSaveSessionMessagesRPC", 1, 10s));
  second = std::async(std::launch::async, [&] { return bridge->sessions().runSessionSave(secondPlan); });

  // Meanwhile: a read of the current session, a snapshot of another session and an
  // event of another session all complete.
  auto read = std::async(std::launch::async, [&] { return bridge->sessions().currentSessionValue(); });
  ASSERT_TRUE(finishes(read));
  EXPECT_EQ(read.get(), "s1");
  auto snapshot =
      std::async(std::launch::async, [&] { return bridge->snapshots().bootstrapForSessionWithSource("s2", "rpc"); });
  ASSERT_TRUE(finishes(snapshot));
  EXPECT_EQ(snapshot.get().currentSessionId, "s2");
  adapter::Event started;
  started.EventType = "turn.started";
  auto event = std::async(std::launch::async, [&] {
    return bridge->conversation().turns().handleConversationStreamEvent(
        {.sessionID = "s2", .assistantMessageID = "a2", .input = "two", .source = "runtime"}, started);
  });
  ASSERT_TRUE(finishes(event));
  EXPECT_EQ(event.get(), "s2");
  // The second save of s1 waits for the first; kyn-core has not seen it yet.
  EXPECT_NE(second.wait_for(0ms), std::future_status::ready);
  {
    MutexLock lk(savedMu);
    EXPECT_EQ(saved, (std::vector<std::pair<std::string, size_t>>{{"s1", 2}, {"s2", 2}}));
  }

  gate.Open();
  ASSERT_TRUE(finishes(first));
  ASSERT_TRUE(finishes(second));
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  MutexLock lk(savedMu);
  // In order, each with the transcript as it was when planned.
  EXPECT_EQ(saved, (std::vector<std::pair<std::string, size_t>>{{"s1", 2}, {"s2", 2}, {"s1", 3}}));
  EXPECT_TRUE(session("s1").Persisted);
  EXPECT_EQ(bridge->sessions().pendingSessionSaves(), 0u);
}

TEST_F(SessionSaves, ReKeyBySlowSaveIsFollowedByTheNextSave) {
  auto s1 = addSession("s1", "/w", {message("u1", "user", "one")});
  std::future<Status> first, second;
  Gate gate;
  std::shared_future<void> released = gate.opened;
  gateway->Handle<adapter::SessionMeta>("CoreSaveSessionMessagesRPC",
                                        [released](const Json& args) -> Result<adapter::SessionMeta> {
                                          std::string id = args["sessionID"];
                                          if (id == "s1") {
                                            released.wait();
                                            return adapter::SessionMeta{.ID = "k1"};
                                          }
                                          return adapter::SessionMeta{.ID = id};
                                        });
  gateway->ClearCalls();
  auto firstPlan = bridge->state().Write(
      [&](StateWriteLock& lk) KYN_REQUIRES(lk) { return bridge->sessions().planSessionSaveLocked(lk, s1); });
  auto secondPlan = bridge->state().Write(
      [&](StateWriteLock& lk) KYN_REQUIRES(lk) { return bridge->sessions().planSessionSaveLocked(lk, s1); });
  first = std::async(std::launch::async, [&] { return bridge->sessions().runSessionSave(firstPlan); });
  second = std::async(std::launch::async, [&] { return bridge->sessions().runSessionSave(secondPlan); });
  ASSERT_TRUE(gateway->WaitForCalls("CoreSaveSessionMessagesRPC", 1, 10s));
  gate.Open();
  ASSERT_TRUE(finishes(first));
  ASSERT_TRUE(finishes(second));
  // The second save goes out under the id the first one's answer gave.
  auto saves = gateway->CallsOf("CoreSaveSessionMessagesRPC");
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0].Args["sessionID"], "s1");
  EXPECT_EQ(saves[1].Args["sessionID"], "k1");
  EXPECT_TRUE(hasSession("k1"));
  EXPECT_FALSE(hasSession("s1"));
}

TEST_F(SessionSaves, ASaveWritesTheTranscriptAsPlannedWhileItIsEdited) {
  auto s1 = addSession("s1", "/w", {message("u1", "user", "one"), message("a1", "assistant", "v", "streaming")});
  Gate gate;
  std::shared_future<void> released = gate.opened;
  Mutex savedMu;
  std::vector<std::string> lastContents;  // of each save, in call order
  gateway->Handle<adapter::SessionMeta>("CoreSaveSessionMessagesRPC",
                                        [&, released](const Json& args) -> Result<adapter::SessionMeta> {
                                          {
                                            MutexLock lk(savedMu);
                                            lastContents.push_back(args["messages"].back()["Content"]);
                                          }
                                          released.wait();
                                          return adapter::SessionMeta{.ID = "s1"};
                                        });
  auto plan = [&] {
    return bridge->state().Write([&](StateWriteLock& lk)
                                     KYN_REQUIRES(lk) { return bridge->sessions().planSessionSaveLocked(lk, s1); });
  };
  auto firstPlan = plan();
  auto first = std::async(std::launch::async, [&] { return bridge->sessions().runSessionSave(firstPlan); });
  // The reply streams on while the save is under way.
  auto edits = std::async(std::launch::async, [&] {
    for (int i = 0; i < 200; ++i) bridge->state().Write([&](StateWriteLock&) { s1->Messages.back().Content += "+"; });
  });
  ASSERT_TRUE(finishes(edits));
  auto secondPlan = plan();
  // Only the edited message is copied for the second plan.
  ASSERT_EQ(secondPlan->messages.size(), 2u);
  EXPECT_EQ(secondPlan->messages[0].get(), firstPlan->messages[0].get());
  EXPECT_NE(secondPlan->messages[1].get(), firstPlan->messages[1].get());
  EXPECT_EQ(firstPlan->messages[1]->Content, "v");
  auto second = std::async(std::launch::async, [&] { return bridge->sessions().runSessionSave(secondPlan); });
  gate.Open();
  ASSERT_TRUE(finishes(first));
  ASSERT_TRUE(finishes(second));
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  MutexLock lk(savedMu);
  EXPECT_EQ(lastContents, (std::vector<std::string>{"v", "v" + std::string(200, '+')}));
}

class RecordReads : public ChatTest {};

TEST_F(RecordReads, ANewSessionsIdIsReadUnderTheLock) {
  gateway->Answer<adapter::SessionMeta>("CoreCreateSessionRPC", adapter::SessionMeta{.ID = "c1"});
  RacingRekey rekey(bridge->state(), bridge->sessions(), "c1", "c2");
  std::atomic<bool> rekeyed{false};
  gateway->Handle<void>("CoreRememberWorkspaceRPC", [&](const Json&) -> Status {
    if (!rekeyed.exchange(true)) {
      EXPECT_TRUE(rekey.Go());
    }
    return Ok();
  });
  auto created = bridge->sessions().createWorkspaceSession("/w", "T", "silent");
  ASSERT_TRUE(created && *created);
  ASSERT_TRUE(rekeyed.load());
  EXPECT_TRUE(hasSession("c2"));
  EXPECT_FALSE(hasSession("c1"));
  // Made current under the id it had when it was made.
  auto calls = gateway->CallsOf("CoreSetCurrentSessionRPC");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().Args["sessionID"], "c1");
}

TEST_F(RecordReads, PrunedSessionsAreDeletedByTheIdAndWorkspaceReadUnderTheLock) {
  addSession("cur", "/w");
  addSession("e1", "/w");
  RacingRekey rekey(bridge->state(), bridge->sessions(), "e1", "e2");
  gateway->Handle<void>("CoreDeleteSessionRPC", [&](const Json&) -> Status {
    EXPECT_TRUE(rekey.Go());
    return Ok();
  });
  bridge->state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) { bridge->sessions().pruneEmptySessionsLocked(lk); });
  auto calls = gateway->CallsOf("CoreDeleteSessionRPC");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Args["sessionID"], "e1");
  EXPECT_EQ(calls[0].Args["workspace"], "/w");
  // The record is gone under whichever id it has now.
  EXPECT_FALSE(hasSession("e1"));
  EXPECT_FALSE(hasSession("e2"));
  EXPECT_TRUE(hasSession("cur"));
}

}  // namespace
}  // namespace kyn::app
