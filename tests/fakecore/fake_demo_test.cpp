/*
 * Drives DemoRuntime through Handle(method, params) and checks both the Json it answers and the
 * notifications it sends. Handle answers at once while a started turn goes on by itself, so the
 * tests start a turn, wait on a Sink for an event type and often call Drain before they read what
 * the turn left behind. Each test builds its own runtime, so no state passes from one test to the
 * next. The restart tests build a second runtime on the first one's state file, and the tests that
 * touch the disk work in temporary folders.
 */
#include "tests/fakecore/fake_demo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/testing/run.h"
#include "base/testing/temp_dir.h"
#include "base/wait_until.h"

namespace kyn::fakecore {
namespace {

using kyn::testing::TempDir;

// Collects the notifications the demo sends and lets a test wait for one.
class Sink {
 public:
  // Appends and never removes, so a later WaitFor also sees events that came before it. The lock
  // is needed because the demo can send while the test reads.
  void operator()(const Json& msg) {
    MutexLock lk(mu_);
    events_.push_back(msg);
    cv_.notify_all();
  }
  // Returns true as soon as one event of the type is stored, even if it came before the call, so
  // starting a turn and then waiting cannot miss it. For the same reason it cannot detect a second
  // event of a type already seen; tests with two turns use Drain for that. With a short limit and
  // EXPECT_FALSE it checks that no such event has come so far.
  bool WaitFor(const std::string& type, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    MutexLock lk(mu_);
    // The predicate reads events_, so it has to run with mu_ held, as KYN_REQUIRES declares. It is
    // checked again after each notify from operator().
    return lk.WaitFor(cv_, kyn::TestLimit(limit), [&]() KYN_REQUIRES(mu_) {
      for (const auto& e : events_)
        if (e["params"]["event_type"] == type) return true;
      return false;
    });
  }
  // Hands out a copy, so a test can loop over the events without the lock while the demo goes on
  // adding more.
  std::vector<Json> Events() {
    MutexLock lk(mu_);
    return events_;
  }

 private:
  // Guards events_; cv_ is notified after each event added under it.
  Mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> events_;
};

struct Fixture {
  // Declared before demo, so it is built first and destroyed last: the demo's callback reaches it
  // through this and must not outlive it. That captured this is also why a Fixture has to stay
  // where it was made.
  Sink sink;
  // Options by position: the workspace, a delay of 1 ms per word so turns end quickly, and a clock
  // that stands still so times do not vary between runs.
  DemoRuntime demo{[this](const Json& m) { sink(m); },
                   DemoOptions{"/demo/ws", 1, [] { return std::string("2026-12-13T09:00:00Z"); }}};

  // An unknown method, which Handle answers with nullopt, fails the test here but yields an empty
  // object so the caller can go on. An error answer still counts as an answer, so callers check
  // for "result" or "error" themselves.
  Json call(const std::string& method, Json params = Json::object()) {
    auto answer = demo.Handle(method, params);
    EXPECT_TRUE(answer.has_value()) << method;
    return answer.value_or(Json::object());
  }
};

TEST(FakeDemo, SnapshotListsTheWorkspaceAndTheWelcomeSession) {
  Fixture f;
  Json snap = f.call("state/snapshot")["result"];
  EXPECT_EQ(snap["foreground_workspace"], "/demo/ws");
  // ASSERT rather than EXPECT, since the next line indexes element 0 and must not run on an empty
  // list.
  ASSERT_EQ(snap["workspaces"].size(), 1u);
  EXPECT_EQ(snap["workspaces"][0]["path"], "/demo/ws");
  ASSERT_EQ(snap["sessions"].size(), 1u);
  EXPECT_EQ(snap["current_session"]["id"], snap["sessions"][0]["id"]);
  // Goes to demo.Handle directly, because call() would report the expected nullopt as a failure.
  EXPECT_FALSE(f.demo.Handle("no/such-method", Json::object()).has_value());
  // Eight characters of text are estimated at 2 tokens.
  Json budget = f.call("model/input_budget", {{"model_name", "m"}, {"text", "12345678"}})["result"];
  EXPECT_EQ(budget, Json({{"model_name", "m"}, {"estimated_tokens", 2}, {"max_input_tokens", 128000}}));
}

TEST(FakeDemo, TurnEchoesTheInputWordByWordAndStoresBothMessages) {
  Fixture f;
  // A new session instead of the welcome one, which already holds a message; this way the turn's
  // two messages are all there is to load below.
  std::string sid = f.call("session/create", {{"workspace_root", "/demo/ws"}})["result"]["id"];
  Json turn = f.call("turn/start", {{"session_id", sid}, {"turn_id", "t1"}, {"input", "hello  brave world"}})["result"];
  EXPECT_EQ(turn["id"], "t1");
  EXPECT_EQ(turn["status"], "running");
  // A second turn while the first runs is refused.
  EXPECT_TRUE(f.call("turn/start", {{"session_id", sid}, {"input", "x"}}).contains("error"));
  // turn/start has answered "running" by now, and the turn goes on after it. Without this wait the
  // events would be read too early.
  ASSERT_TRUE(f.sink.WaitFor("request.completed"));
  f.demo.Drain();

  std::string joined;
  std::vector<std::string> types;
  // Each event has to carry t1, which also shows that the refused second turn sent nothing.
  for (const auto& e : f.sink.Events()) {
    EXPECT_EQ(e["method"], "event");
    EXPECT_EQ(e["params"]["session_id"], sid);
    EXPECT_EQ(e["params"]["turn_id"], "t1");
    types.push_back(e["params"]["event_type"]);
    if (e["params"]["event_type"] == "turn.item_delta") joined += e["params"]["payload"]["delta"].get<std::string>();
  }
  // The input has two blanks after "hello" and the echo has one: the reply is rebuilt from the
  // words, not copied from the input.
  EXPECT_EQ(joined, "hello brave world");
  // The whole sequence is compared, so an extra, missing or swapped event fails. There is one
  // delta per word, three for "hello brave world".
  EXPECT_EQ(types, (std::vector<std::string>{"request.started", "turn.item_started", "turn.item_delta",
                                             "turn.item_delta", "turn.item_delta", "turn.item_completed",
                                             "turn.token_usage", "request.completed"}));
  Json messages = f.call("session/messages/load", {{"session_id", sid}})["result"];
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["role"], "user");
  EXPECT_EQ(messages[1]["content"], "hello brave world");
  Json snap = f.call("state/snapshot")["result"];
  EXPECT_EQ(snap["current_session"]["id"], sid);
  // The session is no longer busy once the turn has ended, so another turn could start in it.
  EXPECT_EQ(snap["current_session"]["running"], false);
}

// "approve" and "accept" both let the turn complete, while "deny" ends it with request.failed. In
// each case the approval must be gone from the list afterwards.
TEST(FakeDemo, ApprovalHoldsTheTurnUntilAnswered) {
  struct Case {
    const char* decision;
    const char* end;
  };
  for (const Case& c :
       {Case{"approve", "request.completed"}, Case{"accept", "request.completed"}, Case{"deny", "request.failed"}}) {
    // A fresh fixture for each decision: a Sink keeps old events, so the approval.required of an
    // earlier case would end the next wait at once.
    Fixture f;
    std::string sid = f.call("state/snapshot")["result"]["sessions"][0]["id"];
    f.call("turn/start", {{"session_id", sid}, {"turn_id", "t"}, {"input", "please approve this"}});
    ASSERT_TRUE(f.sink.WaitFor("approval.required"));
    // The event names its tool and says why it asks, where kyn-gui reads them.
    for (const auto& e : f.sink.Events()) {
      if (e["params"]["event_type"] != "approval.required") continue;
      EXPECT_EQ(e["params"]["payload"]["tool"], "demo.echo");
      EXPECT_EQ(e["params"]["payload"]["preview"]["reason"], "演示：回显前需要你的确认");
    }
    Json pending = f.call("approval/list", {{"session_id", sid}})["result"]["approvals"];
    ASSERT_EQ(pending.size(), 1u);
    // The reply must not begin while the approval is pending. With 1 ms per word, 50 ms would be
    // ample for it to show.
    EXPECT_FALSE(f.sink.WaitFor("turn.item_started", std::chrono::milliseconds(50)));
    std::string id = pending[0]["approval_id"];
    // An approval can be answered once; the same id sent again gets an error, even with the same
    // decision.
    EXPECT_TRUE(f.call("approval/respond", {{"approval_id", id}, {"decision", c.decision}}).contains("result"));
    EXPECT_TRUE(f.call("approval/respond", {{"approval_id", id}, {"decision", c.decision}}).contains("error"));
    ASSERT_TRUE(f.sink.WaitFor(c.end)) << c.decision;
    // Asked without a session_id this time, so the list is not narrowed to one session.
    EXPECT_TRUE(f.call("approval/list")["result"]["approvals"].empty());
  }
}

// Nobody sends approval/respond here. Entering full access for the workspace has to settle the
// approval that is already waiting, not just spare later turns from asking.
TEST(FakeDemo, FullAccessLetsAWaitingApprovalGoOn) {
  Fixture f;
  std::string sid = f.call("state/snapshot")["result"]["sessions"][0]["id"];
  f.call("turn/start", {{"session_id", sid}, {"turn_id", "t"}, {"input", "please approve this"}});
  ASSERT_TRUE(f.sink.WaitFor("approval.required"));
  EXPECT_TRUE(f.call("permission/enter_full_access", {{"workspace_root", "/demo/ws"}}).contains("result"));
  ASSERT_TRUE(f.sink.WaitFor("request.completed"));
  EXPECT_TRUE(f.call("approval/list")["result"]["approvals"].empty());
  // The composer's chips read the mode back from here.
  auto perm = f.call("permission/snapshot")["result"];
  EXPECT_EQ(perm["sandbox_mode"], "danger-full-access");
  EXPECT_EQ(perm["approval_mode"], "never");
}

// The diagnostics read what the next request of the current session would carry.
TEST(FakeDemo, ContextDescribesTheCurrentSession) {
  // Stays on the welcome session at first, so the counts start from its one message and not from
  // zero.
  Fixture f;
  Json before = f.call("context/stats")["result"];
  EXPECT_EQ(before["message_count"], 1);  // the welcome message
  Json preview = f.call("context/preview")["result"];
  // Two entries come before the messages: the preview has 3 entries with one message, 5 with three
  // and 2 with none. Index 2 is therefore the first message.
  ASSERT_EQ(preview.size(), 3u);
  EXPECT_TRUE(preview[2].get<std::string>().starts_with("助手：这是演示模式")) << preview;

  // A long message is cut at a whole character, and the cut is marked.
  std::string longInput;
  // Each of these characters takes three bytes in UTF-8, so 70 of them make 210 bytes. A cut that
  // counted bytes could fall inside a character; the expected one keeps 60 whole characters and
  // adds the mark.
  for (int i = 0; i < 70; ++i) longInput += "字";
  std::string sid = f.call("state/snapshot")["result"]["sessions"][0]["id"];
  f.call("turn/start", {{"session_id", sid}, {"turn_id", "t"}, {"input", longInput}});
  ASSERT_TRUE(f.sink.WaitFor("request.completed"));
  f.demo.Drain();
  Json after = f.call("context/stats")["result"];
  // The welcome message, the input and the reply.
  EXPECT_EQ(after["message_count"], 3);
  EXPECT_GT(after["estimated"].get<int64_t>(), before["estimated"].get<int64_t>());
  preview = f.call("context/preview")["result"];
  ASSERT_EQ(preview.size(), 5u);
  std::string cut;
  for (int i = 0; i < 60; ++i) cut += "字";
  // The input has no blanks, so it is echoed as one word, and the user's entry and the assistant's
  // are cut alike.
  EXPECT_EQ(preview[3], "用户：" + cut + "…");
  EXPECT_EQ(preview[4], "助手：" + cut + "…");

  // Another session is another context.
  f.call("session/create", {{"workspace_root", "/demo/ws"}});
  // session/create also makes the new session the current one, which is why the count drops from 3
  // to 0 without a session/set_current.
  EXPECT_EQ(f.call("context/stats")["result"]["message_count"], 0);
  EXPECT_EQ(f.call("context/preview")["result"].size(), 2u);
  EXPECT_EQ(f.call("permission/pending_review")["result"], Json({{"has_diff", false}}));
}

// Resuming echoes the stored request under a new turn id. The messages then hold one "user" entry
// and two "assistant" ones, since the request is not stored a second time.
TEST(FakeDemo, ResumeRunsTheLastRequestAgainWithoutANewUserMessage) {
  Fixture f;
  std::string sid = f.call("session/create", {{"workspace_root", "/demo/ws"}})["result"]["id"];
  f.call("turn/start", {{"session_id", sid}, {"turn_id", "t1"}, {"input", "say it twice"}});
  ASSERT_TRUE(f.sink.WaitFor("request.completed"));
  f.demo.Drain();
  Json turn = f.call("turn/resume", {{"session_id", sid}, {"turn_id", "t2"}})["result"];
  EXPECT_EQ(turn["id"], "t2");
  // Drain and not WaitFor: the request.completed of t1 is still in the sink and would end a wait
  // before t2 is done.
  f.demo.Drain();
  std::string again;
  for (const auto& e : f.sink.Events())
    if (e["params"]["turn_id"] == "t2" && e["params"]["event_type"] == "turn.item_delta")
      again += e["params"]["payload"]["delta"].get<std::string>();
  EXPECT_EQ(again, "say it twice");
  Json messages = f.call("session/messages/load", {{"session_id", sid}})["result"];
  std::vector<std::string> roles;
  for (const auto& m : messages) roles.push_back(m["role"]);
  EXPECT_EQ(roles, (std::vector<std::string>{"user", "assistant", "assistant"}));
  // An unknown session gets an error answer and starts nothing.
  EXPECT_TRUE(f.call("turn/resume", {{"session_id", "nope"}, {"turn_id", "t3"}}).contains("error"));
}

// Archiving is a metadata key, not a removal: the session is left out of session/list and the
// snapshot but can still be listed on request and brought back.
TEST(FakeDemo, ArchivedSessionsLeaveTheListsUntilRestored) {
  Fixture f;
  std::string sid = f.call("session/create", {{"workspace_root", "/demo/ws"}})["result"]["id"];
  // Keeps the order of the list, so the comparisons below check the order of the sessions as well
  // as which ones are there.
  auto ids = [&](const Json& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s["id"]);
    return out;
  };
  f.call("session/set_meta", {{"session_id", sid}, {"key", "archived"}, {"value", true}});
  EXPECT_EQ(ids(f.call("session/list")["result"]), std::vector<std::string>{"demo-session-1"});
  EXPECT_EQ(ids(f.call("state/snapshot")["result"]["sessions"]), std::vector<std::string>{"demo-session-1"});
  Json all = f.call("session/list", {{"include_archived", true}})["result"];
  // The session created last comes first, ahead of the welcome session demo-session-1.
  ASSERT_EQ(ids(all), (std::vector<std::string>{sid, "demo-session-1"}));
  EXPECT_EQ(all[0]["metadata"]["archived"], true);
  // A session that was never archived has no such key at all, rather than the key with false.
  EXPECT_FALSE(all[1]["metadata"].contains("archived"));
  // Restoring sends the key without a value.
  f.call("session/set_meta", {{"session_id", sid}, {"key", "archived"}});
  EXPECT_EQ(ids(f.call("session/list")["result"]), (std::vector<std::string>{sid, "demo-session-1"}));
}

TEST(FakeDemo, InterruptEndsTheTurnAsFailedAndUnknownSessionsAreErrors) {
  Sink sink;
  // Options by position: 200 ms per word, no clock given, no state file, and traffic recording on.
  // Eight words at that pace take more than a second, which leaves time to interrupt the reply
  // midway.
  DemoRuntime demo([&](const Json& m) { sink(m); }, DemoOptions{"/w", 200, {}, "", true});
  std::string sid = demo.Handle("state/snapshot", {})->at("result")["sessions"][0]["id"];
  demo.Handle("turn/start", {{"session_id", sid}, {"turn_id", "t"}, {"input", "a b c d e f g h"}});
  // The interrupt goes out only once the reply has begun, so it is the running reply that gets
  // cut, not a turn still being set up.
  ASSERT_TRUE(sink.WaitFor("turn.item_started"));
  demo.Handle("turn/interrupt", {{"session_id", sid}, {"turn_id", "t"}});
  ASSERT_TRUE(sink.WaitFor("request.failed", std::chrono::seconds(2)));
  // An interrupted turn ends once, as failed; no request.completed may follow.
  EXPECT_FALSE(sink.WaitFor("request.completed", std::chrono::milliseconds(10)));
  demo.Drain();
  // Drain comes first so that the turn's record is in place. An interrupted turn still leaves one
  // record, with the interruption as its error.
  Json cut = demo.Handle("network/list", Json::object())->at("result")["records"];
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0]["error"], "request interrupted");
  // An unknown id in a known method gives an answer with an error in it, unlike an unknown method,
  // which gives nullopt.
  auto missing = demo.Handle("session/messages/load", {{"session_id", "nope"}});
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ((*missing)["error"]["data"]["error_category"], "not_found");
}

TEST(FakeDemo, AHeldReplyRunsAfterItsLastWordUntilInterrupted) {
  Fixture f;
  std::string sid = f.call("state/snapshot")["result"]["sessions"][0]["id"];
  // "[hold]" keeps the turn open after the reply. It is echoed like any other word, so three
  // deltas are expected for this input.
  f.call("turn/start", {{"session_id", sid}, {"turn_id", "t"}, {"input", "a b [hold]"}});
  ASSERT_TRUE(f.sink.WaitFor("turn.item_started"));
  auto deltas = [&] {
    int n = 0;
    for (const auto& e : f.sink.Events()) n += e["params"]["event_type"] == "turn.item_delta";
    return n;
  };
  // Counts by polling, because Sink::WaitFor can only tell that a type has come, not how often.
  ASSERT_TRUE(kyn::WaitUntil([&] { return deltas() == 3; }, std::chrono::seconds(5)));
  // All three words are out and each takes about 1 ms, so a normal reply would have completed well
  // within 200 ms.
  EXPECT_FALSE(f.sink.WaitFor("turn.item_completed", std::chrono::milliseconds(200)));
  EXPECT_EQ(f.call("state/snapshot")["result"]["current_session"]["running"], true);
  f.call("turn/interrupt", {{"session_id", sid}, {"turn_id", "t"}});
  ASSERT_TRUE(f.sink.WaitFor("request.failed"));
  EXPECT_FALSE(f.sink.WaitFor("request.completed", std::chrono::milliseconds(10)));
}

// A paced reply waits after its first word until the pace file exists.
TEST(FakeDemo, APacedReplyWaitsAfterItsFirstWordForThePaceFile) {
  // The pace file is only a path in a fresh folder here; the test creates the file itself further
  // down to let the reply go on.
  TempDir tmp;
  const std::filesystem::path pace = tmp / "pace";
  Sink sink;
  DemoRuntime demo{[&](const Json& m) { sink(m); },
                   DemoOptions{.workspace = "/demo/ws",
                               .wordDelayMs = 1,
                               .now = [] { return std::string("2026-12-13T09:00:00Z"); },
                               .paceFile = pace.string()}};
  auto deltas = [&] {
    std::vector<std::string> out;
    for (const auto& e : sink.Events())
      if (e["params"]["event_type"] == "turn.item_delta") out.push_back(e["params"]["payload"]["delta"]);
    return out;
  };
  std::string sid = demo.Handle("state/snapshot", Json::object())->at("result")["sessions"][0]["id"];
  demo.Handle("turn/start", {{"session_id", sid}, {"turn_id", "t1"}, {"input", "one two three"}});
  // Waits for the first word before checking the pause; otherwise a turn that had not started yet
  // would pass for one that is waiting.
  ASSERT_TRUE(kyn::WaitUntil([&] { return !deltas().empty(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(sink.WaitFor("turn.item_completed", std::chrono::milliseconds(200)));
  // Still one word after 200 ms at 1 ms per word, so it is the missing file that holds the reply
  // back, not the word delay.
  EXPECT_EQ(deltas(), std::vector<std::string>{"one"});
  // The temporary stream creates the file and closes it at the end of the statement. From then on
  // the reply may continue.
  std::ofstream(pace).put('\n');
  ASSERT_TRUE(sink.WaitFor("request.completed"));
  // Words after the first bring their separating blank with them, so joining the deltas gives back
  // the text.
  EXPECT_EQ(deltas(), (std::vector<std::string>{"one", " two", " three"}));
}

// With recording on, each turn leaves the model request it stands for; off, nothing.
TEST(FakeDemo, TrafficRecordsTheTurnsOnlyWhenRecordingIsOn) {
  for (bool on : {false, true}) {
    Sink sink;
    // The last option switches recording. The same two turns run with it off and on, so the
    // records are the only difference expected.
    DemoRuntime demo([&](const Json& m) { sink(m); }, DemoOptions{"/w", 1, {}, "", on});
    std::string sid = demo.Handle("state/snapshot", {})->at("result")["sessions"][0]["id"];
    demo.Handle("turn/start", {{"session_id", sid}, {"turn_id", "t1"}, {"input", "one two three"}});
    ASSERT_TRUE(sink.WaitFor("request.completed"));
    // The first turn has to be over before t2 starts, because a second turn in a busy session is
    // refused.
    demo.Drain();
    demo.Handle("turn/start", {{"session_id", sid}, {"turn_id", "t2"}, {"input", "four"}});
    // The sink already holds the request.completed of t1, so only Drain can tell that t2 is done.
    demo.Drain();
    Json all = demo.Handle("network/list", Json::object())->at("result");
    EXPECT_EQ(all["enabled"], on);
    if (!on) {
      EXPECT_TRUE(all["records"].empty());
      continue;
    }
    ASSERT_EQ(all["records"].size(), 2u);
    Json first = all["records"][1];  // the newest comes first
    EXPECT_EQ(first["method"], "POST");
    EXPECT_EQ(first["status"], 200);
    EXPECT_EQ(first["streaming"], true);
    // One block per word of the reply.
    EXPECT_EQ(first["stream_blocks"], 3);
    EXPECT_EQ(first["response_body"], "one two three");
    // The body is kept as text and has to be parsed. Its first message is this turn's input.
    EXPECT_EQ(Json::parse(first["request_body"].get<std::string>())["messages"][0]["content"], "one two three");
    EXPECT_FALSE(first.contains("error"));
    // Headers are name and value pairs in an array, and the authorization value appears only in
    // its masked form.
    EXPECT_EQ(first["request_headers"][0], Json::array({"Authorization", "Bearer [REDACTED]"}));
    // Ids grow with time: record 0 is the later turn, record 1 the earlier.
    EXPECT_GT(all["records"][0]["id"], first["id"]);
    // A limit keeps the newest records, so with 1 only the "four" turn is left.
    Json limited = demo.Handle("network/list", {{"limit", 1}})->at("result")["records"];
    ASSERT_EQ(limited.size(), 1u);
    EXPECT_EQ(limited[0]["response_body"], "four");
    // Clearing reports how many records it dropped, here those of both turns.
    EXPECT_EQ(demo.Handle("network/clear", Json::object())->at("result")["removed"], 2);
    EXPECT_TRUE(demo.Handle("network/list", Json::object())->at("result")["records"].empty());
  }
}

TEST(FakeDemo, StateFileKeepsSessionsAndMessagesAcrossARestart) {
  namespace fs = std::filesystem;
  TempDir tmp;
  const fs::path dir = tmp.path();
  std::string file = (dir / "fake-demo.json").string();
  // Builds equal options for both runtimes, so the second one opens the file the first one wrote.
  auto options = [&] { return DemoOptions{"/demo/ws", 1, [] { return std::string("2026-12-13T09:00:00Z"); }, file}; };
  std::string sid;
  {
    // The inner scope ends the first runtime before the second one is built, as a restart would.
    Sink sink;
    DemoRuntime demo([&](const Json& m) { sink(m); }, options());
    sid = demo.Handle("session/create", {{"workspace_root", "/demo/ws"}, {"title", "kept"}})->at("result")["id"];
    demo.Handle("turn/start", {{"session_id", sid}, {"input", "hello there"}});
    ASSERT_TRUE(sink.WaitFor("request.completed"));
    demo.Drain();
    // A third session beside the welcome one and the kept one. Creating it makes it current, hence
    // the set_current below; without that, the check of session/current after the restart would
    // not find sid.
    std::string gone = demo.Handle("session/create", Json::object())->at("result")["id"];
    demo.Handle("session/set_meta", {{"session_id", gone}, {"key", "archived"}, {"value", true}});
    demo.Handle("session/set_current", {{"session_id", sid}});
  }
  // The file holds the user's messages, so only its owner may read or write it.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  Sink sink;
  DemoRuntime again([&](const Json& m) { sink(m); }, options());
  Json messages = again.Handle("session/messages/load", {{"session_id", sid}})->at("result");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["content"], "hello there");
  EXPECT_EQ(messages[1]["content"], "hello there");
  Json current = again.Handle("session/current", Json::object())->at("result");
  EXPECT_EQ(current["id"], sid);
  EXPECT_EQ(current["metadata"]["title"], "kept");
  Json listed = again.Handle("session/list", Json::object())->at("result");
  // Of the three sessions, the welcome one and "kept" are listed.
  EXPECT_EQ(listed.size(), 2u);  // the archived one stays archived
  // New ids do not collide with the restored ones.
  std::string next = again.Handle("session/create", Json::object())->at("result")["id"];
  EXPECT_NE(next, sid);
}

// Runs a shell command line: "" when it succeeds, else why not and what it wrote.
std::string sh(const std::string& command) {
  // There are two ways to fail: the command could not be run at all, and the text is Run's error,
  // or it ended badly, and the text is its status with both outputs. Comparing the result with ""
  // thus prints the cause when a setup step fails.
  auto ran = kyn::testing::Run({.argv = {"/bin/sh", "-c", command}});
  if (!ran) return ran.error().Message();
  return ran->status.Success() ? "" : ran->status.Describe() + ": " + ran->out + ran->err;
}

// What `git status` says of a folder, and every name in it (the .git folder aside).
std::string folderState(const std::filesystem::path& ws) {
  // Gathers relative paths, folders included, one per line. File contents are not compared. The
  // iterator is spelled out because a range-for gives no way to tell it to skip a folder.
  std::string out;
  for (auto it = std::filesystem::recursive_directory_iterator(ws);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    // Leaves out .git and does not descend into it, since git may change files there as part of
    // its own work.
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    out += it->path().lexically_relative(ws).string() + "\n";
  }
  return out;
}

// Joins state and path of each change, such as "M tracked.txt", in the order the summary gives
// them.
std::vector<std::string> changes(const Json& summary) {
  std::vector<std::string> out;
  for (const auto& c : summary["changes"])
    out.push_back(c["state"].get<std::string>() + " " + c["path"].get<std::string>());
  return out;
}

// The git views describe the user's own repository, and the demo adds nothing to it.
TEST(FakeDemo, GitAnswersFromTheWorkspacesOwnRepository) {
  TempDir wsDir;
  const std::filesystem::path ws = wsDir.path();
  // Quoted for the shell commands below; this holds as long as the path has no single quote in it.
  std::string q = "'" + ws.string() + "'";
  // Leaves one committed file with a later edit and one untracked file whose name has a blank and
  // non-ASCII characters. The user name and email go into the repository's own config, so that
  // commits work on a machine without a global identity, including the git/commit made through the
  // demo further down.
  ASSERT_EQ(sh("git -C " + q + " init -q -b trunk && git -C " + q + " config user.name U && git -C " + q +
               " config user.email u@example.invalid && echo one > " + q + "/tracked.txt && git -C " + q +
               " add tracked.txt && git -C " + q + " commit -q -m first && echo two >> " + q +
               "/tracked.txt && echo new > " + q + "/'新 文件.txt'"),
            "");
  std::string before = folderState(ws);
  Sink sink;
  DemoRuntime demo([&](const Json& m) { sink(m); },
                   DemoOptions{ws.string(), 1, [] { return std::string("2026-12-13T09:00:00Z"); }});
  Json root{{"workspace_root", ws.string()}};
  // An unknown method becomes a null Json here, so the checks that follow fail with a message
  // instead of reading an empty optional.
  auto call = [&](const std::string& method, Json params) { return demo.Handle(method, params).value_or(Json()); };

  EXPECT_EQ(call("git/branches", root)["result"]["current"], "trunk");
  Json summary = call("git/summary", root)["result"];
  // The untracked name must come out as it is on disk, not in the quoted and escaped form git
  // prints by default for such names.
  EXPECT_EQ(changes(summary), (std::vector<std::string>{"M tracked.txt", "untracked 新 文件.txt"}));
  Json repos = call("git/repos", root)["result"]["repos"];
  ASSERT_EQ(repos.size(), 1u);
  EXPECT_EQ(repos[0]["root"], ws.string());
  EXPECT_EQ(repos[0]["name"], ws.filename().string());
  // Reading and a turn leave the folder as it was.
  std::string sid = call("session/create", root)["result"]["id"];
  call("turn/start", {{"session_id", sid}, {"input", "hi"}});
  ASSERT_TRUE(sink.WaitFor("request.completed"));
  demo.Drain();
  // Taken before the demo existed, so this covers the git reads, the new session and the turn
  // together.
  EXPECT_EQ(folderState(ws), before);
  EXPECT_EQ(changes(call("git/summary", root)["result"]), changes(summary));

  // The worktree is active only where it is the workspace itself, not for a folder inside it.
  std::filesystem::create_directory(ws / "docs");
  for (auto [folder, active] : {std::pair{ws, true}, {ws / "docs", false}}) {
    // Asking from either folder finds the same single worktree with the same path; only the active
    // flag differs.
    Json trees = call("workspace/worktree/list", {{"workspace_root", folder.string()}})["result"];
    ASSERT_EQ(trees.size(), 1u) << folder;
    EXPECT_EQ(trees[0]["path"], ws.string());
    EXPECT_EQ(trees[0]["active"], active) << folder;
  }

  // Without a remote there is nowhere to push; with one, the branch goes there.
  EXPECT_TRUE(call("git/stage", {{"workspace_root", ws.string()}, {"all", true}}).contains("result"));
  // Everything was staged just before, so this commits both the edit and the new file.
  Json commit = call("git/commit", {{"workspace_root", ws.string()}, {"message", "second"}});
  ASSERT_TRUE(commit.contains("result")) << commit.dump();
  EXPECT_EQ(commit["result"]["branch"], "trunk");
  EXPECT_EQ(call("git/push", root)["error"]["message"], "仓库没有远端，无法推送");
  TempDir remoteDir;
  const std::filesystem::path remote = remoteDir.path();
  // The remote is a bare repository in another temporary folder, so the push stays on this
  // machine.
  ASSERT_EQ(sh("git init -q --bare '" + remote.string() + "' && git -C " + q + " remote add origin '" +
               remote.string() + "'"),
            "");
  Json pushed = call("git/push", root);
  ASSERT_TRUE(pushed.contains("result")) << pushed.dump();
  EXPECT_EQ(pushed["result"]["status"], "pushed");
  Json after = call("git/summary", root)["result"];
  // The setup added the remote but no upstream for trunk, so the push itself must have set it.
  EXPECT_EQ(after["upstream"], "origin/trunk");
  EXPECT_TRUE(after["changes"].empty());
}

// Every view load asks for the repository; git is asked again only when one appears or goes.
TEST(FakeDemo, TheRepositoryIsFoundAgainOnlyWhenAGitFolderChanges) {
  TempDir binDir;
  const std::filesystem::path bin = binDir.path();
  TempDir wsDir;
  const std::filesystem::path ws = wsDir.path();
  // The views are asked from a subfolder, so the search has to look upward and notice a .git that
  // appears in the parent.
  std::filesystem::create_directories(ws / "sub");
  // The wrapper needs the full path: it is put first in PATH under the name git, and a plain "git"
  // inside it would call the wrapper again without end.
  std::string realGit = "/usr/bin/git", log = (bin / "calls").string();
  {
    // Logs its arguments and then becomes the real git, so results stay the same and each call
    // leaves one line. The block closes the stream, so the script is complete before it is run.
    std::ofstream script(bin / "git");
    script << "#!/bin/sh\necho \"$*\" >> '" << log << "'\nexec " << realGit << " \"$@\"\n";
  }
  std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
  // Kept so that PATH can be put back at the end; the change applies to the whole process and
  // would reach later tests.
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  // Counts only the calls that search for the repository's top folder; other git calls are logged
  // but ignored. Before the first call there is no log file, and the count is 0.
  auto lookups = [&] {
    std::ifstream in(log);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find("rev-parse --show-toplevel") != std::string::npos;
    return n;
  };
  Sink sink;
  DemoRuntime demo([&](const Json& m) { sink(m); }, DemoOptions{ws.string(), 1, {}});
  Json sub{{"workspace_root", (ws / "sub").string()}};
  auto summary = [&] { return demo.Handle("git/summary", sub).value_or(Json()); };

  // A failed search is remembered too: three requests, three errors, one lookup.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(summary().contains("error"));
  EXPECT_EQ(lookups(), 1);
  ASSERT_EQ(sh(realGit + " init -q -b trunk '" + ws.string() + "'"), "");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(summary()["result"]["branch"], "trunk");
  // One more lookup for the repository that appeared, shared by the three requests after it.
  EXPECT_EQ(lookups(), 2);
  // Removing .git has to be noticed as well. A remembered result would otherwise go on naming a
  // repository that is gone; instead the third lookup finds none.
  std::filesystem::remove_all(ws / ".git");
  EXPECT_EQ(summary()["error"]["message"], "工作区不是 Git 仓库");
  EXPECT_EQ(lookups(), 3);
  ::setenv("PATH", oldPath.c_str(), 1);
}

// Reading the repository never writes its index: the user may be committing in it meanwhile,
// and a refresh would hold index.lock under them.
TEST(FakeDemo, ReadingTheRepositoryLeavesItsIndexAlone) {
  TempDir wsDir;
  const std::filesystem::path ws = wsDir.path();
  std::string q = "'" + ws.string() + "'";
  // The touch gives the committed file another time without changing its text. Its entry in the
  // index is then out of date, which is when a plain git status would refresh the index and write
  // it back.
  ASSERT_EQ(sh("git init -q -b trunk " + q + " && echo a > " + q + "/a.txt && git -C " + q + " add a.txt && git -C " +
               q + " -c user.name=t -c user.email=t@t commit -qm one && touch -d '2001-01-01' " + q + "/a.txt"),
            "");
  // Reads the raw bytes, so any rewrite that changes an entry shows, even if git would report the
  // same status.
  auto index = [&] {
    std::ifstream in(ws / ".git" / "index", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string before = index();
  Sink sink;
  DemoRuntime demo([&](const Json& m) { sink(m); }, DemoOptions{ws.string(), 1, {}});
  Json summary = demo.Handle("git/summary", {{"workspace_root", ws.string()}}).value_or(Json());
  ASSERT_TRUE(summary.contains("result")) << summary.dump();
  // The time differs but the content does not, so the file must not be listed as changed.
  EXPECT_TRUE(summary["result"]["changes"].empty());
  EXPECT_EQ(index(), before);
}

// Outside a repository there is none to show, and what the demo does not do it says.
TEST(FakeDemo, AFolderWithoutARepositoryAndWhatTheDemoDoesNotDo) {
  // The folder must not lie inside some other repository, because git searches the parent folders
  // too.
  TempDir wsDir;
  const std::filesystem::path ws = wsDir.path();
  Sink sink;
  DemoRuntime demo([&](const Json& m) { sink(m); }, DemoOptions{ws.string(), 1, {}});
  Json root{{"workspace_root", ws.string()}};
  // The views that list things answer with an empty list here, while the summary, which needs a
  // repository, answers with an error.
  EXPECT_TRUE(demo.Handle("git/repos", root)->at("result")["repos"].empty());
  EXPECT_EQ(demo.Handle("git/summary", root)->at("error")["message"], "工作区不是 Git 仓库");
  EXPECT_TRUE(demo.Handle("workspace/worktree/list", root)->at("result").empty());
  struct Case {
    const char* method;
    Json params;
  };
  // These methods are known, so they answer with an error instead of nullopt. That is why the
  // result can be dereferenced directly.
  for (const Case& c :
       {Case{"workspace/worktree/create", {{"name", "feature"}}}, Case{"workspace/worktree/remove", {{"path", "/x"}}},
        Case{"remote_workspace/open", {{"id_or_path", "demo/notes"}}}})
    EXPECT_TRUE(demo.Handle(c.method, c.params)->contains("error")) << c.method;
  // The refused calls must not leave anything half made in the workspace either.
  EXPECT_TRUE(std::filesystem::is_empty(ws));
}

// The folders the app opens are kept, listed and found again after a restart.
TEST(FakeDemo, OpenedWorkspacesBecomeTheHistory) {
  TempDir homeDir;
  const std::filesystem::path home = homeDir.path();
  // Both folders have to exist, as workspace/use refuses one that does not.
  std::filesystem::create_directories(home / "first");
  std::filesystem::create_directories(home / "picked");
  std::string first = (home / "first").string(), picked = (home / "picked").string();
  std::string file = (home / "fake-demo.json").string();
  auto options = [&] { return DemoOptions{first, 1, [] { return std::string("2026-12-13T09:00:00Z"); }, file}; };
  auto paths = [](const Json& list) {
    std::vector<std::string> out;
    for (const auto& w : list) out.push_back(w["path"]);
    return out;
  };
  {
    Sink sink;
    DemoRuntime demo([&](const Json& m) { sink(m); }, options());
    EXPECT_TRUE(demo.Handle("workspace/use", {{"path", picked}})->contains("result"));
    Json snap = demo.Handle("state/snapshot", {})->at("result");
    EXPECT_EQ(snap["foreground_workspace"], picked);
    // The workspace from the options comes first, then the one opened later, although the later
    // one is now in the foreground.
    EXPECT_EQ(paths(snap["workspaces"]), (std::vector<std::string>{first, picked}));
    EXPECT_EQ(demo.Handle("workspace/last", {})->at("result"), picked);
    // Here sid holds the new session's workspace_root, not its id. Created without a folder, the
    // session takes the foreground one.
    std::string sid = demo.Handle("session/create", Json::object())->at("result")["workspace_root"];
    EXPECT_EQ(sid, picked);
    // A folder that is not there is refused with its reason.
    Json gone = *demo.Handle("workspace/use", {{"path", (home / "gone").string()}});
    EXPECT_EQ(gone["error"]["data"]["reason"], "工作区目录不存在：" + (home / "gone").string());
    // The refused folder must not replace the last one used.
    EXPECT_EQ(demo.Handle("workspace/last", {})->at("result"), picked);
    // The foreground one, unless an existing folder is preferred.
    for (auto [preferred, resolved] : {std::pair{std::string(), picked}, {first, first}, {home / "gone", picked}})
      EXPECT_EQ(demo.Handle("workspace/resolve_foreground", {{"preferred", preferred}})->at("result"), resolved)
          << preferred;
  }
  Sink sink;
  DemoRuntime again([&](const Json& m) { sink(m); }, options());
  auto kept = [&] { return paths(again.Handle("state/snapshot", {})->at("result")["workspaces"]); };
  EXPECT_EQ(kept(), (std::vector<std::string>{first, picked}));
  // Removes the folder that was in use before the restart; the one from the options stays.
  again.Handle("workspace/remove", {{"path", picked}});
  EXPECT_EQ(kept(), std::vector<std::string>{first});
}

// kyn-gui polls the task list and compares it with what the state snapshot showed: both
// list the same tasks, from the start, and a task that finishes does so in both.
TEST(FakeDemo, TheTaskListAndTheStateSnapshotShowTheSameTasks) {
  Fixture f;
  // Reduces a task list to id and status, so the two lists can be compared whatever their order or
  // other fields.
  auto states = [](const Json& tasks) {
    std::map<std::string, std::string> out;
    for (const auto& t : tasks) out[t["id"].get<std::string>()] = t["status"].get<std::string>();
    return out;
  };
  auto shown = states(f.call("state/snapshot")["result"]["tasks"]);
  ASSERT_EQ(shown["demo-index"], "running");
  // Each task/list counts as a poll and the third one finishes demo-index: polls 0 and 1 show it
  // running, polls 2 to 4 completed. The list is asked before the snapshot, so both show the state
  // after the same poll.
  for (int poll = 0; poll < 5; ++poll) {
    auto listed = states(f.call("task/list")["result"]);
    EXPECT_EQ(listed, states(f.call("state/snapshot")["result"]["tasks"])) << "poll " << poll;
    // Only the first listing can be compared with the snapshot taken at the start, since later
    // polls change the status.
    if (poll == 0) {
      EXPECT_EQ(listed, shown);
    }
  }
  EXPECT_EQ(states(f.call("task/list")["result"])["demo-index"], "completed");
}

TEST(FakeDemo, CleanupForgetsEndedTasksAndKeepsRunningOnes) {
  Fixture f;
  // Reads the snapshot and not task/list, because a listing counts as a poll and could finish the
  // running task between two checks.
  auto tasks = [&] { return f.call("state/snapshot")["result"]["tasks"]; };
  auto running = [&] {
    size_t n = 0;
    for (const auto& t : tasks()) n += t["status"] == "running";
    return n;
  };
  size_t all = tasks().size(), live = running();
  ASSERT_GT(all, live);  // the demo starts with an ended task beside the running ones
  // The count must match the number of ended tasks exactly; running ones are neither counted nor
  // dropped.
  EXPECT_EQ(f.call("task/cleanup")["result"], Json({{"count", all - live}}));
  EXPECT_EQ(tasks().size(), live);
  EXPECT_EQ(running(), live);
  // The ended tasks are already gone, so a second cleanup finds none.
  EXPECT_EQ(f.call("task/cleanup")["result"], Json({{"count", 0}}));
}

}  // namespace
// A rollback undoes the newest turn first, so each file ends as the oldest record had
// it; a record naming a file outside the workspace changes nothing.
TEST(FakeDemo, RollbackRestoresTheFilesOfTheRecords) {
  namespace fs = std::filesystem;
  TempDir tmp;
  const fs::path ws = tmp.path();
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // anything reads it.
  auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The files as they stand after both turns; the records below say what each turn found before
  // it.
  write(ws / "a.txt", "three");
  write(ws / "b.txt", "made");
  {
    Sink sink;
    DemoRuntime demo([&](const Json& m) { sink(m); },
                     DemoOptions{ws.string(), 1, [] { return std::string("2026-12-13T09:00:00Z"); }});
    // Names a.txt relative to the workspace, while newer names the same file by its full path.
    // Both forms must lead to one file.
    Json older{{"unsupported", false},
               {"files", {{{"path", "a.txt"}, {"existedBefore", true}, {"contentBase64", "b25l"}}}}};
    // Two kinds of undo in one record: a.txt existed and gets its earlier content back, b.txt did
    // not and is deleted.
    Json newer{{"unsupported", false},
               {"files",
                {{{"path", (ws / "a.txt").string()}, {"existedBefore", true}, {"contentBase64", "dHdv"}},
                 {{"path", "b.txt"}, {"existedBefore", false}}}}};
    // The path climbs out of the workspace, which must make the whole call fail.
    Json outside{{"unsupported", false}, {"files", {{{"path", "../x.txt"}, {"existedBefore", false}}}}};
    auto apply = [&](Json records) {
      return *demo.Handle("workspace/rollback/apply", {{"workspaceRoot", ws.string()}, {"rollbacks", records}});
    };
    // older alone would have changed a.txt, so finding "three" there shows that one bad record
    // stops the good one beside it too.
    EXPECT_TRUE(apply(Json::array({older, outside})).contains("error"));
    EXPECT_EQ(read(ws / "a.txt"), "three");
    // Records are passed oldest first and undone from the end: newer rewrites a.txt and removes
    // b.txt, then older sets a.txt to "one". In the opposite order a.txt would end with the
    // content from newer.
    EXPECT_EQ(apply(Json::array({older, newer}))["result"]["ok"], true);
    EXPECT_EQ(read(ws / "a.txt"), "one");
    EXPECT_FALSE(fs::exists(ws / "b.txt"));
  }
}

}  // namespace kyn::fakecore
