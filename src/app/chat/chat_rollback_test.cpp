/*
 * Exercises the rollback through the bridge's chat service against a test gateway that records its
 * calls and can be made to fail or to block. The cases check what is sent to kyn-core, which
 * messages and prompts remain, and which state is left when a step is refused or fails. A separate
 * table test calls turnRollbacksFromMessages directly, without the bridge.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "adapter/gateway.h"
#include "app/chat/chat_service.h"
#include "app/chat/chat_targets.h"
#include "app/chat_test_support.h"

namespace kyn::app {
namespace {

using testing::ChatTest;

class Rollback : public ChatTest {
 protected:
  // Builds a finished assistant message that changed one file. Without the record the turn counts
  // as changed but cannot be undone, which is the case that must be refused.
  static conv::ChatMessage changed(const std::string& id, const std::string& file, bool withRecord) {
    auto m = message(id, "assistant", "done");
    conv::MessageChangeSet cs;
    cs.Files.push_back({.Path = file});
    m.ChangeSet = cs;
    if (withRecord) {
      conv::TurnRollback rb;
      rb.AssistantMessageID = id;
      rb.Files.push_back({.Path = file, .ExistedBefore = true, .ContentBase64 = "YQ=="});
      m.Rollback = rb;
    }
    return m;
  }

  // Lists the message ids in transcript order. The explicit this-> is needed because the parameter
  // hides the fixture's session method.
  std::vector<std::string> ids(const std::string& session) {
    std::vector<std::string> out;
    for (const auto& m : this->session(session).Messages) out.push_back(m.ID);
    return out;
  }
};

TEST_F(Rollback, TwoTurnsInOneRequestOldestFirst) {
  // The blanks around "/w" are deliberate: the root that reaches the gateway is expected without
  // them.
  addSession("s1", " /w ",
             {message("u1", "user", "one"), changed("a1", "/w/a.txt", true), message("u2", "user", "two"),
              changed("a2", "/w/b.txt", true), message("u3", "user", "three"), message("a3", "assistant", "ok")});
  // The padded id must still find u2. The cut is at index 2, so u2, a2, u3 and a3 go while u1 and
  // a1 stay.
  auto out = bridge->chat().RollbackChatTurn("s1", " u2 ");
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(ids("s1"), (std::vector<std::string>{"u1", "a1"}));
  auto calls = gateway->CallsOf("CoreWorkspaceRollbackApplyRPC");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Args["workspaceRoot"], "/w");
  ASSERT_EQ(calls[0].Args["rollbacks"].size(), 1u);  // a3 changed nothing

  gateway->ClearCalls();
  // A second rollback on the same session succeeds only if the first one cleared its RollingBack
  // mark. The cut at index 0 leaves an empty transcript.
  ASSERT_TRUE(bridge->chat().RollbackChatTurn("s1", "u1"));
  EXPECT_TRUE(ids("s1").empty());
}

TEST_F(Rollback, BothFileChangingTurnsAreSentTogether) {
  addSession("s1", "/w",
             {message("u1", "user", "one"), changed("a1", "/w/a.txt", true), message("u2", "user", "two"),
              changed("a2", "/w/b.txt", true)});
  // Cutting at the first message puts both file-changing turns in the removed range.
  ASSERT_TRUE(bridge->chat().RollbackChatTurn("s1", "u1"));
  auto calls = gateway->CallsOf("CoreWorkspaceRollbackApplyRPC");
  ASSERT_EQ(calls.size(), 1u);
  const Json& rbs = calls[0].Args["rollbacks"];
  ASSERT_EQ(rbs.size(), 2u);
  // The records keep transcript order, a1 before a2, within the single request.
  EXPECT_EQ(rbs[0]["assistantMessageId"], "a1");
  EXPECT_EQ(rbs[1]["assistantMessageId"], "a2");
  EXPECT_TRUE(ids("s1").empty());
  EXPECT_EQ(bridge->sessions().currentSessionValue(), "s1");
}

TEST_F(Rollback, NoFileChangesSendsNothing) {
  // The reply has no change set, so the list of records is empty and no request goes out, yet the
  // transcript is still cut.
  addSession("s1", "/w", {message("u1", "user", "q"), message("a1", "assistant", "a")});
  ASSERT_TRUE(bridge->chat().RollbackChatTurn("", "u1"));  // the current session
  EXPECT_EQ(gateway->CallCount("CoreWorkspaceRollbackApplyRPC"), 0u);
  EXPECT_TRUE(ids("s1").empty());
}

TEST_F(Rollback, Refusals) {
  // One session serves the whole table: u1 is a valid cut, but a1 after it changed a file without
  // a record, while u2 has no file-changing turn after it.
  auto s = addSession("s1", "/w",
                      {message("u1", " User ", "q"), changed("a1", "/w/a.txt", false), message("u2", "user", "r")});
  struct Case {
    std::string session, message, want;
  } cases[] = {
      {"s1", "", "message id is required"},
      {"s1", "a1", "file does not exist"},
      {"s1", "u-none", "file does not exist"},
      {"s1", "u1", "这轮文件变更缺少安全回退快照，无法回退"},
  };
  for (const auto& c : cases) {
    auto out = bridge->chat().RollbackChatTurn(c.session, c.message);
    ASSERT_FALSE(out) << c.message;
    EXPECT_EQ(out.error().Message(), c.want) << c.message;
  }
  // A refusal must come before any effect: nothing was sent and the three messages are still
  // there.
  EXPECT_EQ(gateway->CallCount("CoreWorkspaceRollbackApplyRPC"), 0u);
  EXPECT_EQ(ids("s1").size(), 3u);

  {
    // Cutting at u2 would otherwise be allowed, so the running flag is the only reason for the
    // refusal that follows.
    bridge->state().Write([&](StateWriteLock&) { s->Running = true; });
  }
  auto running = bridge->chat().RollbackChatTurn("s1", "u2");
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().Message(), "current session is still processing; finish or stop it before rollback");
  {
    // With no current session, the blank id below has nothing to fall back on. That check comes
    // before the running one, so the flag set above does not matter.
    bridge->state().Write([&](StateWriteLock& lk) { lk->currentSessionID.clear(); });
  }
  auto none = bridge->chat().RollbackChatTurn("", "u2");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "session id is required");
}

// kyn-core writes and deletes what the records name, so a record read back from a
// stored transcript is checked against the session's workspace before it goes out.
TEST_F(Rollback, RecordsReachingPastTheWorkspaceAreRefused) {
  // The layout is a workspace "proj" beside a directory "secret", with "proj/out" linking to the
  // latter. A path can thus begin with the workspace's text and still lead outside.
  std::string ws = work() + "/proj";
  std::filesystem::create_directories(ws + "/src");
  std::filesystem::create_directories(work() + "/secret");
  std::filesystem::create_directory_symlink(work() + "/secret", ws + "/out");
  // The field sent says whether the record may reach the gateway; it decides the call count, the
  // outcome and the remaining messages below.
  struct Case {
    std::string workspace, recordWorkspace, file;
    bool sent;
  } cases[] = {
      {ws, ws, ws + "/src/a.txt", true},
      {ws, "", "src/new.txt", true},  // relative to the workspace
      {ws + "/", ws, ws + "/src/../b.txt", true},
      {ws, ws, "/etc/passwd", false},
      {ws, ws, "../secret/key", false},
      {ws, ws, ws + "/src/../../secret/key", false},
      {ws, ws, ws + "/out/key", false},  // a link inside that leads out
      {ws, ws, ws, false},               // the workspace itself
      {ws, ws, "", false},
      {ws, work() + "/secret", ws + "/src/a.txt", false},
      {"", "", ws + "/src/a.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workspace + " | " + c.recordWorkspace + " | " + c.file);
    // Clearing the recorded calls makes the count below belong to this case alone.
    gateway->ClearCalls();
    auto turn = changed("a1", c.file, true);
    turn.Rollback->WorkspacePath = c.recordWorkspace;
    addSession("s1", c.workspace, {message("u1", "user", "q"), turn});
    auto out = bridge->chat().RollbackChatTurn("s1", "u1");
    EXPECT_EQ(gateway->CallCount("CoreWorkspaceRollbackApplyRPC"), c.sent ? 1u : 0u);
    EXPECT_EQ(static_cast<bool>(out), c.sent) << (out ? "" : out.error().Message());
    // An accepted rollback at u1 removes both messages; a refused one must leave both, since the
    // paths are checked before the transcript is touched.
    EXPECT_EQ(ids("s1").size(), c.sent ? 0u : 2u);
  }
}

// The files are restored without the state lock; meanwhile the session takes no send
// and no second rollback, so restored files always come with the cut transcript.
TEST_F(Rollback, NoSendStartsWhileTheFilesAreRestored) {
  addSession("s1", "/w", {message("u1", "user", "q"), changed("a1", "/w/a.txt", true)});
  // The handler blocks on this promise, which holds the rollback between its two locked sections
  // for as long as the test needs.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  gateway->Handle<void>("CoreWorkspaceRollbackApplyRPC", [released](const Json&) -> Status {
    released.wait();
    return Ok();
  });
  // The rollback needs a thread of its own because it stays blocked in the handler while this
  // thread tries the other operations.
  auto rolled = std::async(std::launch::async, [&] { return bridge->chat().RollbackChatTurn("s1", "u1"); });
  // Once the call has been seen, the first locked section is over and RollingBack is set, so the
  // checks below do not depend on timing.
  ASSERT_TRUE(gateway->WaitForCalls("CoreWorkspaceRollbackApplyRPC", 1, std::chrono::seconds(10)));

  auto sent = bridge->chat().SendChat("s1", "", "next", {});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Message(), "current session is still processing");
  auto again = bridge->chat().RollbackChatTurn("s1", "u1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "current session is still processing; finish or stop it before rollback");
  // The transcript is cut only after the gateway has answered, so both messages are still present
  // here.
  EXPECT_EQ(ids("s1").size(), 2u);

  // Lets the handler return, after which the rollback enters its second locked section and
  // finishes.
  release.set_value();
  auto out = rolled.get();
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_TRUE(ids("s1").empty());
  // The refused send must not have started a turn, not even a late one.
  EXPECT_EQ(gateway->CallCount("CoreStartTurnStreamWithRequestRPC"), 0u);
  // The session takes sends again.
  gateway->ScriptTurn({ev("turn.completed")});
  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "next", {}));
  ASSERT_TRUE(waitRunners());
  // The two messages are the new user message and its reply; nothing of the removed turn has come
  // back.
  EXPECT_EQ(ids("s1").size(), 2u);
}

TEST_F(Rollback, UserRoleIgnoresCaseAndBlanks) {
  // The cut at u1 keeps u0, which shows that the match is by id and not simply the first user
  // message.
  addSession("s1", "/w", {message("u0", "user", "a"), message("u1", " USER ", "q")});
  ASSERT_TRUE(bridge->chat().RollbackChatTurn("s1", "u1"));
  EXPECT_EQ(ids("s1"), (std::vector<std::string>{"u0"}));
}

TEST_F(Rollback, CoreRefusalKeepsTheTranscript) {
  addSession("s1", "/w", {message("u1", "user", "q"), changed("a1", "/w/a.txt", true)});
  // The error arises after the session was marked but before the cut, so the message must be
  // passed on and both messages kept.
  gateway->FailWith("CoreWorkspaceRollbackApplyRPC", Error("hash mismatch"));
  auto out = bridge->chat().RollbackChatTurn("s1", "u1");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "hash mismatch");
  EXPECT_EQ(ids("s1").size(), 2u);
}

TEST_F(Rollback, PromptsOfRemovedTurnsGo) {
  addSession("s1", "/w",
             {message("u1", "user", "q"), message("a1", "assistant", "", "waiting"), message("u2", "user", "r"),
              message("a2", "assistant", "", "waiting")});
  {
    bridge->state().Write([&](StateWriteLock& lk) {
      // Each prompt is tied to one reply, p-old to a1 and p-new to a2, so a cut at u2 separates
      // them.
      for (auto [pid, aid] : {std::pair{"p-old", "a1"}, std::pair{"p-new", "a2"}}) {
        conv::promptState p;
        p.Card.ID = pid;
        p.Card.SessionID = "s1";
        p.AssistantMessageID = aid;
        lk->prompts[pid] = p;
      }
    });
  }
  ASSERT_TRUE(bridge->chat().RollbackChatTurn("s1", "u2"));
  bridge->state().Read([&](const StateReadLock& lk) {
    // The prompt of the kept turn must survive although it belongs to the same session.
    EXPECT_TRUE(lk->prompts.contains("p-old"));
    EXPECT_FALSE(lk->prompts.contains("p-new"));
  });
}

TEST_F(Rollback, SaveFailureLeavesTheSessionUnsaved) {
  addSession("s1", "/w", {message("u1", "user", "q"), message("a1", "assistant", "a")});
  // The replies have no file changes, so the save is the first step that can fail here, after the
  // cut in memory.
  gateway->FailWith("CoreSaveSessionMessagesRPC", Error("disk full"));
  auto out = bridge->chat().RollbackChatTurn("s1", "u1");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "disk full");
  auto s = session("s1");
  // The empty transcript together with Persisted being false shows that the cut is kept and known
  // to be unsaved.
  EXPECT_FALSE(s.Persisted);
  EXPECT_TRUE(s.NeedsAttention);
  EXPECT_TRUE(s.Messages.empty());
}

TEST_F(Rollback, SetCurrentFailureIsANoticeOnly) {
  addSession("s1", "/w", {message("u1", "user", "q")});
  // The save itself sets the session current; the one after it fails.
  int calls = 0;
  gateway->Handle<void>("CoreSetCurrentSessionRPC", [&calls](const Json&) -> Status {
    // Failing the second call only lets the save through and hits the separate update that follows
    // it.
    if (++calls == 2) return Fail("busy");
    return Ok();
  });
  // The outcome is still a success; the error's text appears only in the notification.
  ASSERT_TRUE(bridge->chat().RollbackChatTurn("s1", "u1"));
  ASSERT_FALSE(notices().empty());
  EXPECT_EQ(notices()[0].message, "回滚已完成，但更新当前会话时出错：busy");
  EXPECT_EQ(notices()[0].tone, "warning");
}

}  // namespace
}  // namespace kyn::app

namespace kyn::app::conv {
namespace {

TEST(RollbackRecords, CollectedInOrderOrRefused) {
  // r1 lists a file and r2 none; both are expected back, so a record is collected even when its
  // file list is empty.
  TurnRollback r1{.AssistantMessageID = "a1", .Files = {{.Path = "x"}}};
  TurnRollback r2{.AssistantMessageID = "a3"};
  MessageChangeSet changed{.ID = "cs", .Files = {{.Path = "y"}}};
  // A change set without files does not count as a change and therefore needs no record.
  MessageChangeSet empty{.ID = "cs0"};
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    std::optional<std::vector<TurnRollback>> want;  // nullopt: refused
  };
  // The rows also show that a user message's change set is ignored and that the padded,
  // capitalised role " Assistant " is still recognised.
  std::vector<Case> cases = {
      {"only users and plain replies",
       {{.Role = "user", .ChangeSet = changed}, {.Role = "assistant"}, {.Role = "assistant", .ChangeSet = empty}},
       std::vector<TurnRollback>{}},
      {"records in order",
       {{.Role = " Assistant ", .Rollback = r1},
        {.Role = "user"},
        {.Role = "assistant", .ChangeSet = changed, .Rollback = r2}},
       std::vector<TurnRollback>{r1, r2}},
      {"changes without a record",
       {{.Role = "assistant", .Rollback = r1}, {.Role = "assistant", .ChangeSet = changed}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = turnRollbacksFromMessages(c.messages);
    // One changed turn without a record refuses the whole list, even though the reply before it
    // has one.
    if (!c.want) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), "这轮文件变更缺少安全回退快照，无法回退") << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, *c.want) << c.name;
  }
}

}  // namespace
}  // namespace kyn::app::conv
