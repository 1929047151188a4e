// The chat road end to end: BridgeService over the real stdio gateway and
// kyn-core-fake in demo mode, with turn/start and the turn's events scripted by
// the test (the fake echoes any envelope given to "test/emit" as an event).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "adapter/gateway.h"
#include "adapter/stdio_client.h"
#include "adapter/stdio_gateway.h"
#include "app/bridge_service.h"
#include "app/chat/chat_service.h"
#include "app/chat/conversation_service.h"
#include "app/core/app_context.h"
#include "app/core/core_link.h"
#include "app/core/event_hub.h"
#include "app/core/path_text.h"
#include "app/core/test_support.h"
#include "app/session/session_service.h"
#include "app/snapshot/snapshot_service.h"
#include "app/workspace/workspace_service.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/wait_until.h"
#include "fake_record.h"

namespace kyn::app {
namespace {

using namespace std::chrono_literals;

// The log is not what these tests look at.
class quietSink : public log::Sink {
 public:
  void Write(std::string_view) override {}
};

// A test calls start with its script, sends a chat, takes the turn id from waitTurn and plays
// kyn-core's part with emit. It then waits on conversationWG before checking how the turn ended.
// Results are read from the bridge's state, from the emitted events and from the requests the fake
// recorded.
class ChatEndToEnd : public testing::AppEnvTest {
 protected:
  void SetUp() override {
    testing::AppEnvTest::SetUp();
    log::SetSink(std::make_shared<quietSink>());
  }
  // The bridge is closed and released while the quiet sink is still set, so what it logs on the
  // way down is dropped too. The null check covers a test that failed before the bridge was made.
  void TearDown() override {
    if (bridge) bridge->Close();
    bridge.reset();
    log::SetSink(nullptr);
    testing::AppEnvTest::TearDown();
  }

  // keepReads: the gateway keeps kyn-core's answers, as the application's does.
  void start(Json methods, bool keepReads = false) {
    // Answers every test needs. The params placeholders are filled in by the fake from the
    // request, so turn/start gives back the turn id the application sent.
    Json script = {
        {"record", {{"requests", tmp() + "/requests.jsonl"}}},
        {"methods",
         {{"workspace/use", {{"result", {{"ok", true}}}}},
          {"workspace/add", {{"result", {{"ok", true}}}}},
          {"workspace/remember", {{"result", {{"ok", true}}}}},
          {"session/resume", {{"result", {{"id", "{{params.session_id}}"}}}}},
          {"test/emit",
           {{"result", {{"ok", true}}}, {"notify", Json::array({{{"method", "event"}, {"params", "{{params}}"}}})}}},
          {"test/exit", {{"result", {{"ok", true}}}, {"exit_after", 0}}},
          {"turn/start", {{"result", turnRecord()}}}}}};
    // A test's entry replaces the default for that method as a whole; nothing is merged.
    for (auto& [k, v] : methods.items()) script["methods"][k] = v;
    std::ofstream(tmp() + "/script.json") << script.dump();
    setEnv("KYN_WORKSPACE_ROOT", work());

    BridgeServiceDeps deps;
    // Starts the fake in place of the real core and ignores the options passed in. The client is
    // also kept in the fixture, so emit speaks over the same connection the application uses. The
    // lambda holds this, so the bridge must not outlive the fixture.
    deps.starter = [this, keepReads](const Context& ctx, const adapter::StdioClientOptions&) {
      adapter::StdioClientOptions o;
      o.CorePath = KYN_CORE_FAKE_PATH;
      o.ExtraArgs = {"--demo", "--script", tmp() + "/script.json"};
      client = adapter::NewStdioClient(o);
      BridgeGatewayStart out;
      if (auto st = client->Start(ctx); !st) {
        out.error = st.error();
        return out;
      }
      auto gateway = adapter::NewStdioGateway(client, {});
      if (keepReads) gateway->KeepReads();
      out.gateway = gateway;
      // Holds its own reference to the client, independent of the fixture's member.
      out.close = [c = client] { return c->Close(); };
      return out;
    };
    bridge = NewBridgeServiceWithOptions("", "", {}, std::move(deps));
    // Set before the session is made, so events from that step are recorded as well. The lock is
    // needed because the application can emit from its own threads while a test reads the list.
    bridge->events().setEmitEventHook([this](const std::string& name, const Json& payload) {
      MutexLock lk(mu);
      emitted.push_back({name, payload});
    });
    auto ensured = bridge->chat().EnsureWorkspaceSession(work());
    ASSERT_TRUE(ensured) << ensured.error().Message();
    // Every later helper works on this session, so an empty id stops the test here.
    sessionID = bridge->sessions().currentSessionValue();
    ASSERT_FALSE(sessionID.empty());
  }

  static Json turnRecord() {
    return {{"id", "{{params.turn_id}}"}, {"session_id", "{{params.session_id}}"}, {"status", "running"}};
  }

  // The turn id once the runner has attached kyn-core's turn.
  std::string waitTurn() {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      std::string turn = bridge->state().Read([&](const StateReadLock& lk) -> std::string {
        // A run counts once it has a turn id and an interrupt, and the fake has recorded more
        // turn/start requests than this helper has accounted for. After one turn turnStarts is 1,
        // so the next call needs a second recorded request and cannot return on the strength of
        // the first.
        for (const auto& [id, run] : lk->runningConversations)
          if (!run.TurnID.empty() && run.Interrupt && requestCount("turn/start") > turnStarts) {
            // Follows the run's own session, so emit and the state helpers address the session the
            // turn really runs in.
            sessionID = id;
            ++turnStarts;
            return run.TurnID;
          }
        return "";
      });
      if (!turn.empty()) return turn;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "turn never started";
    return "";
  }

  // Wraps the payload in an event envelope with a fresh event id and has the fake send it back as
  // a notification. The call returning does not mean the application has handled the event, so
  // tests wait with eventually or on conversationWG before they check.
  void emit(const std::string& turnID, const std::string& type, Json payload = Json::object()) {
    Json env = {{"version", "v1"},    {"event_id", "e-" + std::to_string(++seq)},
                {"event_type", type}, {"session_id", sessionID},
                {"turn_id", turnID},  {"timestamp", "2026-01-01T00:00:00Z"},
                {"source", "core"},   {"payload", payload}};
    ASSERT_TRUE(client->Call(Context::Background(), "test/emit", jsonrpc::Params(env)));
  }

  // Reads the record file anew on each call and keeps the order in which the fake got the
  // requests.
  std::vector<Json> requests(const std::string& method) {
    std::vector<Json> out;
    for (const auto& line : fakecore::RecordedLines(tmp() + "/requests.jsonl")) {
      Json r = Json::parse(line);
      if (r.value("method", "") == method) out.push_back(r);
    }
    return out;
  }
  size_t requestCount(const std::string& method) { return requests(method).size(); }

  template <class F>
  static bool eventually(F cond, std::chrono::milliseconds limit = 30s) {
    return WaitUntil(cond, limit);
  }

  // Returns a copy, so a test can look at it after the lock is released. An unknown session gives
  // a default state rather than a failure.
  conv::sessionState current() {
    return bridge->state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
      auto s = bridge->sessions().ensureSessionByIDLocked(lk, sessionID);
      return s ? *s : conv::sessionState{};
    });
  }
  // Searches from the end, so after several turns it is the newest assistant message. Before there
  // is one, the result is a default message, which is why tests first wait for its items to be
  // non-empty.
  const conv::ChatMessage reply() {
    auto s = current();
    for (auto it = s.Messages.rbegin(); it != s.Messages.rend(); ++it)
      if (it->Role == "assistant") return *it;
    return {};
  }
  int64_t pendingPrompts() {
    return bridge->state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
      return bridge->sessions().pendingPromptCountLocked(lk, sessionID);
    });
  }
  std::vector<std::string> emittedNames() {
    MutexLock lk(mu);
    std::vector<std::string> out;
    for (const auto& [n, _] : emitted) out.push_back(n);
    return out;
  }
  // Only the message texts, copied out under the read lock; titles and levels are left behind.
  std::vector<std::string> notices() {
    return bridge->state().Read([&](const StateReadLock& lk) {
      std::vector<std::string> out;
      for (const auto& n : lk->notifications) out.push_back(n.message);
      return out;
    });
  }

  std::shared_ptr<BridgeService> bridge;
  std::shared_ptr<adapter::StdioClient> client;
  std::string sessionID;
  // How many turn/start requests are accounted for. A test that lets a start go by without
  // waitTurn must raise it itself.
  size_t turnStarts = 0;
  int seq = 0;
  Mutex mu;
  std::vector<std::pair<std::string, Json>> emitted KYN_GUARDED_BY(mu);
};

bool has(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Follows one full turn with text, reasoning and a tool call, and checks it in four places: the
// state, the emitted events, the last save and the start request.
TEST_F(ChatEndToEnd, TurnStreamsAndIsSaved) {
  start({});
  ASSERT_TRUE(bridge->chat().SendChat(sessionID, "", "hello there", {}));
  std::string turn = waitTurn();
  emit(turn, "turn.started");
  emit(turn, "turn.item_started", {{"item", {{"id", "m1"}, {"kind", "agent_message"}, {"text", ""}}}});
  emit(turn, "turn.item_delta", {{"item_id", "m1"}, {"delta_type", "text"}, {"delta", "Hi"}});
  // A delta of nothing but line breaks must be kept: "Hi", "\n\n" and "there" have to come out as
  // "Hi\n\nthere".
  emit(turn, "turn.item_delta", {{"item_id", "m1"}, {"delta_type", "text"}, {"delta", "\n\n"}});
  emit(turn, "turn.item_delta", {{"item_id", "m1"}, {"delta_type", "text"}, {"delta", "there"}});
  // The reasoning and the tool call start while m1 is still open. Items are expected in the order
  // they started, so m1, r1 and t1 end up at 0, 1 and 2 although m1 completes last.
  emit(turn, "turn.item_started", {{"item", {{"id", "r1"}, {"kind", "reasoning"}}}});
  emit(turn, "turn.item_completed", {{"item", {{"id", "r1"}, {"kind", "reasoning"}, {"content", {"thought"}}}}});
  emit(turn, "turn.item_started", {{"item", {{"id", "t1"}, {"kind", "tool_call"}, {"name", "ls"}}}});
  emit(turn, "turn.item_completed",
       {{"item",
         {{"id", "t1"}, {"kind", "tool_call"}, {"name", "ls"}, {"result", {{"status", "ok"}, {"output", "a.txt"}}}}}});
  emit(turn, "turn.item_completed", {{"item", {{"id", "m1"}, {"kind", "agent_message"}, {"text", "Hi\n\nthere"}}}});
  // kyn-core keeps its own receipt of the tool call; a save restores it into the
  // projected one, so it must be there before the next save.
  ASSERT_TRUE(eventually([&] {
    auto r = reply();
    return r.Items.size() == 3 && r.Items[2].ToolResult && r.Items[0].Text == "Hi\n\nthere";
  }));
  Json receipt = {{"role", "tool"}, {"content", "a.txt"}, {"metadata", {{"turn_id", turn}, {"tool_call_id", "t1"}}}};
  // Goes straight through the client, past the application, so the receipt is already in kyn-core
  // when the application saves.
  ASSERT_TRUE(
      client->Call(Context::Background(), "session/messages/save",
                   jsonrpc::Params(Json{
                       {"session_id", sessionID}, {"workspace_root", work()}, {"messages", Json::array({receipt})}})));
  emit(turn, "turn.token_usage", {{"prompt_tokens", 12}, {"completion_tokens", 3}, {"total_tokens", 15}});
  emit(turn, "turn.completed");
  // Returns once the conversation's work has ended; the final state is checked only after that.
  ASSERT_TRUE(bridge->context().conversationWG.WaitFor(TestLimit(10s)));

  auto r = reply();
  EXPECT_EQ(r.State, "completed");
  ASSERT_EQ(r.Items.size(), 3u);
  EXPECT_EQ(r.Items[0].Text, "Hi\n\nthere");
  EXPECT_EQ(r.Items[1].Reasoning, "thought");
  EXPECT_EQ(r.Items[2].ToolResult->Output, "a.txt");
  EXPECT_FALSE(current().Running);

  // Deltas, then usage, then a shell update that carries the completion notice.
  ASSERT_FALSE(notices().empty());
  // The shell update with the notice can come after the run has ended, so it is waited for before
  // the order of events is compared.
  EXPECT_TRUE(eventually([&] {
    MutexLock lk(mu);
    for (const auto& [name, payload] : emitted)
      if (name == kEventShellUpdated && payload["notifications"].dump().find("请求完成") != std::string::npos)
        return true;
    return false;
  }));
  {
    MutexLock lk(mu);
    // Deltas that queued up while the runner was busy come joined: their text is
    // compared as one.
    std::vector<std::string> seq;
    // Folds the events into a short sequence. Whether the text came as three deltas or as one
    // joined delta, it yields a single "Hi\n\nthere" entry, followed by "usage" and "done".
    bool lastWasDelta = false;
    for (const auto& [name, payload] : emitted) {
      // Conversation events without delta text add no entry, but they do end a run of deltas.
      bool delta = name == kEventConversationDelta && payload.value("delta", "") != "";
      if (name == kEventUsageUpdated) seq.push_back("usage");
      if (delta && lastWasDelta)
        seq.back() += payload["delta"].get<std::string>();
      else if (delta)
        seq.push_back(payload["delta"]);
      // Several shell updates in a row can carry the same notice; they count as one "done".
      // Clearing the flag keeps a later delta from being glued onto that entry.
      if (name == kEventShellUpdated && payload["notifications"].dump().find("请求完成") != std::string::npos &&
          (seq.empty() || seq.back() != "done")) {
        seq.push_back("done");
        lastWasDelta = false;
      }
      // Only conversation and usage events touch the flag, so a shell update without the notice
      // that falls between two deltas does not split the text.
      if (name == kEventConversationDelta || name == kEventUsageUpdated) lastWasDelta = delta;
    }
    EXPECT_EQ(seq, (std::vector<std::string>{"Hi\n\nthere", "usage", "done"}));
  }

  auto saves = requests("session/messages/save");
  ASSERT_FALSE(saves.empty());

  std::string last = saves.back()["params"].dump();
  // The dump is JSON text, where a line break is written as a backslash and an n, hence the
  // doubled backslashes.
  EXPECT_NE(last.find("Hi\\n\\nthere"), std::string::npos);
  EXPECT_NE(last.find("thought"), std::string::npos);
  EXPECT_NE(last.find("a.txt"), std::string::npos);
  for (const auto& n : notices()) EXPECT_EQ(n.find("receipt"), std::string::npos) << n;
  // Exactly one start, carrying the user's text unchanged.
  auto starts = requests("turn/start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["params"]["input"], "hello there");
  EXPECT_EQ(starts[0]["params"]["session_id"], sessionID);
}

// A load on another thread while the user switches workspace reads kyn-core's state once
// the switch has told kyn-core all of it, not between two of its requests.
TEST_F(ChatEndToEnd, ALoadDuringAWorkspaceSwitchReadsWhatTheSwitchLeft) {
  // The 300 ms delay holds the switch inside its first request long enough for the load to start
  // in the middle of it.
  start({{"workspace/use", {{"delay_ms", 300}, {"result", {{"ok", true}}}}}}, true);
  const std::string other = tmp() + "/other";
  std::filesystem::create_directories(other);
  auto usedOther = [&] {
    for (const auto& r : requests("workspace/use"))
      if (r["params"].value("path", "") == other) return true;
    return false;
  };
  // Forced onto its own thread, so the switch is still running while this thread loads the
  // snapshot.
  auto switched = std::async(std::launch::async, [&] { return bridge->workspaces().SelectWorkspace(other); });
  // The load must not begin before the fake has the switch's request, or it could simply finish
  // ahead of the switch.
  ASSERT_TRUE(eventually(usedOther));
  bridge->snapshots().loadBootstrapWithOptions("test", kBootstrapScopeIncludeDeferred);
  // Waits for the switch to end, so the record read below holds its requests in full.
  ASSERT_TRUE(switched.get());

  // What kyn-core got from the switch's first request on.
  std::vector<std::string> order;
  // The session setup in start sends requests too. Nothing is collected until the first
  // workspace/use for the other folder.
  bool switching = false;
  for (const auto& line : fakecore::RecordedLines(tmp() + "/requests.jsonl")) {
    Json r = Json::parse(line);
    switching = switching || (r.value("method", "") == "workspace/use" && r["params"].value("path", "") == other);
    if (switching) order.push_back(r.value("method", ""));
  }
  // Position of the first request with this method. One that was not sent gives order.size(), past
  // every real position, which is what the next check relies on.
  auto at = [&](const std::string& m) { return std::ranges::find(order, m) - order.begin(); };
  ASSERT_LT(at("runtime/sandbox_mode/set"), static_cast<long>(order.size())) << "the switch told no modes";
  EXPECT_LT(at("runtime/sandbox_mode/set"), at("state/snapshot"));
  EXPECT_LT(at("session/set_current"), at("state/snapshot"));
}

// A turn that waits for the user must outlive the idle limit, then go on once the answer comes.
TEST_F(ChatEndToEnd, ApprovalWaitsIsAnsweredAndContinues) {
  start({});
  // Set before the message is sent, so the limit is in place when the run begins.
  bridge->conversation().turns().turnIdleLimit = 1s;  // the pending approval must hold the watchdog off
  ASSERT_TRUE(bridge->chat().SendChat(sessionID, "", "delete tmp", {}));
  std::string turn = waitTurn();
  emit(turn, "turn.item_started", {{"item", {{"id", "t1"}, {"kind", "tool_call"}, {"name", "rm"}}}});
  emit(turn, "approval.required",
       {{"approval_id", "ap1"}, {"item_id", "t1"}, {"tool_name", "rm"}, {"message", "rm -rf tmp?"}});
  ASSERT_TRUE(eventually([&] { return pendingPrompts() == 1; }));
  std::this_thread::sleep_for(2500ms);  // two idle limits pass while the user thinks
  EXPECT_TRUE(current().Running);
  // The answer comes as an event from kyn-core, not through ResolvePrompt, so this checks that the
  // event alone clears the prompt.
  emit(turn, "tool.approval_approved", {{"approval_id", "ap1"}});
  emit(turn, "turn.item_completed",
       {{"item", {{"id", "t1"}, {"kind", "tool_call"}, {"name", "rm"}, {"result", {{"status", "ok"}}}}}});
  emit(turn, "turn.completed");
  ASSERT_TRUE(bridge->context().conversationWG.WaitFor(TestLimit(10s)));
  EXPECT_EQ(reply().State, "completed");
  EXPECT_EQ(pendingPrompts(), 0);
}

// The request has no approval_id, so the prompt takes its id from call_id.
TEST_F(ChatEndToEnd, QuestionIsAnswered) {
  start({});
  ASSERT_TRUE(bridge->chat().SendChat(sessionID, "", "pick one", {}));
  std::string turn = waitTurn();
  emit(turn, "turn.request_user_input",
       {{"call_id", "q1"},
        {"questions", Json::array({{{"id", "k"}, {"question", "Which?"}, {"options", Json::array()}}})}});
  ASSERT_TRUE(eventually([&] { return pendingPrompts() == 1; }));
  std::string promptID;
  {
    // Reads the id from the state instead of assuming it. The wait above has seen a pending
    // prompt, so the map is not empty.
    bridge->state().Read([&](const StateReadLock& lk) { promptID = lk->prompts.begin()->first; });
  }
  emit(turn, "inquiry.responded", {{"inquiry_id", promptID}});
  emit(turn, "turn.completed");
  ASSERT_TRUE(bridge->context().conversationWG.WaitFor(TestLimit(10s)));
  EXPECT_EQ(reply().State, "completed");
  EXPECT_EQ(pendingPrompts(), 0);
}

TEST_F(ChatEndToEnd, StopDuringATurn) {
  // The stop sends an interrupt to kyn-core, so the fake needs an answer for it.
  start({{"turn/interrupt", {{"result", {{"ok", true}}}}}});
  ASSERT_TRUE(bridge->chat().SendChat(sessionID, "", "count to a million", {}));
  std::string turn = waitTurn();
  emit(turn, "turn.item_started", {{"item", {{"id", "m1"}, {"kind", "agent_message"}}}});
  emit(turn, "turn.item_delta", {{"item_id", "m1"}, {"delta_type", "text"}, {"delta", "1 2 3"}});
  // The stop should hit a reply that already has content, not one that is still empty.
  ASSERT_TRUE(eventually([&] { return !reply().Items.empty(); }));
  auto out = bridge->chat().CancelSession(sessionID);
  ASSERT_TRUE(out) << out.error().Message();
  ASSERT_TRUE(bridge->context().conversationWG.WaitFor(TestLimit(10s)));
  // A stop by the user ends the reply as "failed" but does not ask for attention, unlike the exit
  // and the idle limit in the tests below.
  EXPECT_EQ(reply().State, "failed");
  EXPECT_FALSE(current().Running);
  EXPECT_FALSE(current().NeedsAttention);
  auto interrupts = requests("turn/interrupt");
  // One interrupt, and for the turn that was running.
  ASSERT_EQ(interrupts.size(), 1u);
  EXPECT_EQ(interrupts[0]["params"]["turn_id"], turn);
}

TEST_F(ChatEndToEnd, RejectedStartIsSentAgain) {
  // The answers are given in turn: the first turn/start gets the error, the second a normal turn.
  start({{"turn/start",
          Json::array({{{"error", {{"code", -32602}, {"message", "invalid params"}}}}, {{"result", turnRecord()}}})}});
  ASSERT_TRUE(bridge->chat().SendChat(sessionID, "", "try this", {}));
  // There is no turn to wait for here, as the rejected start ends the run by itself.
  ASSERT_TRUE(bridge->context().conversationWG.WaitFor(TestLimit(10s)));
  EXPECT_TRUE(reply().retryStart);
  EXPECT_EQ(reply().State, "failed");
  EXPECT_FALSE(current().Running);
  // Accounts for the rejected start, which waitTurn never saw. At 0, the old request alone would
  // satisfy its count check before the second start was sent.
  turnStarts = 1;

  ASSERT_TRUE(bridge->chat().ResumeFailedTurn(sessionID));
  std::string turn = waitTurn();
  emit(turn, "turn.completed");
  ASSERT_TRUE(bridge->context().conversationWG.WaitFor(TestLimit(10s)));
  auto starts = requests("turn/start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1]["params"]["input"], "try this");
  EXPECT_EQ(reply().State, "completed");
  size_t users = 0;
  // Sending again must reuse the user's message: two starts, but one user entry in the session.
  for (const auto& m : current().Messages) users += m.Role == "user";
  EXPECT_EQ(users, 1u);
}

// When kyn-core goes away mid-turn, the text received so far is kept and the session asks for
// attention.
TEST_F(ChatEndToEnd, KynCoreExitMidTurn) {
  start({});
  ASSERT_TRUE(bridge->chat().SendChat(sessionID, "", "work", {}));
  std::string turn = waitTurn();
  emit(turn, "turn.item_started", {{"item", {{"id", "m1"}, {"kind", "agent_message"}}}});
  emit(turn, "turn.item_delta", {{"item_id", "m1"}, {"delta_type", "text"}, {"delta", "partial"}});
  // The partial text has to be in the state before the process ends, since Items[0] is read below.
  // The answer to the exit call is ignored because the fake quits on it.
  ASSERT_TRUE(eventually([&] { return !reply().Items.empty(); }));
  (void)client->Call(Context::Background(), "test/exit", jsonrpc::Params(Json::object()));
  ASSERT_TRUE(bridge->context().conversationWG.WaitFor(TestLimit(15s)));
  auto r = reply();
  EXPECT_EQ(r.State, "failed");
  EXPECT_EQ(r.Items[0].Text, "partial");
  EXPECT_FALSE(current().Running);
  EXPECT_TRUE(current().NeedsAttention);
}

TEST_F(ChatEndToEnd, WatchdogWithAShortLimit) {
  start({{"turn/interrupt", {{"result", {{"ok", true}}}}}});
  // No events are sent after the start, so 150 ms of silence is enough to end the turn.
  bridge->conversation().turns().turnIdleLimit = 150ms;
  ASSERT_TRUE(bridge->chat().SendChat(sessionID, "", "silence", {}));
  // The limit can end the turn before a poll would see it running; the run's end is what counts.
  ASSERT_TRUE(WaitUntil([&] { return requestCount("turn/start") == 1; }, 30s));
  ASSERT_TRUE(bridge->context().conversationWG.WaitFor(TestLimit(30s)));
  auto r = reply();
  EXPECT_EQ(r.State, "failed");
  EXPECT_TRUE(current().NeedsAttention);
  // The user is told that the session did not respond and was ended.
  EXPECT_TRUE(has(notices(), "会话无响应，已强制结束"));
  // The idle limit also interrupts the turn in kyn-core, and does so once.
  EXPECT_EQ(requestCount("turn/interrupt"), 1u);
}

}  // namespace
}  // namespace kyn::app
