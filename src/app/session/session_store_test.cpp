/*
 * Drives the session store reached through b->sessions() and checks how it saves, creates,
 * selects, restores and prunes session records. A scripted gateway answers or fails core calls by
 * name and keeps a log of their arguments, so a typical test seeds the shared state, runs one
 * store method, then compares both the resulting state and the calls that went out. Seeding and
 * some checks run inside the state's Write and Read callbacks; others use a snapshot from stateOf.
 * Methods ending in Locked are called with the write lock already held, the rest outside it.
 */
#include <filesystem>

#include "app/bridge_service_test_support.h"
#include "app/conversation/transcript_codec.h"
#include "base/files.h"

namespace kyn::app {
namespace {

using adapter::SessionMeta;
using conv::sessionState;
using testing::BridgeTest;
using testing::stateOf;

// Builds on BridgeTest, which supplies the gateway, clock and logs used below; the helpers here
// cut the setup of a service and its records to one line each.
class SessionStoreTest : public BridgeTest {
 protected:
  // The core must be told to start before make() builds the service. Calls logged during that
  // start are then cleared, so counts and at(0) lookups in a test see nothing but what the test
  // itself caused.
  std::shared_ptr<BridgeService> ready() {
    startSucceeds();
    auto b = make();
    gateway->ClearCalls();
    return b;
  }
  // Writes the record straight into the state map, without a core call, and marks it Persisted as
  // if it had been saved before. The returned pointer is the very object the store holds, so later
  // changes by the store show through it. A second put with the same id replaces the earlier
  // record.
  sessionRef put(BridgeService& b, const std::string& id, const std::string& ws, int64_t updated,
                 std::vector<conv::ChatMessage> messages = {}) {
    auto s = std::make_shared<sessionState>();
    s->ID = id;
    s->Title = "title " + id;
    s->WorkspacePath = ws;
    s->UpdatedAt = Time::FromUnix(updated, 0);
    s->Messages = std::move(messages);
    s->Persisted = true;
    return b.state().Write([&](StateWriteLock& lk) {
      lk->sessions[id] = s;
      return s;
    });
  }
  // The title travels inside the Metadata JSON, not in a field of its own, so the store has to dig
  // it out; an empty title lets a test reach the fallback to the id.
  static coreapi::Session coreSession(const std::string& id, const std::string& title, int64_t updated) {
    coreapi::Session s;
    s.ID = id;
    s.Metadata = Json{{"title", title}};
    s.UpdatedAt = Time::FromUnix(updated, 0);
    return s;
  }
};

// Eleven pushes against a limit of ten: t11 ends up at the front, t2 at the back, and t1 is
// dropped.
TEST_F(SessionStoreTest, NoticesNewestFirstAtMostTen) {
  auto b = ready();
  b->state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    for (int i = 1; i <= 11; ++i) {
      clock.Advance(std::chrono::seconds(1));
      // The last push passes an empty tone to reach the default, "info", while the message " m "
      // must come back trimmed to "m".
      b->context().pushNotificationLocked(lk, "t" + std::to_string(i), " m ", i == 11 ? "" : "warning");
    }
    ASSERT_EQ(lk->notifications.size(), 10u);
    EXPECT_EQ(lk->notifications.front().title, "t11");
    EXPECT_EQ(lk->notifications.front().tone, "info");
    EXPECT_EQ(lk->notifications.front().message, "m");
    EXPECT_EQ(lk->notifications.back().title, "t2");  // t1 was pushed out
    // A title of nothing but blanks gets the default title instead of being stored blank.
    b->context().pushNotificationLocked(lk, "  ", "x", "  ");
    EXPECT_EQ(lk->notifications.front().title, "通知");
    EXPECT_TRUE(lk->notifications.front().id.starts_with("notice-"));
  });
}

// The core may answer a save with a different id. The map key, the record's own ID, the current
// session, the running conversation and the prompts of that session must all move together; a
// reference left on "old" would point at a record that no longer exists.
TEST_F(SessionStoreTest, PersistRekeysWhenCoreSavesUnderAnotherID) {
  auto b = ready();
  auto s = put(*b, "old", "/ws", 100, {{.ID = "u1", .Role = "user", .Content = "hi", .State = "completed"}});
  {
    b->state().Write([&](StateWriteLock& lk) {
      // The padded " old " here and in prompt p1 must still be recognised as "old", so the move
      // has to compare trimmed ids. Prompt p2 belongs to another session and must stay as it is.
      lk->currentSessionID = " old ";
      lk->runningConversations["old"] = runningConversation{.AssistantMessageID = "a1"};
      lk->prompts["p1"] = conv::promptState{.Card = {.ID = "p1", .SessionID = " old "}};
      lk->prompts["p2"] = conv::promptState{.Card = {.ID = "p2", .SessionID = "other"}};
    });
  }
  gateway->Answer<SessionMeta>("CoreSaveSessionMessagesRPC", {.ID = " new "});
  ASSERT_TRUE(b->sessions().persistSession(s));
  b->state().Read([&](const StateReadLock& lk) {
    EXPECT_TRUE(s->Persisted);
    EXPECT_EQ(s->ID, "new");
    EXPECT_FALSE(lk->sessions.contains("old"));
    EXPECT_EQ(lk->sessions.at("new"), s);
    EXPECT_EQ(lk->currentSessionID, "new");
    EXPECT_FALSE(lk->runningConversations.contains("old"));
    EXPECT_EQ(lk->runningConversations.at("new").AssistantMessageID, "a1");
    EXPECT_EQ(lk->prompts.at("p1").Card.SessionID, "new");
    EXPECT_EQ(lk->prompts.at("p2").Card.SessionID, "other");
    auto saved = gateway->CallsOf("CoreSaveSessionMessagesRPC");
    ASSERT_EQ(saved.size(), 1u);
    // The save goes out under the old id, since the new one is known only from its reply. The two
    // calls that follow use "new", and the rename carries the title the record already had.
    EXPECT_EQ(saved[0].Args["sessionID"], "old");
    EXPECT_EQ(saved[0].Args["workspace"], "/ws");
    EXPECT_FALSE(saved[0].Args["messages"].empty());
    EXPECT_EQ(gateway->CallsOf("CoreSetCurrentSessionRPC").at(0).Args["sessionID"], "new");
    EXPECT_EQ(gateway->CallsOf("CoreRenameSessionRPC").at(0).Args["sessionID"], "new");
    EXPECT_EQ(gateway->CallsOf("CoreRenameSessionRPC").at(0).Args["title"], "title old");
  });
}

// Saving takes three core calls in a fixed order: save the messages, set the current session,
// rename. A failure at one step stops the later ones, and the record counts as persisted only once
// all three have succeeded.
TEST_F(SessionStoreTest, PersistFailuresAreReportedAndLeaveTheRecordUnpersisted) {
  struct Case {
    std::string failing;
    size_t saves, setCurrents, renames;
  };
  // Each row gives the failing call and how often each of the three is expected. With the second
  // one failing, for example, the counts are 1, 1, 0: the save went through, the rename was never
  // tried.
  const std::vector<Case> cases = {
      {"CoreSaveSessionMessagesRPC", 1, 0, 0},
      {"CoreSetCurrentSessionRPC", 1, 1, 0},
      {"CoreRenameSessionRPC", 1, 1, 1},
  };
  auto b = ready();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // The successful retry at the end of the previous round also logged calls, which would
    // otherwise be added to this round's counts.
    gateway->ClearCalls();
    // FailOnce fails a single call, so the retry at the end of the round can succeed without any
    // change to the script.
    gateway->FailOnce(c.failing, Error("disk full"));
    auto s = put(*b, "s1", "/ws", 100);
    // All rounds share one service and notices pile up, so the check is for one more than before,
    // not for a total.
    size_t before = stateOf(*b).notifications.size();
    // The plan is made under the write lock, but run after the lock has been released, when the
    // core is called and the failure notice is added.
    auto plan = b->state().Write([&](StateWriteLock& lk)
                                     KYN_REQUIRES(lk) { return b->sessions().planSessionSaveLocked(lk, s); });
    auto st = b->sessions().runSessionSaveOrNotify(plan, "保存失败");
    const AppState st2 = stateOf(*b);
    const AppState* lk = &st2;
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "disk full");
    EXPECT_FALSE(s->Persisted);
    EXPECT_EQ(s->ID, "s1");
    EXPECT_EQ(gateway->CallCount("CoreSaveSessionMessagesRPC"), c.saves);
    EXPECT_EQ(gateway->CallCount("CoreSetCurrentSessionRPC"), c.setCurrents);
    EXPECT_EQ(gateway->CallCount("CoreRenameSessionRPC"), c.renames);
    ASSERT_EQ(lk->notifications.size(), before + 1);
    EXPECT_EQ(lk->notifications.front().title, "保存失败");
    EXPECT_EQ(lk->notifications.front().tone, "danger");
    EXPECT_EQ(lk->notifications.front().message, "disk full");
    // The next persist sends the transcript again and succeeds.
    ASSERT_TRUE(b->sessions().persistSession(s));
    EXPECT_TRUE(s->Persisted);
  }
}

// With no core the save returns an error and leaves the record unpersisted. The message is the
// store's own, not the "no core" reason given for the failed start.
TEST_F(SessionStoreTest, PersistWithoutCoreFails) {
  startFails("no core");
  auto b = make();
  auto s = put(*b, "s1", "/ws", 100);
  auto st = b->sessions().persistSession(s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "runtime core unavailable");
  EXPECT_FALSE(s->Persisted);
}

// A created session takes its id and time from the core's reply, joins the state as the current
// one, and its workspace becomes the active one. The choice is also written to disk.
TEST_F(SessionStoreTest, CreateInCoreThenMakeCurrent) {
  auto b = ready();
  // The selection file is placed next to the config file, its name being the config path plus
  // ".desktop-state.json", so the directory has to exist before the session is created.
  std::filesystem::create_directories(home());
  gateway->SetConfigPath(home() + "/.kyn.json");
  // The blank title in the reply must not overwrite the requested one, whereas SavedAt, 500,
  // becomes the record's UpdatedAt.
  gateway->Answer<SessionMeta>("CoreCreateSessionRPC", {.ID = "s9", .SavedAt = Time::FromUnix(500, 0), .Title = " "});
  auto created = b->sessions().createWorkspaceSession("/ws", "新对话", "notify");
  // The snapshot holds shared pointers, so the record found in it can be compared with the
  // returned one by identity.
  const AppState st = stateOf(*b);
  const AppState* lk = &st;
  ASSERT_TRUE(created);
  auto s = *created;
  EXPECT_EQ(s->ID, "s9");
  EXPECT_EQ(s->Title, "新对话");
  EXPECT_TRUE(s->Persisted);
  EXPECT_EQ(s->UpdatedAt, Time::FromUnix(500, 0));
  EXPECT_EQ(lk->sessions.at("s9"), s);
  EXPECT_EQ(lk->currentSessionID, "s9");
  EXPECT_EQ(lk->activeWorkspace, "/ws");
  auto create = gateway->CallsOf("CoreCreateSessionRPC").at(0).Args;
  EXPECT_EQ(create["source"], "gui");
  EXPECT_EQ(create["title"], "新对话");
  // A new session sends an empty array of messages, not null and not a missing field.
  EXPECT_EQ(create["messages"], Json::array());
  auto remember = gateway->CallsOf("CoreRememberWorkspaceRPC");
  ASSERT_EQ(remember.size(), 1u);
  EXPECT_EQ(remember[0].Args["foreground"], true);
  EXPECT_EQ(gateway->CallsOf("CoreSetCurrentSessionRPC").at(0).Args["sessionID"], "s9");
  auto selection = ReadFile(home() + "/.kyn.json.desktop-state.json");
  ASSERT_TRUE(selection);
  // Compares the exact text, so a change in key order, indentation or a trailing newline fails
  // here too.
  EXPECT_EQ(*selection, "{\n  \"last_workspace\": \"/ws\",\n  \"last_session\": \"s9\"\n}");

  // The new record is then saved under kyn-core's id.
  b->state().Write([&](StateWriteLock&) {
    s->Messages.push_back({.ID = "u1", .Role = "user", .Content = "first", .State = "completed"});
  });
  ASSERT_TRUE(b->sessions().persistSession(s));
  auto save = gateway->CallsOf("CoreSaveSessionMessagesRPC").at(0).Args;
  EXPECT_EQ(save["sessionID"], "s9");
  EXPECT_EQ(save["workspace"], "/ws");
  EXPECT_NE(save["messages"].dump().find("first"), std::string::npos);
}

// A refused creation adds no record and does not go on to remember the workspace. The ensure call
// then tries to create one as well, because /ws has no session, and passes on the same error.
TEST_F(SessionStoreTest, CreateFailureLeavesTheStoreAloneAndEnsureClearsCurrent) {
  auto b = ready();
  // FailWith keeps failing, unlike FailOnce; both the direct creation and the one inside the
  // ensure call need the refusal.
  gateway->FailWith("CoreCreateSessionRPC", Error("quota"));
  b->state().Write([&](StateWriteLock& lk) { lk->currentSessionID = "gone"; });
  auto created = b->sessions().createWorkspaceSession("/ws", "x", "silent");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Message(), "quota");
  EXPECT_TRUE(stateOf(*b).sessions.empty());
  EXPECT_EQ(gateway->CallCount("CoreRememberWorkspaceRPC"), 0u);

  auto ensured = b->sessions().ensureActiveSessionWithError(" /ws ");
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error().Message(), "quota");
  // The current id "gone" matches no record, so it is cleared despite the error, while the trimmed
  // workspace still becomes the active one.
  EXPECT_EQ(stateOf(*b).currentSessionID, "");
  EXPECT_EQ(stateOf(*b).activeWorkspace, "/ws");
}

// With both the argument and the active workspace blank there is nothing to open. That counts as
// success with a null session, so callers must test the pointer as well as the result.
TEST_F(SessionStoreTest, EnsureWithoutWorkspaceClearsCurrentAndCallsNothing) {
  auto b = ready();
  b->state().Write([&](StateWriteLock& lk) {
    lk->activeWorkspace = " ";
    lk->currentSessionID = "s1";
  });
  auto ensured = b->sessions().ensureActiveSessionWithError("  ");
  ASSERT_TRUE(ensured);
  EXPECT_EQ(*ensured, nullptr);
  EXPECT_EQ(stateOf(*b).currentSessionID, "");
  // The streamed part is evaluated only if the check fails, so at(0) is not reached on an empty
  // list.
  EXPECT_TRUE(gateway->Calls().empty()) << gateway->Calls().at(0).Op;
}

// Three sources are tried in order: the current session if it belongs to the workspace, the core's
// current session, then the latest record of the workspace.
TEST_F(SessionStoreTest, EnsurePrefersCurrentThenCoreCurrentThenLatest) {
  auto b = ready();
  auto a = put(*b, "a", "/ws", 100);
  auto c = put(*b, "c", "/ws", 200);
  // Records "c" and "b" share the time 200, so the tie has to go to "b", held in the variable d.
  // Record "z" is newer than both at 900, but its workspace rules it out.
  auto d = put(*b, "b", "/ws", 200);
  put(*b, "z", "/other", 900);
  auto setCurrent = [&](const std::string& id) {
    b->state().Write([&](StateWriteLock& lk) { lk->currentSessionID = id; });
  };
  setCurrent("a");
  EXPECT_EQ(*b->sessions().ensureActiveSessionWithError("/ws"), a);
  // The current one lives elsewhere and kyn-core names none: the latest, ties to the smaller id.
  setCurrent("z");
  // The trailing slash must not matter: "/ws/" finds the records stored under "/ws".
  EXPECT_EQ(*b->sessions().ensureActiveSessionWithError("/ws/"), d);
  EXPECT_EQ(stateOf(*b).currentSessionID, "b");
  // kyn-core's current session of the workspace wins over the latest.
  gateway->Answer<SessionMeta>("CoreCurrentSessionRPC", {.ID = "c"});
  // The previous call made "b" current. Without moving back to "z", "b" would win as the current
  // session and the core's answer would not be consulted.
  setCurrent("z");
  EXPECT_EQ(*b->sessions().ensureActiveSessionWithError("/ws"), c);
  EXPECT_EQ(stateOf(*b).currentSessionID, "c");
}

// With nothing in memory the choice comes from the core's list. k2 and k1 both have time 300, so
// k1 wins although it is listed second, and its transcript is then loaded to build the record.
TEST_F(SessionStoreTest, LatestFromCoreListTiesToSmallerID) {
  auto b = ready();
  gateway->Answer<std::vector<coreapi::Session>>(
      "CoreListSessionsRPC", {coreSession("k2", "two", 300), coreSession("k1", "one", 300), coreSession("k0", "", 10)});
  auto s = b->sessions().latestSessionForWorkspace("/ws");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ID, "k1");
  EXPECT_EQ(s->Title, "one");
  EXPECT_EQ(s->WorkspacePath, "/ws");
  EXPECT_EQ(gateway->CallsOf("CoreLoadSessionMessagesRPC").at(0).Args["sessionID"], "k1");
  EXPECT_EQ(b->sessions().latestSessionForWorkspace(""), s);  // blank: any in-memory record
}

// A reply that was still streaming when the app stopped cannot continue. Restoring marks it
// failed, cancels its pending approval in the transcript, in the prompts and in the core, and
// appends a status item saying that it was interrupted.
TEST_F(SessionStoreTest, RestoreRepairsUnfinishedTurnsAndCancelsApprovals) {
  auto b = ready();
  conv::ChatMessage user{.ID = "u1", .Role = "user", .Content = "go", .State = "completed"};
  conv::ChatMessage reply{.ID = "a1", .Role = "assistant", .Content = "half", .State = "streaming"};
  reply.IsPlaceholder = true;
  reply.turnID = "turn-1";
  reply.Items = {{.ID = "i1", .Kind = "agent_message", .Text = "half", .Status = "streaming"},
                 {.ID = "i2",
                  .Kind = "tool_call",
                  .ToolName = "bash",
                  .Status = "waiting",
                  .Approval = conv::ItemApprovalState{.ApprovalID = "ap1", .Kind = "command", .State = "pending"}}};
  std::vector<adapter::SessionMessage> stored;
  // The core keeps transcripts in its own stored form, and one chat message can turn into several
  // stored ones. Encoding with the real codec makes the restore decode what a save would have
  // written.
  for (const auto& m : {user, reply}) {
    auto part = conv::sessionMessagesFromChatMessage(m);
    stored.insert(stored.end(), part.begin(), part.end());
  }
  gateway->Answer<std::vector<coreapi::Session>>("CoreListSessionsRPC", {coreSession("r1", "", 50)});
  gateway->Answer<std::vector<adapter::SessionMessage>>("CoreLoadSessionMessagesRPC", stored);
  // Three approvals reach three outcomes: "ap1" belongs to an item of the reply, "rec" to no item
  // at all, and the blank id has to be skipped. That is why two cancellations are expected below,
  // not three.
  gateway->Answer<coreapi::PendingApprovalList>(
      "CoreApprovalListRPC", {.Approvals = {{.ApprovalID = "ap1", .SessionID = "r1", .ToolName = "bash"},
                                            {.ApprovalID = "rec", .SessionID = "r1", .ToolName = "recording_prepare"},
                                            {.ApprovalID = " ", .SessionID = "r1", .ToolName = "bash"}}});
  {
    b->state().Write([&](StateWriteLock& lk) {
      // Both cards belong to r1, yet the restore removes only the command card; the
      // system_permission card stays, even though the core's list does not mention it.
      lk->prompts["ap1"] = conv::promptState{.Card = {.ID = "ap1", .Kind = "command", .SessionID = "r1"}};
      lk->prompts["perm"] = conv::promptState{.Card = {.ID = "perm", .Kind = "system_permission", .SessionID = "r1"}};
    });
  }
  auto s = b->sessions().findOrRestoreSession("/ws", "r1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Title, "r1");  // the list's title falls back to the id
  ASSERT_EQ(s->Messages.size(), 2u);
  const auto& a = s->Messages[1];
  EXPECT_EQ(a.State, "failed");
  EXPECT_FALSE(a.IsPlaceholder);
  for (const auto& item : a.Items) EXPECT_NE(item.Status, "streaming") << item.ID;
  auto approval = std::find_if(a.Items.begin(), a.Items.end(), [](const auto& i) { return i.Approval.has_value(); });
  ASSERT_NE(approval, a.Items.end());
  EXPECT_EQ(approval->Approval->State, "cancelled");
  // Cancelling also stamps a time of resolution, so the item does not look half resolved.
  EXPECT_FALSE(approval->Approval->ResolvedAt.empty());
  ASSERT_EQ(a.Items.back().Kind, "status");
  EXPECT_EQ(a.Items.back().Text, "已中断（应用已重启）");
  EXPECT_EQ(a.Items.back().Level, "warning");
  {
    b->state().Read([&](const StateReadLock& lk) {
      EXPECT_FALSE(lk->prompts.contains("ap1"));
      EXPECT_TRUE(lk->prompts.contains("perm"));
    });
  }
  // A recording request that belongs to no reply is cancelled like the others.
  auto responds = gateway->CallsOf("CoreRespondApprovalRPC");
  ASSERT_EQ(responds.size(), 2u);
  EXPECT_EQ(responds[0].Args["approvalID"], "ap1");
  EXPECT_EQ(responds[0].Args["decision"], "cancel");
  EXPECT_EQ(responds[1].Args["approvalID"], "rec");
  // The repair changed the transcript, so it is written back once; otherwise the next start would
  // load the unfinished reply again.
  EXPECT_EQ(gateway->CallCount("CoreSaveSessionMessagesRPC"), 1u);
  EXPECT_TRUE(s->Persisted);

  // Found in memory the second time; a record of another workspace is not found.
  gateway->ClearCalls();
  // A blank workspace matches a record of any workspace, while a different non-blank one hides it.
  // Neither lookup loads the transcript again.
  EXPECT_EQ(b->sessions().findOrRestoreSession("", "r1"), s);
  EXPECT_EQ(b->sessions().findOrRestoreSession("/elsewhere", "r1"), nullptr);
  EXPECT_EQ(gateway->CallCount("CoreLoadSessionMessagesRPC"), 0u);
}

// The exception to the repair above: a recording_prepare request still pending in the core and
// tied to an item of the reply can yet be answered. The reply stays waiting, nothing is saved or
// cancelled, and a card is rebuilt that points to message a1 and call i1.
TEST_F(SessionStoreTest, RestoreKeepsALiveScreenRecordingRequest) {
  auto b = ready();
  conv::ChatMessage reply{.ID = "a1", .Role = "assistant", .State = "waiting"};
  reply.turnID = "turn-1";
  reply.Items = {
      {.ID = "i1",
       .Kind = "tool_call",
       .ToolName = "recording_prepare",
       .Status = "waiting",
       .Approval = conv::ItemApprovalState{.ApprovalID = "rec", .Kind = "system_permission", .State = "pending"}}};
  gateway->Answer<std::vector<coreapi::Session>>("CoreListSessionsRPC", {coreSession("r1", "t", 50)});
  gateway->Answer<std::vector<adapter::SessionMessage>>("CoreLoadSessionMessagesRPC",
                                                        conv::sessionMessagesFromChatMessage(reply));
  gateway->Answer<coreapi::PendingApprovalList>(
      "CoreApprovalListRPC",
      {.Approvals = {{.ApprovalID = "rec", .SessionID = "r1", .ToolName = "recording_prepare"}}});
  auto s = b->sessions().findOrRestoreSession("/ws", "r1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Messages.at(0).State, "waiting");
  EXPECT_EQ(gateway->CallCount("CoreSaveSessionMessagesRPC"), 0u);
  b->state().Read([&](const StateReadLock& lk) {
    ASSERT_TRUE(lk->prompts.contains("rec"));
    EXPECT_EQ(lk->prompts.at("rec").Card.Kind, "system_permission");
    EXPECT_EQ(lk->prompts.at("rec").AssistantMessageID, "a1");
    EXPECT_EQ(lk->prompts.at("rec").Card.CallID, "i1");
  });
  EXPECT_EQ(gateway->CallCount("CoreRespondApprovalRPC"), 0u);
}

// A reply already marked failed can be revived while the core still holds its permission request.
// The link is the call_id in the approval's metadata, which must equal the ID of an item in some
// reply.
TEST_F(SessionStoreTest, RestoreRebuildsAPermissionCardOnTheReplyOfItsCall) {
  auto b = ready();
  // Marked interrupted by an earlier start that could not restore the card.
  conv::ChatMessage reply{.ID = "a1", .Role = "assistant", .State = "failed"};
  reply.turnID = "turn-1";
  reply.Items = {
      {.ID = "call-r", .Kind = "tool_call", .ToolName = "recording_prepare", .Status = "failed"},
      {.ID = "st", .Kind = "status", .Text = "已中断（应用已重启）", .Level = "warning", .Status = "failed"}};
  gateway->Answer<std::vector<coreapi::Session>>("CoreListSessionsRPC", {coreSession("r1", "t", 50)});
  gateway->Answer<std::vector<adapter::SessionMessage>>("CoreLoadSessionMessagesRPC",
                                                        conv::sessionMessagesFromChatMessage(reply));
  // "rec" names call-r and finds its reply. "lost" names a call that no item has, so it gets no
  // card and is cancelled in the core instead.
  gateway->Answer<coreapi::PendingApprovalList>("CoreApprovalListRPC",
                                                {.Approvals = {{.ApprovalID = "rec",
                                                                .SessionID = "r1",
                                                                .TurnID = "turn-9",
                                                                .ToolName = "recording_prepare",
                                                                .Metadata = {{"call_id", "call-r"}}},
                                                               {.ApprovalID = "lost",
                                                                .SessionID = "r1",
                                                                .ToolName = "recording_prepare",
                                                                .Metadata = {{"call_id", "nowhere"}}}}});
  auto s = b->sessions().findOrRestoreSession("/ws", "r1");
  ASSERT_TRUE(s);
  auto st = stateOf(*b);
  ASSERT_TRUE(st.prompts.contains("rec"));
  const auto& card = st.prompts.at("rec");
  EXPECT_EQ(card.AssistantMessageID, "a1");
  EXPECT_EQ(card.Card.AssistantMessageID, "a1");
  EXPECT_EQ(card.Card.CallID, "call-r");
  EXPECT_FALSE(st.prompts.contains("lost")) << "a card on no reply could never be answered";

  const auto& m = st.sessions.at("r1")->Messages.at(0);
  EXPECT_EQ(m.State, "waiting");
  // The turn id is taken from the approval, turn-9, replacing the stored turn-1.
  EXPECT_EQ(m.turnID, "turn-9");
  EXPECT_FALSE(m.IsPlaceholder);
  EXPECT_TRUE(st.sessions.at("r1")->NeedsAttention);
  std::vector<std::string> items;
  for (const auto& item : m.Items) items.push_back(item.ID + "|" + item.Status + "|" + item.Text);
  // The interrupted status "st" is gone, and a waiting item whose ID is "prompt:" plus the
  // approval id takes its place after the call.
  EXPECT_EQ(items, (std::vector<std::string>{"call-r|waiting|", "prompt:rec|waiting|等待屏幕录制授权…"}));
  ASSERT_TRUE(m.Items[0].Approval);
  EXPECT_EQ(m.Items[0].Approval->ApprovalID, "rec");
  EXPECT_EQ(m.Items[0].Approval->State, "pending");

  auto responds = gateway->CallsOf("CoreRespondApprovalRPC");
  ASSERT_EQ(responds.size(), 1u);
  EXPECT_EQ(responds[0].Args["approvalID"], "lost");
  EXPECT_EQ(responds[0].Args["decision"], "cancel");
}

// Restoring a workspace adds the listed sessions not yet known and keeps records already in
// memory, filling in only what they lack.
TEST_F(SessionStoreTest, RestoreAllListedSessionsOfAWorkspace) {
  auto b = ready();
  auto kept = put(*b, "k2", "", 1);  // known already, without a workspace yet
  // No list has been scripted yet, so listed is false; callers can tell this from a list that did
  // arrive.
  auto none = b->sessions().restoreSessionsFromRuntime("/ws");
  EXPECT_FALSE(none.listed);
  EXPECT_EQ(none.currentID, "");

  gateway->Answer<std::vector<coreapi::Session>>("CoreListSessionsRPC",
                                                 {coreSession("k1", "one", 10), coreSession("k2", "two", 20)});
  auto restored = b->sessions().restoreSessionsFromRuntime("/ws");
  const AppState* lk = nullptr;
  const AppState now = stateOf(*b);
  lk = &now;
  EXPECT_TRUE(restored.listed);
  EXPECT_EQ(restored.currentID, "k1");  // kyn-core names no current one: the first listed
  ASSERT_TRUE(lk->sessions.contains("k1"));
  EXPECT_EQ(lk->sessions.at("k1")->Title, "one");
  // k2 remains the same object: it gains the workspace it lacked but keeps its own title over the
  // listed "two". The single transcript load is the one for k1.
  EXPECT_EQ(lk->sessions.at("k2"), kept);
  EXPECT_EQ(kept->WorkspacePath, "/ws");
  EXPECT_EQ(kept->Title, "title k2");
  EXPECT_EQ(gateway->CallCount("CoreLoadSessionMessagesRPC"), 1u);

  gateway->Answer<SessionMeta>("CoreCurrentSessionRPC", {.ID = " k2 "});
  EXPECT_EQ(b->sessions().restoreSessionsFromRuntime("/ws").currentID, "k2");
  // A record of another workspace is not restored under this one.
  EXPECT_EQ(b->sessions().restoreRuntimeSession("k1", "/elsewhere"), nullptr);
  // k3 is in the list but its transcript cannot be loaded. The result is null, and no empty record
  // may be left behind in the state.
  gateway->FailWith("CoreLoadSessionMessagesRPC", Error("gone"));
  gateway->Answer<std::vector<coreapi::Session>>("CoreListSessionsRPC", {coreSession("k3", "three", 30)});
  EXPECT_EQ(b->sessions().restoreRuntimeSession("k3", "/ws"), nullptr);
  EXPECT_FALSE(stateOf(*b).sessions.contains("k3"));
}

// An empty session is removed unless it is current, the newest of its workspace, or in use by a
// running conversation or a prompt. In /a only a-old goes; in /b the newest, b-new at 300, stays
// and b-old at 200 goes.
TEST_F(SessionStoreTest, PruneKeepsCurrentNewestAndBusySessions) {
  auto b = ready();
  put(*b, "cur", "/a", 10);
  put(*b, "a-old", "/a", 5);
  put(*b, "b-new", "/b", 300);
  put(*b, "b-old", "/b", 200);
  put(*b, "b-gone", "/b", 100);
  put(*b, "b-fail", "/b", 50);
  put(*b, "b-msg", "/b", 1, {{.ID = "m", .Role = "user"}});
  put(*b, "b-run", "/b", 2);
  put(*b, "b-prompt", "/b", 3);
  {
    b->state().Write([&](StateWriteLock& lk) {
      lk->currentSessionID = "cur";
      // An entry with default values is enough: its presence under the id marks the session as
      // busy.
      lk->runningConversations["b-run"] = {};
      lk->prompts["p"] = conv::promptState{.Card = {.ID = "p", .SessionID = "b-prompt"}};
    });
  }
  // Tells two failures apart. "session not found" means the core has already lost the session, so
  // the local record goes too; with any other error, such as "locked", the record stays.
  gateway->Handle<void>("CoreDeleteSessionRPC", [](const Json& args) -> Status {
    std::string id = args["sessionID"];
    if (id == "b-gone") return Fail("session not found");
    if (id == "b-fail") return Fail("locked");
    return Ok();
  });
  b->state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) { b->sessions().pruneEmptySessionsLocked(lk); });
  b->state().Read([&](const StateReadLock& lk) {
    std::set<std::string> left;
    for (const auto& [id, s] : lk->sessions) left.insert(id);
    EXPECT_EQ(left, (std::set<std::string>{"cur", "b-new", "b-fail", "b-msg", "b-run", "b-prompt"}));
    std::set<std::string> deleted;
    for (const auto& c : gateway->CallsOf("CoreDeleteSessionRPC")) deleted.insert(c.Args["sessionID"]);
    // Four deletions are requested but only three records disappear, since b-fail is kept. It also
    // accounts for the single log record; b-gone adds none.
    EXPECT_EQ(deleted, (std::set<std::string>{"a-old", "b-old", "b-gone", "b-fail"}));
    EXPECT_EQ(logs->Records("bridge.session.prune_empty.delete_failed").size(), 1u);
  });
}

TEST_F(SessionStoreTest, LookupsAndPlanFlags) {
  auto b = ready();
  auto s = put(*b, "s1", "/ws", 1);
  {
    b->state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      EXPECT_EQ(b->sessions().ensureSessionByIDLocked(lk, " s1 "), s);
      EXPECT_EQ(b->sessions().ensureSessionByIDLocked(lk, " "), nullptr);
      // An empty id and an unknown one must give the same error. The callback would return Ok, so
      // the failure can only come from the lookup.
      for (const char* id : {"", "missing"}) {
        auto st = b->sessions().withSessionLocked(lk, id, [](sessionState&) { return Ok(); });
        ASSERT_FALSE(st) << id;
        EXPECT_TRUE(errors::Is(st.error(), errSessionNotFound()));
        EXPECT_EQ(st.error().Message(), "file does not exist");
      }
      // A null callback is allowed and turns the call into a plain check that the session exists.
      EXPECT_TRUE(b->sessions().withSessionLocked(lk, "s1", nullptr));
      EXPECT_TRUE(b->sessions().withSessionLocked(lk, "s1", [](sessionState& r) {
        r.Title = "renamed";
        return Ok();
      }));
    });
  }
  EXPECT_EQ(s->Title, "renamed");
  EXPECT_FALSE(b->sessions().sessionPlanMode("s1"));
  // The id is trimmed before the flag is stored, so the lookup with "s1" finds it.
  b->sessions().setSessionPlanMode(" s1 ", true);
  EXPECT_TRUE(b->sessions().sessionPlanMode("s1"));
  b->sessions().setSessionPlanMode("s1", false);
  EXPECT_FALSE(b->sessions().sessionPlanMode("s1"));
  // Switching plan mode off erases the entry instead of storing false, so the presence of an id in
  // the map means that the mode is on.
  b->state().Read([&](const StateReadLock& lk) { EXPECT_FALSE(lk->sessionPlanOn.contains("s1")); });
}

}  // namespace
}  // namespace kyn::app
