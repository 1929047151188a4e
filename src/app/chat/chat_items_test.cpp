// Chat items and prompts on a live BridgeService: item deltas, approval and
// question cards, their settlement, and the queued conversation deltas.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "adapter/records_review.h"
#include "app/bridge_service_test_support.h"
#include "app/conversation/conversation_items.h"
#include "app/core/path_text.h"
#include "base/mutex.h"

namespace kyn::app::testing {
namespace {

using conv::ChatMessage;
using conv::promptState;
using conv::ThreadItem;

// Every test starts from one running session whose second message is a streaming placeholder, the
// reply that the handlers write into. The fixture borrows that session by raw pointer while the
// map's shared_ptr owns it, so a test that clears the map must not touch session or reply()
// afterwards.
class ChatItemsTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    startSucceeds();
    make();
    // The hook can run on a thread other than the test's, so the recorded payloads sit behind
    // their own mutex. Other event names are dropped here; tests that care about them install a
    // hook of their own.
    bridge->events().setEmitEventHook([this](const std::string& name, const Json& payload) {
      MutexLock lk(eventsMu);
      if (name == kEventConversationDelta) deltas.push_back(payload);
    });
    auto s = std::make_shared<conv::sessionState>();
    s->ID = "s1";
    s->Title = "Session";
    s->WorkspacePath = "/work/ws";
    s->Running = true;
    s->Messages = {
        {.ID = "user-1", .Role = "user", .Content = "hi", .State = "completed"},
        {.ID = "assistant-1", .Role = "assistant", .Content = "思考中", .State = "streaming", .IsPlaceholder = true}};
    // The session is complete before it enters the map, so nobody who takes the state lock can see
    // it half filled.
    bridge->state().Write([&](StateWriteLock& lk) {
      lk->sessions["s1"] = s;
      session = s.get();
    });
  }

  // Index 1 relies on the two messages set up above. The reference points into the vector, so it
  // is fetched afresh rather than kept across code that might add messages.
  ChatMessage& reply() { return session->Messages[1]; }

  // Runs `fn` under the state lock as the dispatcher would.
  template <class F>
  auto locked(F&& fn) {
    // Whatever fn returns is handed back by value, which is how the settlement tests get their
    // pair of flags out of the locked section.
    return bridge->state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) { return fn.operator()(lk); });
  }

  // The context keeps a pointer to ev, so the event must outlive it; that is why the tests hold
  // events in named variables. The pending review is looked up here, before the handler runs, so
  // building a context can itself cause a gateway call.
  conv::conversationEventContext context(const adapter::Event& ev) {
    return {.session = session,
            .target = {.sessionID = "s1", .assistantMessageID = "assistant-1", .input = "do it", .source = "runtime"},
            .eventType = ev.EventType,
            .message = ev.Message,
            .event = &ev,
            .review = bridge->conversation().approvals().pendingReviewForEvent(ev)};
  }

  // Flushing first matters: emitting only queues a delta, and a copy taken before the queue drains
  // could miss the last ones. The flush runs without eventsMu, because the hook needs that mutex
  // to record each payload.
  std::vector<Json> delivered() {
    bridge->events().flushConversationDeltas();
    MutexLock lk(eventsMu);
    return deltas;
  }

  Mutex eventsMu;
  std::vector<Json> deltas KYN_GUARDED_BY(eventsMu);
  // Not owned; the same object as sessions["s1"], so changes made by the handlers show up here
  // directly.
  conv::sessionState* session = nullptr;
};

// The last two arguments are the request id and the message, in that order. Tests leave them out
// to exercise the handlers' fallbacks.
adapter::Event event(std::string type, Json payload, std::string requestID = "", std::string message = "") {
  adapter::Event e;
  e.EventType = std::move(type);
  e.Payload = std::move(payload);
  e.RequestID = std::move(requestID);
  e.Message = std::move(message);
  return e;
}

// Streams one item from start to completion and checks both what is sent and what is stored.
// Events that change nothing, or name an unknown item, must send nothing.
TEST_F(ChatItemsTest, ItemEventsBecomeDeltasInOrder) {
  struct Step {
    adapter::Event ev;
    std::optional<Json> want;  // the delta sent, or none
  };
  // The first three steps each send a delta: the start with empty text, then " Hi " and "\n\n"
  // with their whitespace untouched. The last four send none: an empty delta, an item id the reply
  // does not hold, an item that is no object, and a plan delta.
  std::vector<Step> steps = {
      {event("turn.item_started", {{"item", {{"id", "a"}, {"kind", "agent_message"}}}}),
       Json{{"sessionId", "s1"},
            {"messageId", "assistant-1"},
            {"itemId", "a"},
            {"kind", "agent_message"},
            {"deltaType", ""},
            {"delta", ""},
            {"status", "streaming"}}},
      {event("turn.item_delta", {{"item_id", "a"}, {"delta_type", "text"}, {"delta", " Hi "}}),
       Json{{"sessionId", "s1"},
            {"messageId", "assistant-1"},
            {"itemId", "a"},
            {"kind", "agent_message"},
            {"deltaType", "text"},
            {"delta", " Hi "},
            {"status", "streaming"}}},
      {event("turn.item_delta", {{"item_id", "a"}, {"delta", "\n\n"}}), Json{{"sessionId", "s1"},
                                                                             {"messageId", "assistant-1"},
                                                                             {"itemId", "a"},
                                                                             {"kind", "agent_message"},
                                                                             {"deltaType", ""},
                                                                             {"delta", "\n\n"},
                                                                             {"status", "streaming"}}},
      {event("turn.item_delta", {{"item_id", "a"}, {"delta", ""}}), std::nullopt},
      {event("turn.item_delta", {{"item_id", "zz"}, {"delta", "x"}}), std::nullopt},
      {event("turn.item_started", {{"item", "not an object"}}), std::nullopt},
      {event("turn.plan_delta", {{"item_id", "a"}, {"delta", "x"}}), std::nullopt},
  };
  std::vector<Json> want;
  for (const auto& s : steps) {
    // The event is applied before it is emitted, under one lock. A delta payload carries no kind,
    // so the "agent_message" expected in the sent delta can only come from the item the start
    // event stored in the reply.
    locked([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      const auto& type = s.ev.EventType;
      if (type == "turn.item_started") conv::applyItemStarted(&reply(), s.ev.payloadMap(), clock);
      if (type == "turn.item_delta") conv::applyItemDelta(&reply(), s.ev.payloadMap());
      bridge->conversation().deltas().emitItemDeltaLocked(lk, "s1", "assistant-1", type, &reply(), s.ev);
    });
    if (s.want) want.push_back(*s.want);
  }
  // The item starts and completes on the fixture's clock, so advancing it by 20 ms between the two
  // gives exactly the durationMs of 20 checked below, with no real waiting.
  clock.Advance(std::chrono::milliseconds(20));
  adapter::Event done =
      event("turn.item_completed", {{"item", {{"id", "a"}, {"kind", "agent_message"}, {"text", " Hi \n\n"}}}});
  locked([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    conv::applyItemCompleted(&reply(), done.payloadMap(), clock);
    bridge->conversation().deltas().emitItemDeltaLocked(lk, "s1", "assistant-1", "turn.item_completed", &reply(), done);
  });

  auto got = delivered();
  // Three steps expect a delta and the completion adds one, so four must arrive.
  ASSERT_EQ(got.size(), want.size() + 1);
  for (size_t i = 0; i < want.size(); ++i) {
    Json g = got[i];
    // The full item is removed before comparing because it holds more than the table spells out.
    // Its presence is checked separately: of the streamed deltas only the start, at index 0,
    // carries it, and the later ones send just their text.
    g.erase("item");
    EXPECT_EQ(g, want[i]) << i;
    EXPECT_EQ(got[i].contains("item"), i == 0) << i;
  }
  EXPECT_EQ(got[0]["item"]["status"], "streaming");
  const Json& last = got.back();
  EXPECT_EQ(last["status"], "completed");
  EXPECT_EQ(last["item"]["text"], " Hi \n\n");
  EXPECT_EQ(last["item"]["durationMs"], 20);
  // The completed text equals the streamed pieces joined, " Hi " followed by "\n\n", so completion
  // neither trims nor doubles what was already there.
  EXPECT_EQ(reply().Items[0].Text, " Hi \n\n");
}

// The hook stands in for a desktop that does not answer. Emitting must only queue, because a
// sender that waited for the hook while holding the state lock would stall everything else that
// needs the lock.
TEST_F(ChatItemsTest, EmittingUnderTheStateLockDoesNotWaitForTheDesktop) {
  Mutex gateMu;
  std::condition_variable gateCv;
  bool open = false;
  std::atomic<int> entered{0};
  std::vector<std::string> seen;
  bridge->events().setEmitEventHook([&](const std::string& name, const Json& payload) {
    if (name != kEventConversationDelta) return;
    entered++;
    MutexLock lk(gateMu);
    // Waiting releases gateMu while asleep, which lets the test thread take it to open the gate.
    // The predicate also covers a gate opened before the hook first gets here.
    lk.Wait(gateCv, [&]() KYN_REQUIRES(gateMu) { return open; });
    seen.push_back(payload["delta"].get<std::string>());
  });
  // If emitting waited for delivery, this block would never finish: the gate is opened only after
  // it returns.
  locked([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    reply().Items.push_back({.ID = "a", .Kind = "agent_message", .Status = "streaming"});
    for (int i = 0; i < 200; ++i) {
      adapter::Event ev = event("turn.item_delta", {{"item_id", "a"}, {"delta", std::to_string(i)}});
      bridge->conversation().deltas().emitItemDeltaLocked(lk, "s1", "assistant-1", "turn.item_delta", &reply(), ev);
    }
  });
  // The desktop is still blocked on the first delta, yet the lock is free again.
  ASSERT_TRUE(bridge->state().TryWrite([](StateWriteLock&) {}));
  // At most one of the 200 deltas can have left the queue, the one held in the blocked hook, so at
  // least 199 remain. An exact count would depend on whether the sender had already picked up the
  // first.
  EXPECT_GE(bridge->events().conversationDeltas.pending(), 199u);
  {
    // The flag changes under the mutex that the waiter's predicate reads it with; otherwise the
    // notification could fall between its check and its sleep and be lost.
    MutexLock lk(gateMu);
    open = true;
  }
  gateCv.notify_all();
  // The flush must come after the gate opens, since it waits for deliveries that the closed gate
  // holds back. Once it returns the hook has finished, so seen can be read without gateMu.
  bridge->events().flushConversationDeltas();
  ASSERT_EQ(seen.size(), 200u);
  // Each delta carries its own number as text, so this catches a reordered, dropped or merged
  // delta, not just a wrong total.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], std::to_string(i));
}

// A usage update queued after item deltas must reach the hook after them, which holds only if both
// go through one ordered queue.
TEST_F(ChatItemsTest, UsageKeepsItsPlaceBehindTheDeltas) {
  Mutex gateMu;
  std::condition_variable gateCv;
  bool open = false;
  std::vector<std::string> order;
  // This hook blocks on any event, not just deltas, so a usage update sent by a separate route
  // could not slip past unnoticed. The gate stays open once opened, and the remaining events pass
  // straight through.
  bridge->events().setEmitEventHook([&](const std::string& name, const Json&) {
    MutexLock lk(gateMu);
    lk.Wait(gateCv, [&]() KYN_REQUIRES(gateMu) { return open; });
    order.push_back(name);
  });
  locked([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    reply().Items.push_back({.ID = "a", .Kind = "agent_message", .Status = "streaming"});
    // The same unchanged item is sent twice on purpose: both snapshots must arrive, as the queue
    // does not merge equal ones.
    bridge->conversation().deltas().emitItemSnapshotLocked(lk, "s1", "assistant-1", reply().Items[0]);
    bridge->conversation().deltas().emitItemSnapshotLocked(lk, "s1", "assistant-1", reply().Items[0]);
    bridge->events().queueOrdered(kEventUsageUpdated, {.SessionID = "s1", .TotalTokens = 15});
  });
  {
    MutexLock lk(gateMu);
    open = true;
  }
  gateCv.notify_all();
  bridge->events().flushConversationDeltas();
  EXPECT_EQ(order, (std::vector<std::string>{kEventConversationDelta, kEventConversationDelta, kEventUsageUpdated}));
}

// The shell update takes a different route from the deltas, through the snapshot worker, yet must
// not be seen before deltas that were queued earlier.
TEST_F(ChatItemsTest, ShellUpdateWaitsForQueuedDeltas) {
  Mutex gateMu;
  std::condition_variable gateCv;
  bool open = false;
  Mutex orderMu;
  std::vector<std::string> order;
  // Only deltas wait at the gate. A shell update that came too early would be recorded at once,
  // ahead of them, and so fail the final comparison. The order list has its own mutex so that
  // recording never depends on the gate.
  bridge->events().setEmitEventHook([&](const std::string& name, const Json&) {
    if (name == kEventConversationDelta) {
      MutexLock lk(gateMu);
      lk.Wait(gateCv, [&]() KYN_REQUIRES(gateMu) { return open; });
    }
    MutexLock lk(orderMu);
    order.push_back(name);
  });
  locked([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    reply().Items.push_back({.ID = "a", .Kind = "agent_message", .Status = "streaming"});
    for (int i = 0; i < 3; ++i)
      bridge->conversation().deltas().emitItemSnapshotLocked(lk, "s1", "assistant-1", reply().Items[0]);
  });
  // Called without the state lock and after the three snapshots are queued, so any correct order
  // has the shell update last.
  bridge->snapshots().emitShellUpdatedForSessionWithSource("s1", kSourceRuntime);
  // Give the snapshot worker every chance to overtake the blocked deltas.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    MutexLock lk(gateMu);
    open = true;
  }
  gateCv.notify_all();
  // The test polls for the shell update instead of relying on a flush of the delta queue. It waits
  // up to 500 rounds of 10 ms, about five seconds, for three deltas and one update; on a timeout
  // the comparison below fails and shows what did arrive.
  for (int i = 0; i < 500; ++i) {
    {
      MutexLock lk(orderMu);
      if (order.size() == 4) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  MutexLock lk(orderMu);
  EXPECT_EQ(order, (std::vector<std::string>{kEventConversationDelta, kEventConversationDelta, kEventConversationDelta,
                                             kEventShellUpdated}));
}

// Handles the same approval event twice. The second pass must find the prompt already there and
// add no second card, item, runtime event, notification or delta.
TEST_F(ChatItemsTest, ApprovalBecomesPromptCardOnce) {
  // The scripted review supplies the path and diff that the card shows, neither of which is in the
  // event itself.
  gateway->Answer<adapter::PendingReview>("CorePendingReviewRPC", adapter::PendingReview{"src/a.go", "-a\n+b", true});
  adapter::Event ev =
      event("approval.required",
            {{"approval_id", "ap-1"}, {"tool", "shell"}, {"preview", {{"level", "high"}, {"reason", " rm -rf "}}}},
            "call-1", "需要执行命令");
  {
    auto c = context(ev);
    locked([&](StateWriteLock& lk)
               KYN_REQUIRES(lk) { bridge->conversation().approvals().handleConversationApprovalLocked(lk, c); });
  }
  {
    auto c = context(ev);
    locked([&](StateWriteLock& lk)
               KYN_REQUIRES(lk) { bridge->conversation().approvals().handleConversationApprovalLocked(lk, c); });
  }

  // Only the card is kept single, not the lookup: each of the two passes asks the gateway for the
  // pending review again.
  EXPECT_EQ(gateway->CallCount("CorePendingReviewRPC"), 2u);
  ASSERT_EQ(stateOf(*bridge).prompts.size(), 1u);
  const promptState p = stateOf(*bridge).prompts.at("ap-1");
  EXPECT_EQ(p.Card.Kind, "approval");
  EXPECT_EQ(p.Card.Title, "审批确认");
  // The preview's reason, trimmed, wins over the event's own message. That message is not lost: it
  // becomes the title of the runtime event checked below.
  EXPECT_EQ(p.Card.Message, "rm -rf");
  EXPECT_EQ(p.Card.RiskLevel, "high");
  EXPECT_EQ(p.Card.WorkspacePath, "/work/ws");
  EXPECT_EQ(p.Card.Diff, "-a\n+b");
  EXPECT_EQ(p.Card.DiffPath, "src/a.go");
  EXPECT_EQ(p.Card.Status, "pending");
  EXPECT_EQ(p.Card.CallID, "call-1");
  EXPECT_FALSE(p.Card.CreatedAt.empty());
  EXPECT_EQ(p.Source, "runtime");
  EXPECT_EQ(p.Input, "do it");

  ChatMessage& m = reply();
  EXPECT_EQ(m.State, "waiting");
  EXPECT_FALSE(m.IsPlaceholder);
  // One approval leaves two items: the tool item under the call id, and a status line whose id is
  // "prompt:" plus the prompt id. Settling the prompt later finds both through these ids.
  ASSERT_EQ(m.Items.size(), 2u);
  EXPECT_EQ(m.Items[0].ID, "call-1");
  EXPECT_EQ(m.Items[0].ToolName, "shell");
  EXPECT_EQ(m.Items[0].Status, "waiting");
  EXPECT_EQ(m.Items[0].Approval->State, "pending");
  EXPECT_EQ(m.Items[0].Approval->Reason, "rm -rf");
  EXPECT_EQ(m.Items[1],
            (ThreadItem{
                .ID = "prompt:ap-1", .Kind = "status", .Text = "等待确认…", .Level = "warning", .Status = "waiting"}));
  ASSERT_EQ(m.RuntimeEvents.size(), 1u);
  EXPECT_EQ(m.RuntimeEvents[0].Type, "approval");
  EXPECT_EQ(m.RuntimeEvents[0].Title, "需要执行命令");
  EXPECT_EQ(m.RuntimeEvents[0].Detail, "检测到需要用户确认的操作。");
  EXPECT_EQ(m.RuntimeEvents[0].Status, "waiting");
  ASSERT_EQ(stateOf(*bridge).notifications.size(), 1u);
  EXPECT_EQ(stateOf(*bridge).notifications[0].title, "出现审批请求");
  EXPECT_EQ(stateOf(*bridge).notifications[0].message, "rm -rf");
  EXPECT_EQ(stateOf(*bridge).notifications[0].tone, "warning");

  auto got = delivered();
  // Two passes send one delta between them, and it is the tool item with its approval. The status
  // line is not sent on its own here, unlike when a prompt is settled.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["itemId"], "call-1");
  EXPECT_EQ(got[0]["status"], "waiting");
  EXPECT_EQ(got[0]["item"]["approval"]["approvalId"], "ap-1");
}

// Covers the fallbacks when an approval event carries little: which id names the prompt and its
// item, and which text the card shows.
TEST_F(ChatItemsTest, ApprovalCardMessageAndIds) {
  struct Case {
    const char* name;
    adapter::Event ev;
    std::string promptID, message, item;
  };
  // With no approval id the request id names the prompt, and with no request id the approval id
  // also serves as the call id. The card shows the event message, or a default when that is empty
  // or only spaces.
  std::vector<Case> cases = {
      {"request id names prompt and item", event("tool.approval_required", Json::object(), "req-9", "写入文件"),
       "req-9", "写入文件", "req-9"},
      {"approval id stands in for the request id", event("approval.required", {{"approval_id", "ap-2"}}, "", ""),
       "ap-2", "检测到高风险操作，需要先确认。", "ap-2"},
      {"no id at all", event("tool.approval_required", Json::object(), "", " "), "", "检测到高风险操作，需要先确认。",
       ""},
  };
  // The cases share one reply and build on each other, so their order matters to the item count
  // checked after the loop.
  for (const auto& c : cases) {
    {
      auto ctx = context(c.ev);
      locked([&](StateWriteLock& lk)
                 KYN_REQUIRES(lk) { bridge->conversation().approvals().handleConversationApprovalLocked(lk, ctx); });
    }
    // Without any id the prompt is still kept, under the empty string as its key, so the user can
    // still see the request.
    ASSERT_TRUE(stateOf(*bridge).prompts.contains(c.promptID)) << c.name;
    EXPECT_EQ(stateOf(*bridge).prompts.at(c.promptID).Card.Message, c.message) << c.name;
    EXPECT_EQ(stateOf(*bridge).prompts.at(c.promptID).Card.CallID, c.item) << c.name;
    bool marked = conv::findItemIndex(reply().Items, c.item) != conv::kNoIndex;
    EXPECT_EQ(marked, !c.item.empty()) << c.name;
  }
  // The prompt without any id marks no item. Its keyless line has the same text as
  // the last (closed) line, so that line is reopened rather than a new one added.
  ASSERT_EQ(reply().Items.size(), 4u);
  EXPECT_EQ(reply().Items.back().ID, "prompt:ap-2");
  EXPECT_EQ(reply().Items.back().Status, "waiting");
  EXPECT_EQ(stateOf(*bridge).notifications.size(), 3u);
  // The event named no tool, so the item gets the fallback name "tool".
  EXPECT_EQ(reply().Items[0].ToolName, "tool");
}

// A question follows the same path as an approval, but takes its id and text from other payload
// fields and has its own wording and level.
TEST_F(ChatItemsTest, QuestionBecomesPromptCard) {
  adapter::Event ev = event(
      "turn.request_user_input",
      {{"call_id", " call-q "},
       {"questions", {{{"id", "q1"}, {"question", "Which DB?"}, {"options", {{{"label", "pg"}}}}}, {{"id", "q2"}}}}},
      "req-x");
  {
    auto c = context(ev);
    locked([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      bridge->conversation().approvals().handleConversationRequestUserInputLocked(lk, c);
    });
  }
  // The trimmed call_id names the prompt, and the request id "req-x" is not used although it is
  // present.
  ASSERT_TRUE(stateOf(*bridge).prompts.contains("call-q"));
  const promptState p = stateOf(*bridge).prompts.at("call-q");
  EXPECT_EQ(p.Card.Kind, "request_user_input");
  EXPECT_EQ(p.Card.Title, "需要确认计划问题");
  // The card message is the text of the first question only, while both questions stay on the
  // card.
  EXPECT_EQ(p.Card.Message, "Which DB?");
  EXPECT_EQ(p.Card.Questions.size(), 2u);
  EXPECT_EQ(p.Card.CallID, "call-q");
  EXPECT_EQ(p.Source, "request-user-input");
  ChatMessage& m = reply();
  EXPECT_EQ(m.Items[0].ToolName, "request_user_input");
  EXPECT_EQ(m.Items[0].Approval->Kind, "request_user_input");
  EXPECT_EQ(m.Items[1].ID, "prompt:call-q");
  EXPECT_EQ(m.Items[1].Text, "等待回答计划问题…");
  EXPECT_EQ(m.Items[1].Level, "info");
  EXPECT_EQ(m.RuntimeEvents.back().Type, "interaction");
  EXPECT_EQ(m.RuntimeEvents.back().Detail, "Which DB?");
  EXPECT_EQ(stateOf(*bridge).notifications[0].title, "需要确认");

  // An empty first question gives an empty card message; no list gives the default.
  adapter::Event empty = event("turn.request_user_input", {{"approval_id", "q-2"}, {"questions", {{{"id", "x"}}}}});
  adapter::Event none = event("turn.request_user_input", {{"approval_id", "q-3"}, {"questions", "nope"}});
  locked([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    // These payloads have no call_id, so the prompts are stored under their approval ids.
    bridge->conversation().approvals().handleConversationRequestUserInputLocked(lk, context(empty));
    bridge->conversation().approvals().handleConversationRequestUserInputLocked(lk, context(none));
  });
  EXPECT_EQ(stateOf(*bridge).prompts.at("q-2").Card.Message, "");
  EXPECT_EQ(stateOf(*bridge).prompts.at("q-3").Card.Message, "请回答以下问题以继续规划。");
  // A questions value that is not a list counts as no questions at all; the card still appears,
  // with the default text.
  EXPECT_TRUE(stateOf(*bridge).prompts.at("q-3").Card.Questions.empty());
}

// The approval handler itself passes this kind on to the recording permission prompt, so callers
// need no separate route for it.
TEST_F(ChatItemsTest, SystemPermissionGoesToTheRecorderPrompt) {
  adapter::Event ev = event("approval.required", {{"approval_id", "perm-1"}, {"kind", "system_permission"}}, "call-r");
  {
    auto c = context(ev);
    locked([&](StateWriteLock& lk)
               KYN_REQUIRES(lk) { bridge->conversation().approvals().handleConversationApprovalLocked(lk, c); });
  }
  // A system permission has no diff to show, so no review is fetched. It also raises no
  // notification, unlike an ordinary approval.
  EXPECT_EQ(gateway->CallCount("CorePendingReviewRPC"), 0u);
  ASSERT_TRUE(stateOf(*bridge).prompts.contains("perm-1"));
  EXPECT_EQ(stateOf(*bridge).prompts.at("perm-1").Card.Kind, "system_permission");
  EXPECT_EQ(stateOf(*bridge).prompts.at("perm-1").Source, "system-permission");
  EXPECT_EQ(reply().Items[0].ToolName, "recording_prepare");
  EXPECT_EQ(reply().Items[1].Text, "等待屏幕录制授权…");
  EXPECT_TRUE(stateOf(*bridge).notifications.empty());
}

// A reply waiting for screen recording permission must survive a shutdown as waiting, not end as a
// failed turn.
TEST_F(ChatItemsTest, APermissionOpenAtQuitLeavesTheReplyWaitingForTheUser) {
  adapter::Event ev = event("approval.required", {{"approval_id", "perm-1"}, {"kind", "system_permission"}}, "call-r");
  auto c = context(ev);
  locked([&](StateWriteLock& lk)
             KYN_REQUIRES(lk) { bridge->conversation().approvals().handleConversationApprovalLocked(lk, c); });
  // Run twice, before and after the stop signal, so that the signal is the only difference between
  // refusal and success.
  auto preserve = [&] {
    return locked([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      return bridge->conversation().turns().preserveRecordingPermissionOnShutdownLocked(lk, lk->sessions.at("s1"),
                                                                                        "assistant-1");
    });
  };
  EXPECT_FALSE(preserve()) << "only a closing app keeps the card for the next start";
  bridge->context().stopCh.Cancel();
  ASSERT_TRUE(preserve());
  EXPECT_EQ(reply().State, "waiting");
  EXPECT_FALSE(reply().IsPlaceholder);
  // The turn no longer runs, but the session is flagged for attention because the user still has a
  // card to answer.
  EXPECT_FALSE(session->Running);
  EXPECT_TRUE(session->NeedsAttention);
}

// Each round asks, resolves and then resolves again, to show that the event type alone decides the
// wording, the level and the approval state.
TEST_F(ChatItemsTest, ResolutionEventsSettlePrompts) {
  struct Case {
    std::string type;
    std::string kind;  // "approval" or a question
    std::string text, level, approvalState;
  };
  // The second type has spaces around it and must still match. A plain "responded" event gives no
  // verdict, so an approval ends as "processed" rather than approved or denied, and an inquiry as
  // "answered".
  std::vector<Case> cases = {
      {"tool.approval_approved", "approval", "已允许", "success", "approved"},
      {" tool.approval_rejected ", "approval", "已拒绝", "warning", "denied"},
      {"approval.responded", "approval", "已确认", "info", "processed"},
      {"inquiry.responded", "question", "已确认", "info", "answered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    adapter::Event ask = c.kind == "approval"
                             ? event("approval.required", {{"approval_id", "p"}}, "call")
                             : event("turn.request_user_input", {{"approval_id", "p"}, {"call_id", "call"}});
    auto askCtx = context(ask);
    locked([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      // The rounds reuse the prompt id "p" and the call id "call". Clearing the items makes
      // Items[0] this round's tool item and not one left from the round before.
      reply().Items.clear();
      if (c.kind == "approval")
        bridge->conversation().approvals().handleConversationApprovalLocked(lk, askCtx);
      else
        bridge->conversation().approvals().handleConversationRequestUserInputLocked(lk, askCtx);
    });
    // Both ids are given and disagree; the approval id must win, or the prompt "p" would stay
    // open.
    adapter::Event res = event(c.type, {{"approval_id", "p"}, {"inquiry_id", "other"}});
    auto flags = locked([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      auto ctx = context(res);
      ctx.eventType = std::string(c.type);
      return bridge->conversation().prompts().handleConversationResolutionLocked(lk, ctx);
    });
    // The second flag tells a real settlement from one that found nothing: it is true here and
    // false for the repeated event below. The first is false both times.
    EXPECT_EQ(flags, (std::pair<bool, bool>{false, true}));
    EXPECT_FALSE(stateOf(*bridge).prompts.contains("p"));
    ChatMessage& m = reply();
    // The answer takes the reply from waiting back to streaming, since the turn goes on.
    EXPECT_EQ(m.State, "streaming");
    auto idx = conv::findStatusItemIndex(m.Items, "prompt:p");
    ASSERT_NE(idx, conv::kNoIndex);
    EXPECT_EQ(m.Items[static_cast<size_t>(idx)].Text, c.text);
    EXPECT_EQ(m.Items[static_cast<size_t>(idx)].Level, c.level);
    EXPECT_EQ(m.Items[static_cast<size_t>(idx)].Status, "completed");
    EXPECT_EQ(m.Items[0].Approval->State, c.approvalState);
    EXPECT_FALSE(m.Items[0].Approval->ResolvedAt.empty());

    // A resolution for a prompt that is not pending changes nothing.
    auto again = locked([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      return bridge->conversation().prompts().handleConversationResolutionLocked(lk, context(res));
    });
    EXPECT_EQ(again, (std::pair<bool, bool>{false, false}));
  }
  // Each settlement sent the status line and then the item.
  auto got = delivered();
  ASSERT_GE(got.size(), 2u);
  // Only the last two deltas are checked. They belong to the inquiry round, which is why the state
  // is "answered".
  EXPECT_EQ(got[got.size() - 2]["itemId"], "prompt:p");
  EXPECT_EQ(got.back()["item"]["approval"]["state"], "answered");
}

// Cancelling settles the prompts of one session in a single call and must leave those of other
// sessions alone.
TEST_F(ChatItemsTest, CancellingASessionSettlesAllItsPrompts) {
  adapter::Event ask1 = event("approval.required", {{"approval_id", "p1"}}, "c1");
  adapter::Event ask2 = event("approval.required", {{"approval_id", "p2"}}, "c2");
  auto ctx1 = context(ask1);
  auto ctx2 = context(ask2);
  locked([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    bridge->conversation().approvals().handleConversationApprovalLocked(lk, ctx1);
    bridge->conversation().approvals().handleConversationApprovalLocked(lk, ctx2);
    // This prompt belongs to a session that is not even in memory. It must survive, which proves
    // that prompts are chosen by their session id.
    lk->prompts["other"] = promptState{.Card = {.ID = "other", .SessionID = "s2"}};
    bridge->conversation().prompts().settleSessionPromptsCancelledLocked(lk, session);
  });
  EXPECT_EQ(stateOf(*bridge).prompts.size(), 1u);
  EXPECT_TRUE(stateOf(*bridge).prompts.contains("other"));
  ChatMessage& m = reply();
  // A cancelled reply ends as failed, where an answered prompt would have put it back to
  // streaming.
  EXPECT_EQ(m.State, "failed");
  for (const char* key : {"prompt:p1", "prompt:p2"}) {
    auto idx = conv::findStatusItemIndex(m.Items, key);
    ASSERT_NE(idx, conv::kNoIndex) << key;
    EXPECT_EQ(m.Items[static_cast<size_t>(idx)].Text, "已取消");
    EXPECT_EQ(m.Items[static_cast<size_t>(idx)].Level, "warning");
  }
  EXPECT_EQ(m.Items[conv::findItemIndex(m.Items, "c1")].Approval->State, "cancelled");
  EXPECT_EQ(m.Items[conv::findItemIndex(m.Items, "c2")].Approval->State, "cancelled");
}

// Settles a permission prompt and takes that back in one locked step, as happens when the answer
// could not be delivered. Card, status line, item and reply must all look unanswered again.
TEST_F(ChatItemsTest, UnsettleAfterAFailedAnswer) {
  adapter::Event permission = event("approval.required", {{"approval_id", "perm"}}, "c");
  auto permissionCtx = context(permission);
  locked([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    bridge->conversation().recordingPermission().handleRecordingPermissionSetupLocked(lk, permissionCtx);
    // A copy is needed: settling erases the map entry, and undoing it needs the card's data to put
    // the entry back.
    promptState p = lk->prompts.at("perm");
    // No session is passed; it is found through the session id on the card.
    bridge->conversation().prompts().settlePromptWithStateLocked(lk, nullptr, &p, "已允许", "success", "streaming",
                                                                 "approved");
    EXPECT_FALSE(lk->prompts.contains("perm"));
    bridge->conversation().prompts().unsettlePromptLocked(lk, nullptr, &p);
  });
  ASSERT_TRUE(stateOf(*bridge).prompts.contains("perm"));
  ChatMessage& m = reply();
  EXPECT_EQ(m.State, "waiting");
  auto idx = static_cast<size_t>(conv::findStatusItemIndex(m.Items, "prompt:perm"));
  // The status line returns to the recording wording and its info level, not to the general
  // approval text, so undoing has to take the kind of prompt into account.
  EXPECT_EQ(m.Items[idx].Text, "等待屏幕录制授权…");
  EXPECT_EQ(m.Items[idx].Level, "info");
  EXPECT_EQ(m.Items[idx].Status, "waiting");
  EXPECT_EQ(m.Items[0].Approval->State, "pending");
  EXPECT_TRUE(m.Items[0].Approval->ResolvedAt.empty());
  auto got = delivered();
  // The last delta shows the item as pending again, so a front end that already showed it as
  // approved is corrected.
  EXPECT_EQ(got.back()["item"]["approval"]["state"], "pending");
}

TEST_F(ChatItemsTest, SettlingEdgeCases) {
  // A card whose session is gone: removed, nothing else touched.
  promptState lost{.Card = {.ID = " gone ", .SessionID = "nope", .CallID = "c"}, .AssistantMessageID = "assistant-1"};
  // A card without a call id: status line updated, no item touched or sent.
  promptState noCall{.Card = {.ID = "nc", .Kind = "approval", .SessionID = "s1"}, .AssistantMessageID = "assistant-1"};
  // One item, "c", is set up to tempt both cards: the first names it as its call id, the second
  // matches its approval id. Neither may change it, the first for want of a session and the second
  // for want of a call id.
  locked([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    lk->prompts["gone"] = lost;
    lk->prompts["nc"] = noCall;
    reply().Items.push_back({.ID = "c",
                             .Kind = "tool_call",
                             .Status = "waiting",
                             .Approval = conv::ItemApprovalState{.ApprovalID = "nc", .State = "pending"}});
    // The card id is " gone " with spaces while its key is "gone", so removal has to trim the id.
    // The result is null because the card's session cannot be found.
    EXPECT_EQ(bridge->conversation().prompts().settlePromptLocked(lk, nullptr, &lk->prompts.at("gone"), "x", "info",
                                                                  "streaming"),
              nullptr);
    EXPECT_EQ(bridge->conversation().prompts().settlePromptLocked(lk, nullptr, &lk->prompts.at("nc"), "已允许",
                                                                  "success", "streaming"),
              session);
    // A null prompt is accepted and changes nothing.
    EXPECT_EQ(bridge->conversation().prompts().settlePromptLocked(lk, nullptr, nullptr, "x", "info", "streaming"),
              nullptr);
  });
  EXPECT_TRUE(stateOf(*bridge).prompts.empty());
  EXPECT_EQ(reply().Items[0].Approval->State, "pending");
  auto got = delivered();
  // Only the second card sends anything, namely its status line; the card without a session sends
  // nothing.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["itemId"], "prompt:nc");
  EXPECT_EQ(got[0]["item"]["text"], "已允许");
}

TEST(ResolvePromptTokens, DecisionsAndQuestionAnswers) {
  // Surrounding spaces are trimmed from a decision token, but its case counts: "Accept" is refused
  // in the next loop.
  for (std::string ok : {"accept", "acceptForSession", "decline", "cancel", " accept "})
    EXPECT_EQ(approvalDecisionFromToken(ok).value(), trimSpace(ok));
  for (std::string bad : {"Accept", "approve", ""})
    EXPECT_EQ(approvalDecisionFromToken(bad).error().Message(), "unknown approval decision token: " + Quote(bad));

  // A typed answer is trimmed and filed under the id of the card's question. Once the questions
  // are cleared, the call id "call-9" takes that place.
  promptState q{.Card = {.ID = "q-1", .Kind = "request_user_input", .Questions = {{.ID = "plan"}}, .CallID = "call-9"},
                .Source = "request-user-input"};
  EXPECT_EQ(requestUserInputReasonJSON(q, " yes ", "").value(), R"({"answers":{"plan":{"answers":["yes"]}}})");
  q.Card.Questions.clear();
  EXPECT_EQ(requestUserInputReasonJSON(q, "no", "").value(), R"({"answers":{"call-9":{"answers":["no"]}}})");
  const std::string given = R"({"answers":{"a":{"answers":["x"]}}})";
  // Ready-made JSON passes through unchanged apart from the outer spaces. It must parse and hold
  // at least one answer; an empty answers object gets its own error.
  EXPECT_EQ(requestUserInputReasonJSON(q, "", "  " + given + " ").value(), given);
  EXPECT_FALSE(requestUserInputReasonJSON(q, "", "not json"));
  EXPECT_EQ(requestUserInputReasonJSON(q, "", R"({"answers":{}})").error().Message(),
            "request_user_input answers are empty");
}

// Follows an answer through the resolver: the prompt is settled in memory, the session messages
// are saved, and the decision goes out to kyn-core.
TEST_F(ChatItemsTest, ResolvingAnApprovalSettlesItSavesAndAnswersKynCore) {
  adapter::Event ev =
      event("approval.required", {{"approval_id", "ap-1"}, {"tool", "shell"}}, "call-1", "需要执行命令");
  {
    auto c = context(ev);
    locked([&](StateWriteLock& lk)
               KYN_REQUIRES(lk) { bridge->conversation().approvals().handleConversationApprovalLocked(lk, c); });
  }
  // Calls made while the card was created are forgotten, so the counts below belong to the answer
  // alone.
  gateway->ClearCalls();

  // The prompt id arrives with spaces and must still find the card; the id sent on to kyn-core is
  // the trimmed one.
  auto state = bridge->conversation().resolver().ResolvePrompt(" ap-1 ", "accept", "");
  ASSERT_TRUE(state) << state.error().Message();
  EXPECT_TRUE(stateOf(*bridge).prompts.empty());
  auto answers = gateway->CallsOf("CoreRespondApprovalRPC");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Args.dump(), Json({{"approvalID", "ap-1"}, {"decision", "accept"}}).dump());
  EXPECT_EQ(gateway->CallCount("CoreSaveSessionMessagesRPC"), 1u);
  EXPECT_EQ(reply().State, "streaming");
  EXPECT_EQ(reply().Items[0].Approval->State, "approved");
  // A card already answered is not answered twice.
  EXPECT_TRUE(bridge->conversation().resolver().ResolvePrompt("ap-1", "accept", ""));
  EXPECT_EQ(gateway->CallCount("CoreRespondApprovalRPC"), 1u);
}

// When the answer cannot be delivered the user must be able to try again, so the prompt returns to
// pending and the error comes back to the caller.
TEST_F(ChatItemsTest, AFailedAnswerPutsTheCardBackAndSaysSo) {
  adapter::Event ev =
      event("approval.required", {{"approval_id", "ap-1"}, {"tool", "shell"}}, "call-1", "需要执行命令");
  {
    auto c = context(ev);
    locked([&](StateWriteLock& lk)
               KYN_REQUIRES(lk) { bridge->conversation().approvals().handleConversationApprovalLocked(lk, c); });
  }
  gateway->FailWith("CoreRespondApprovalRPC", Error("kyn-core said no"));

  auto state = bridge->conversation().resolver().ResolvePrompt("ap-1", "decline", "");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().Message(), "respond approval: kyn-core said no");
  EXPECT_TRUE(stateOf(*bridge).prompts.contains("ap-1"));
  EXPECT_EQ(reply().Items[0].Approval->State, "pending");
  EXPECT_TRUE(session->NeedsAttention);
  // The approval request raised a notification earlier, so finding the failure at the front shows
  // that the newest one comes first.
  EXPECT_EQ(stateOf(*bridge).notifications.front().title, "审批响应失败");
  EXPECT_EQ(stateOf(*bridge).notifications.front().tone, "danger");

  // An unknown token is refused by the answer, and the card waits again.
  gateway->ClearScript("CoreRespondApprovalRPC");
  // The scripted failure is gone, so this refusal comes from the token check alone. The gateway
  // count stays at 1, the call that failed before, so the bad token never reached it.
  auto unknown = bridge->conversation().resolver().ResolvePrompt("ap-1", "maybe", "");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), R"(unknown approval decision token: "maybe")");
  EXPECT_TRUE(stateOf(*bridge).prompts.contains("ap-1"));
  EXPECT_EQ(gateway->CallCount("CoreRespondApprovalRPC"), 1u);
}

// A prompt can outlive its session in memory. The answer must still reach kyn-core, and a failed
// answer must still keep the prompt.
TEST_F(ChatItemsTest, APromptWhoseSessionLeftMemoryIsStillAnsweredOrKept) {
  adapter::Event ev =
      event("approval.required", {{"approval_id", "ap-1"}, {"tool", "shell"}}, "call-1", "需要执行命令");
  {
    auto c = context(ev);
    locked([&](StateWriteLock& lk)
               KYN_REQUIRES(lk) { bridge->conversation().approvals().handleConversationApprovalLocked(lk, c); });
  }
  // The session goes from memory while kyn-core still waits for the answer.
  locked([&](StateWriteLock& lk) { lk->sessions.clear(); });

  // With the session gone there is no reply to restore, so the checks from here on look only at
  // the prompts, the notifications and the gateway calls.
  gateway->FailWith("CoreRespondApprovalRPC", Error("kyn-core said no"));
  auto failed = bridge->conversation().resolver().ResolvePrompt("ap-1", "accept", "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "respond approval: kyn-core said no");
  EXPECT_TRUE(stateOf(*bridge).prompts.contains("ap-1"));
  EXPECT_EQ(stateOf(*bridge).notifications.front().title, "审批响应失败");

  gateway->ClearScript("CoreRespondApprovalRPC");
  // The failed attempt is forgotten, so the single call found below is the retry.
  gateway->ClearCalls();
  auto answered = bridge->conversation().resolver().ResolvePrompt("ap-1", "accept", "");
  ASSERT_TRUE(answered) << answered.error().Message();
  auto calls = gateway->CallsOf("CoreRespondApprovalRPC");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Args.dump(), Json({{"approvalID", "ap-1"}, {"decision", "accept"}}).dump());
  // The prompt goes once the answer is accepted, even though no session could be updated.
  EXPECT_FALSE(stateOf(*bridge).prompts.contains("ap-1"));
}
}  // namespace
}  // namespace kyn::app::testing
