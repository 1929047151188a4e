/*
 * Drives sends and resumes on a live bridge whose gateway is scripted, then checks the stored
 * messages, the running entry and the calls that reached kyn-core. A test adds a session, scripts
 * the turn or an RPC answer, and only then sends, because the send hands the turn to a runner on
 * another thread. Final state is therefore read after waitRunners, while a turn left open lets a
 * test look at the placeholder in between. Two tests near the end call the input and attachment
 * helpers directly, without a send.
 */
#include <gtest/gtest.h>

#include <future>

#include "adapter/gateway.h"
#include "app/attachments/attachment_service.h"
#include "app/bindings.h"
#include "app/chat/chat_service.h"
#include "app/chat_test_support.h"

namespace kyn::app {
namespace {

using testing::ChatTest;
using testing::RacingRekey;

// Inside the unnamed namespace this name hides the production class kyn::app::ChatSend, so the
// tests have to stay in the same namespace for TEST_F to pick the fixture.
class ChatSend : public ChatTest {};

// Paths that are blank count as no attachment, so {" ", ""} does not rescue the blank text. The
// check comes before the reasoning level is passed on: "high" causes no RPC.
TEST_F(ChatSend, BlankTextWithoutAttachmentsIsRefusedFirst) {
  addSession("s1", "/w");
  auto out = bridge->chat().SendChatWithReasoning("s1", "", " \n ", {" ", ""}, "high");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "message content is required");
  EXPECT_EQ(gateway->CallCount("CoreSetReasoningLevelRPC"), 0u);
  EXPECT_TRUE(session("s1").Messages.empty());
}

// The level is sent to kyn-core before the running check, so a refused send has still changed it.
// It arrives trimmed and in lower case: "  Medium " becomes "medium".
TEST_F(ChatSend, RunningSessionRefusesButKeepsTheReasoningLevel) {
  auto s = addSession("s1", "/w");
  {
    // The flag is set by hand under the state lock; no turn has to run for the refusal.
    bridge->state().Write([&](StateWriteLock&) { s->Running = true; });
  }
  auto out = bridge->chat().SendChatWithReasoning("s1", "", "hi", {}, "  Medium ");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "current session is still processing");
  auto calls = gateway->CallsOf("CoreSetReasoningLevelRPC");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Args["level"], "medium");
}

// The core's error reaches the caller unchanged, and it ends the send before a user message or
// placeholder is recorded.
TEST_F(ChatSend, ReasoningLevelRefusedByKynCoreEndsTheSend) {
  addSession("s1", "/w");
  gateway->FailWith("CoreSetReasoningLevelRPC", Error("unknown level"));
  auto out = bridge->chat().SendChatWithReasoning("s1", "", "hi", {}, "ultra");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "unknown level");
  EXPECT_TRUE(session("s1").Messages.empty());
}

// With blank text the message content is the fixed prompt, but the title comes from the
// attachment, so the session is not named after the prompt.
TEST_F(ChatSend, AttachmentOnlySendUsesTheFixedPrompt) {
  // A real directory is needed here, since the relative path "notes.txt" is looked up in the
  // session's workspace.
  addSession("s1", work());
  writeFile(work() + "/notes.txt", "hello");
  gateway->ScriptTurn({ev("turn.completed")});
  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "", {"notes.txt"}));
  ASSERT_TRUE(waitRunners());
  auto s = session("s1");
  ASSERT_EQ(s.Messages.size(), 2u);
  EXPECT_EQ(s.Messages[0].Content, "Read and process the attachments.");
  EXPECT_EQ(s.Title, "notes.txt");
  ASSERT_EQ(s.Messages[0].Attachments.size(), 1u);
  EXPECT_EQ(s.Messages[0].Attachments[0].WorkspacePath, "notes.txt");
  EXPECT_EQ(s.Messages[0].Attachments[0].OriginalPath, "notes.txt");
  auto starts = gateway->CallsOf("CoreStartTurnStreamWithRequestRPC");
  ASSERT_EQ(starts.size(), 1u);
  // Searched for rather than compared, so the input may carry more than the prompt.
  EXPECT_NE(starts[0].Args["request"]["input"].get<std::string>().find("Read and process the attachments."),
            std::string::npos);
}

// The path given is the workspace directory itself: it exists but is no file. Attachments are
// prepared before the session is touched, so the failure leaves neither messages nor the running
// flag.
TEST_F(ChatSend, MissingAttachmentFailsWithoutAppending) {
  addSession("s1", work());
  auto out = bridge->chat().SendChat("s1", "", "look", {work()});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "attachment path must be a file: " + work());
  EXPECT_TRUE(session("s1").Messages.empty());
  EXPECT_FALSE(session("s1").Running);
}

// Holds the turn open to see the state between the send and the first event: a finished user
// message, then a placeholder with the same creation time.
TEST_F(ChatSend, MessagesAndPlaceholderAreRecorded) {
  addSession("s1", "/w");
  gateway->ScriptTurn({}, false);  // the turn stays open
  auto out = bridge->chat().SendChat("s1", "", "  整理一下发布说明  ", {});
  ASSERT_TRUE(out) << out.error().Message();
  auto s = session("s1");
  ASSERT_EQ(s.Messages.size(), 2u);
  EXPECT_EQ(s.Messages[0].Role, "user");
  EXPECT_EQ(s.Messages[0].Content, "整理一下发布说明");
  EXPECT_EQ(s.Messages[0].State, "completed");
  EXPECT_EQ(s.Messages[1].Role, "assistant");
  EXPECT_EQ(s.Messages[1].Content, "思考中");
  EXPECT_TRUE(s.Messages[1].IsPlaceholder);
  EXPECT_EQ(s.Messages[0].CreatedAt, s.Messages[1].CreatedAt);
  EXPECT_TRUE(s.Running);
  EXPECT_NE(s.Title, "新对话");  // the first message names the session
  EXPECT_EQ(out->currentSessionId, "s1");
  EXPECT_TRUE(hasRunningEntry("s1"));
  // The runner opens the stream on its own thread, so the test has to wait for the turn to appear.
  auto turn = gateway->NextTurn(std::chrono::seconds(5));
  ASSERT_TRUE(turn);
  turn->Send(ev("turn.completed"));
  // The stream was scripted to stay open, so it is closed by hand before waiting for the runner.
  turn->End();
  ASSERT_TRUE(waitRunners());

  // A later message leaves a real title alone.
  std::string title = session("s1").Title;
  // Gives the second pair of messages a later time than the first.
  clock.Advance(std::chrono::seconds(1));
  gateway->ScriptTurn({ev("turn.completed")});
  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "另一件事", {}));
  ASSERT_TRUE(waitRunners());
  EXPECT_EQ(session("s1").Title, title);
}

// The first save may answer with another id. The session then moves from "local" to "core-1", and
// the snapshot, the running entry and the turn request have to follow, or events and stops would
// look for a session that is gone.
TEST_F(ChatSend, NewIdOnTheFirstSaveIsUsedEverywhere) {
  addSession("local", "/w");
  adapter::SessionMeta saved;
  saved.ID = "core-1";
  gateway->Answer("CoreSaveSessionMessagesRPC", saved);
  gateway->ScriptTurn({}, false);
  auto out = bridge->chat().SendChat("local", "", "hi", {});
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->currentSessionId, "core-1");
  EXPECT_TRUE(hasRunningEntry("core-1"));
  EXPECT_FALSE(hasSession("local"));
  auto turn = gateway->NextTurn(std::chrono::seconds(5));
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->Request.SessionID, "core-1");
  turn->Send(ev("turn.completed"));
  turn->End();
  ASSERT_TRUE(waitRunners());
}

// A failed first save is not an error of the call: the send answers a snapshot, and the failure
// shows on the reply and in a notice.
TEST_F(ChatSend, FailedFirstSaveStartsNoTurnAndResumeResends) {
  addSession("s1", "/w");
  // Fails a single call, so the save made by the resume below goes through.
  gateway->FailOnce("CoreSaveSessionMessagesRPC", Error("kyn-core busy"));
  auto out = bridge->chat().SendChat("s1", "", "please", {});
  ASSERT_TRUE(out) << out.error().Message();
  auto s = session("s1");
  EXPECT_FALSE(s.Running);
  EXPECT_TRUE(s.NeedsAttention);
  ASSERT_EQ(s.Messages.size(), 2u);
  EXPECT_EQ(s.Messages[1].State, "failed");
  // This mark makes the resume send the user's text again, as the core never received the turn.
  EXPECT_TRUE(s.Messages[1].retryStart);
  EXPECT_FALSE(s.Messages[1].IsPlaceholder);
  EXPECT_FALSE(hasRunningEntry("s1"));
  ASSERT_FALSE(notices().empty());
  EXPECT_EQ(notices()[0].message, "kyn-core busy");
  EXPECT_EQ(gateway->CallCount("CoreStartTurnStreamWithRequestRPC"), 0u);

  clock.Advance(std::chrono::seconds(1));
  gateway->ScriptTurn({ev("turn.completed")});
  ASSERT_TRUE(bridge->chat().ResumeFailedTurn("s1"));
  ASSERT_TRUE(waitRunners());
  auto starts = gateway->CallsOf("CoreStartTurnStreamWithRequestRPC");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].Args["request"]["input"], "please");
  // Two messages were there and the resume adds one, so the user message is not repeated.
  EXPECT_EQ(session("s1").Messages.size(), 3u);
}

// The running turn is registered with the new messages, so 停止 works while the
// first save is still out; the turn then never starts, whatever id the save gave.
TEST_F(ChatSend, StopDuringTheFirstSaveStartsNoTurn) {
  addSession("s1", "/w");
  std::promise<void> release;
  // The handler keeps its own copy of the future, which a plain std::future would not allow.
  std::shared_future<void> released = release.get_future().share();
  gateway->Handle<adapter::SessionMeta>("CoreSaveSessionMessagesRPC", [released](const Json&) {
    released.wait();
    adapter::SessionMeta saved;
    saved.ID = "core-1";
    return Result<adapter::SessionMeta>(saved);
  });
  // The send blocks inside the save, so it needs a thread of its own while this one cancels.
  std::future<ChatOutcome> sent =
      std::async(std::launch::async, [&] { return bridge->chat().send().SendChatOutcome("s1", "", "please", {}); });
  // Once the save is called, the messages and the running entry are already registered; cancelling
  // earlier could find nothing to stop.
  ASSERT_TRUE(gateway->WaitForCalls("CoreSaveSessionMessagesRPC", 1, std::chrono::seconds(10)));

  // Uses the old id, because the save that brings "core-1" has not answered yet.
  auto stopped = bridge->chat().CancelSession("s1");
  ASSERT_TRUE(stopped) << stopped.error().Message();
  release.set_value();
  ChatOutcome out = sent.get();
  EXPECT_FALSE(out.Err);
  // The stop is reported beside an empty Err: the message was recorded, only the turn did not
  // start.
  ASSERT_TRUE(out.NotStarted);
  EXPECT_EQ(out.NotStarted->Message(), "已停止生成");
  ASSERT_TRUE(waitRunners());

  EXPECT_EQ(gateway->CallCount("CoreStartTurnStreamWithRequestRPC"), 0u);
  EXPECT_FALSE(hasRunningEntry("s1"));
  EXPECT_FALSE(hasRunningEntry("core-1"));
  // The save's new id is applied even though the turn was stopped, so the session is found under
  // "core-1".
  auto s = session("core-1");
  EXPECT_FALSE(s.Running);
  ASSERT_EQ(s.Messages.size(), 2u);
  EXPECT_EQ(s.Messages[1].State, "failed");
  EXPECT_TRUE(s.Messages[1].retryStart);
  ASSERT_FALSE(s.Messages[1].Items.empty());
  EXPECT_EQ(s.Messages[1].Items.back().Text, "已停止生成");
  // A stop the user asked for must not be shown as a failure.
  for (const auto& n : notices()) EXPECT_NE(n.tone, "danger") << n.message;
}

TEST_F(ChatSend, BoundByName) {
  addSession("s1", "/w");
  gateway->ScriptTurn({ev("turn.completed")});
  auto methods = BridgeServiceBindings(bridge);
  // An unknown name gives an empty function, which the checks below read as false.
  auto find = [&](const std::string& name) -> BoundMethod {
    for (auto& [n, fn] : methods)
      if (n == name) return fn;
    return nullptr;
  };
  for (const char* name : {"SendChat", "SendChatWithReasoning", "ResumeFailedTurn", "CancelSession", "RollbackChatTurn",
                           "CreateSession", "EnsureWorkspaceSession", "SelectSession", "RenameSession", "DeleteSession",
                           "ArchiveSession", "ArchiveWorkspaceSessions"})
    EXPECT_TRUE(find(std::string("BridgeService.") + name)) << name;
  auto send = find("BridgeService.SendChatWithReasoning");
  ASSERT_TRUE(send);
  // A null reasoning level is accepted from the front end.
  auto sent = send(Json::array({"s1", "", "hello", Json::array(), nullptr}));
  ASSERT_TRUE(sent) << sent.error().Message();
  EXPECT_EQ((*sent)["currentSessionId"], "s1");
  ASSERT_TRUE(waitRunners());
  auto refused = send(Json::array({"s1", "", "  ", Json::array(), ""}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(EncodeBoundError(refused.error()).message, "message content is required");
  EXPECT_FALSE(find("BridgeService.ArchiveSession")(Json::array({"s1"})));  // one argument short
}

// Walks the conditions for a re-send: a session, a marked last assistant reply, and a user message
// before it.
TEST_F(ChatSend, RejectedStartInput) {
  conv::sessionState s;
  EXPECT_FALSE(rejectedStartInput(nullptr).found);
  EXPECT_FALSE(rejectedStartInput(&s).found);
  auto user = message("u1", "user", "again please");
  // The stored attachment has more fields than the adapter's; name, path, MIME type and kind are
  // carried over and the rest are left out.
  user.Attachments.push_back({.Name = "a.png",
                              .Path = "/w/a.png",
                              .MIME = "image/png",
                              .Kind = "image",
                              .WorkspacePath = "a.png",
                              .OriginalPath = "/src/a.png",
                              .Copied = true});
  auto failed = message("a1", "assistant", "", "failed");
  failed.retryStart = true;
  s.Messages = {user, failed};
  auto got = rejectedStartInput(&s);
  ASSERT_TRUE(got.found);
  EXPECT_EQ(got.input, "again please");
  ASSERT_EQ(got.attachments.size(), 1u);
  EXPECT_EQ(got.attachments[0], (adapter::Attachment{"a.png", "/w/a.png", "image/png", "image"}));
  // The reply's state is still "failed" here, so the mark alone decides.
  s.Messages.back().retryStart = false;
  EXPECT_FALSE(rejectedStartInput(&s).found);
  s.Messages = {failed};
  s.Messages.back().retryStart = true;
  EXPECT_FALSE(rejectedStartInput(&s).found);  // no user message before it
}

// A file inside the workspace is used where it lies; one outside is copied under .kyn/attachments
// in the workspace.
TEST_F(ChatSend, AttachmentPreparation) {
  writeFile(work() + "/in.txt", "x");
  // Eight header bytes plus the four of "rest" make 12, the size expected of the copy below.
  writeFile(tmp() + "/pic.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
  auto inside = prepareOneForSession("in.txt", work());
  ASSERT_TRUE(inside) << inside.error().Message();
  EXPECT_EQ(inside->first.Path, work() + "/in.txt");
  EXPECT_FALSE(inside->first.Copied);

  auto outside = prepareOneForSession(tmp() + "/pic.png", work());
  ASSERT_TRUE(outside) << outside.error().Message();
  EXPECT_TRUE(outside->first.Copied);
  EXPECT_TRUE(outside->first.Path.starts_with(work() + "/.kyn/attachments/"));
  EXPECT_EQ(outside->first.Kind, "image");
  EXPECT_EQ(readFile(outside->first.Path).size(), 12u);

  EXPECT_FALSE(prepareOneForSession(" ", work()));
  EXPECT_TRUE(pathInsideWorkspace("/w", "/w"));
  // A shared prefix is not enough: "/w2/x" begins with "/w" but lies in another directory. The
  // next check shows that case matters too.
  EXPECT_FALSE(pathInsideWorkspace("/w2/x", "/w"));
  EXPECT_FALSE(pathInsideWorkspace("/W/x", "/w"));
}

// Changes the session's id from "x1" to "x2" while the send is resolving its workspace. The send
// must carry on with the renamed session and store the workspace there.
TEST_F(ChatSend, ASendResolvesTheWorkspaceOfTheIdReadUnderTheLock) {
  addSession("cur", work());
  // The empty workspace is what makes the send ask for one.
  addSession("x1", "");
  RacingRekey rekey(bridge->state(), bridge->sessions(), "x1", "x2");
  std::atomic<bool> rekeyed{false};
  gateway->Handle<std::string>("ResolveSessionWorkspace", [&](const Json& args) -> Result<std::string> {
    // Only the first call renames; a repeated call, which may carry the new id, just answers.
    if (!rekeyed.exchange(true)) {
      EXPECT_EQ(args["sessionID"], "x1");
      EXPECT_TRUE(rekey.Go());
    }
    return work();
  });
  gateway->ScriptTurn({ev("turn.completed")});
  auto out = bridge->chat().send().SendChatOutcome("x1", "", "hi", {});
  ASSERT_TRUE(waitRunners());
  ASSERT_TRUE(rekeyed.load());
  EXPECT_FALSE(out.Err) << out.Err->Message();
  EXPECT_EQ(session("x2").WorkspacePath, work());
}

}  // namespace
}  // namespace kyn::app
