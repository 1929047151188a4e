/*
 * Drives the session operations of a BridgeService against a scripted gateway. A test first queues
 * answers or failures under an RPC name, then calls a method of sessions(), and last checks both
 * the result and the arguments the gateway recorded. The scripting has to come before the call
 * that uses it, and recorded calls are read by position, counted from the last ClearCalls. Between
 * them the tests cover how a session id is found, how a failed turn start is retried, and how
 * blank or padded ids are treated.
 */
#include <filesystem>
#include <fstream>

#include "app/bridge_service_test_support.h"
#include "app/session/turn_handle.h"
#include "jsonrpc/message.h"

namespace kyn::app {
namespace {

using adapter::SessionMeta;
using testing::BridgeTest;

class SessionOpsTest : public BridgeTest {
 protected:
  // Sets the active workspace under the write lock and clears the calls recorded while the bridge
  // started, so that index 0 in a test is the first call the test itself causes. An empty
  // workspace leaves the operations nothing to resolve a session from.
  std::shared_ptr<BridgeService> ready(const std::string& workspace = "/ws") {
    startSucceeds();
    auto b = make();
    return b->state().Write([&](StateWriteLock& lk) {
      lk->activeWorkspace = workspace;
      gateway->ClearCalls();
      return b;
    });
  }
  // Counts from the last ClearCalls; at() throws when fewer starts were made, so a missing call
  // ends the test instead of reading out of range.
  Json startRequest(size_t i) { return gateway->CallsOf("CoreStartTurnStreamWithRequestRPC").at(i).Args["request"]; }
  // -32602 is the JSON-RPC code for invalid params: the peer answered and refused the request,
  // unlike the plain Error("core down") used elsewhere.
  static Error invalidParams() { return jsonrpc::RPCError{.Code = -32602, .Message = "bad input"}.ToError(); }
};

TEST_F(SessionOpsTest, StartResolvesTheWorkspaceSessionOrCreatesOne) {
  auto b = ready();
  gateway->AnswerOnce<SessionMeta>("CoreCurrentSessionRPC", {.ID = " cur "});
  // A session id of one space counts as no id, so the workspace's current session is looked up.
  // Its padded answer " cur " and the turn id " t1 " both come out trimmed.
  auto h = b->sessions().startConversationTurnRPC(coreCtx(), " ", "hello", " t1 ", {});
  ASSERT_TRUE(h) << h.error().Message();
  EXPECT_EQ(h->SessionID, "cur");
  EXPECT_EQ(h->TurnID, "t1");
  EXPECT_TRUE(h->Interrupt);
  EXPECT_EQ(startRequest(0)["session_id"], "cur");
  EXPECT_EQ(startRequest(0)["turn_id"], "t1");
  EXPECT_EQ(startRequest(0)["input"], "hello");
  EXPECT_EQ(gateway->CallCount("CoreCreateSessionRPC"), 0u);

  gateway->ClearCalls();
  // The single answer for the current session is used up by now, so the lookup yields no id and a
  // session is created.
  gateway->AnswerOnce<SessionMeta>("CoreCreateSessionRPC", {.ID = "fresh"});
  h = b->sessions().startConversationTurnRPC(coreCtx(), "", "hello", "", {});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->SessionID, "fresh");
  auto create = gateway->CallsOf("CoreCreateSessionRPC").at(0).Args;
  EXPECT_EQ(create["source"], "gui");
  EXPECT_EQ(create["title"], "");
  EXPECT_EQ(create["workspace"], "/ws");

  // The interrupt reaches kyn-core with the handle's ids.
  ASSERT_TRUE(h->Interrupt);
  ASSERT_TRUE(h->Interrupt(coreCtx()));
  auto interrupt = gateway->CallsOf("CoreInterruptTurnRPC").at(0).Args;
  EXPECT_EQ(interrupt["sessionID"], "fresh");
  // The turn was started with an empty turn id, so the expected value is whatever id the handle
  // carries.
  EXPECT_EQ(interrupt["turnID"], h->TurnID);
}

TEST_F(SessionOpsTest, StartWithoutAnySessionFailsBeforeTurnStart) {
  // Without an active workspace there is neither a current session to find nor a place to create
  // one.
  auto b = ready("");
  auto h = b->sessions().startConversationTurnRPC(coreCtx(), "", "hello", "", {});
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().Message(), "session_id is required: failed to resolve or create a session");
  // The start must not go out with an empty session id; the error has to come before it.
  EXPECT_EQ(gateway->CallCount("CoreStartTurnStreamWithRequestRPC"), 0u);

  auto r = b->sessions().startResumeConversationTurnRPC(coreCtx(), "", "t1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "session_id is required: failed to resolve session for turn resume");
}

// A start that fails is tried once more after the session is resumed or, if that fails too,
// created anew. In the "recreated" row the first start and the resume fail, create answers s2, and
// the second start succeeds under s2: two starts, one resume, one create.
TEST_F(SessionOpsTest, StartRetriesOnceAfterReestablishingTheSession) {
  struct Case {
    std::string name;
    bool rejected;        // first start refused with -32602
    bool resumeFails;     // "session/resume" fails
    std::string created;  // id "session/create" answers
    bool secondFails;     // the retried start fails too
    // Exact call counts, so an extra retry fails the test as surely as a missing one.
    size_t starts, resumes, creates;
    std::string wantSession;
    std::string wantError;
    bool stopped = false;  // the user stopped the turn while it started
  };
  // A refused or stopped start is not retried, hence one start and no resume. In "create fails"
  // the caller gets the first start's "core down", not the "quota" error of the create.
  const std::vector<Case> cases = {
      {"rejected", true, false, "", false, 1, 0, 0, "", "bad input"},
      {"resumed", false, false, "", false, 2, 1, 0, "s1", ""},
      {"recreated", false, true, "s2", false, 2, 1, 1, "s2", ""},
      {"retry fails", false, false, "", true, 2, 1, 0, "", "still down"},
      {"create fails", false, true, "", false, 1, 1, 1, "", "core down"},
      {"stopped", false, false, "", false, 1, 0, 0, "", "core down", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Closes the bridge of the previous row before ready() makes the next; in the first row there
    // may be none.
    if (bridge) bridge->Close();
    auto b = ready();
    auto s = std::make_shared<conv::sessionState>();
    s->ID = "s1";
    s->Title = "我的会话";
    s->WorkspacePath = "/proj";
    s->Messages = {{.ID = "u1", .Role = "user", .Content = "hi", .State = "completed"}};
    {
      // The current session id and the prompt both refer to s1, so the "recreated" row can check
      // that they follow the record to its new id.
      b->state().Write([&](StateWriteLock& lk) {
        lk->sessions["s1"] = s;
        lk->currentSessionID = "s1";
        lk->prompts["p"] = conv::promptState{.Card = {.ID = "p", .SessionID = "s1"}};
      });
    }
    gateway->FailOnce("CoreStartTurnStreamWithRequestRPC", c.rejected ? invalidParams() : Error("core down"));
    // Queued behind the failure above, so this one meets the retry.
    if (c.secondFails) gateway->FailOnce("CoreStartTurnStreamWithRequestRPC", Error("still down"));
    if (c.resumeFails) gateway->FailOnce("CoreResumeSessionRPC", Error("unknown session"));
    if (!c.created.empty()) gateway->AnswerOnce<SessionMeta>("CoreCreateSessionRPC", {.ID = c.created});
    if (c.resumeFails && c.created.empty()) gateway->FailOnce("CoreCreateSessionRPC", Error("quota"));

    Context ctx = coreCtx().WithCancel();
    // Cancelled before the call, yet one start is still expected: the cancellation rules out the
    // retry, not the first attempt.
    if (c.stopped) ctx.Cancel();
    auto h = b->sessions().startConversationTurnRPC(ctx, "s1", "again", "t9", {});
    EXPECT_EQ(gateway->CallCount("CoreStartTurnStreamWithRequestRPC"), c.starts);
    EXPECT_EQ(gateway->CallCount("CoreResumeSessionRPC"), c.resumes);
    EXPECT_EQ(gateway->CallCount("CoreCreateSessionRPC"), c.creates);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(h);
      // Matched as a substring, so context added around the cause does not break the test.
      EXPECT_NE(h.error().Message().find(c.wantError), std::string::npos) << h.error().Message();
      if (c.rejected) {
        // The refusal must still be recognisable as an RPC error after passing through the bridge.
        EXPECT_TRUE(jsonrpc::AsRPCError(h.error()));
      }
      // The checks below read the handle and the second start, which a failed row does not have.
      continue;
    }
    ASSERT_TRUE(h) << h.error().Message();
    EXPECT_EQ(h->SessionID, c.wantSession);
    EXPECT_EQ(startRequest(1)["session_id"], c.wantSession);
    EXPECT_EQ(startRequest(1)["input"], "again");
    EXPECT_EQ(startRequest(1)["turn_id"], "t9");
    // The session's own workspace is used, not the active "/ws".
    EXPECT_EQ(gateway->CallsOf("CoreResumeSessionRPC").at(0).Args["workspace"], "/proj");
    if (c.creates) {
      auto create = gateway->CallsOf("CoreCreateSessionRPC").at(0).Args;
      EXPECT_EQ(create["title"], "我的会话");
      EXPECT_EQ(create["workspace"], "/proj");
      EXPECT_FALSE(create["messages"].empty());
      b->state().Read([&](const StateReadLock& lk) {
        EXPECT_FALSE(lk->sessions.contains("s1"));
        // Compares pointers: the same record moves to the new key, so holders of the old pointer
        // keep seeing the live session.
        EXPECT_EQ(lk->sessions.at(c.wantSession), s);
        EXPECT_EQ(s->ID, c.wantSession);
        EXPECT_EQ(lk->currentSessionID, c.wantSession);
        EXPECT_EQ(lk->prompts.at("p").Card.SessionID, c.wantSession);
      });
    }
  }
}

// "ghost" has no record in the state, so the create request falls back to a default title, an
// empty message array and the active workspace.
TEST_F(SessionOpsTest, ReestablishingAnUnknownSessionCreatesAnEmptyOne) {
  auto b = ready();
  gateway->FailOnce("CoreStartTurnStreamWithRequestRPC", Error("core down"));
  gateway->FailOnce("CoreResumeSessionRPC", Error("unknown session"));
  gateway->AnswerOnce<SessionMeta>("CoreCreateSessionRPC", {.ID = "n1"});
  auto h = b->sessions().startConversationTurnRPC(coreCtx(), "ghost", "x", "", {});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->SessionID, "n1");
  auto create = gateway->CallsOf("CoreCreateSessionRPC").at(0).Args;
  EXPECT_EQ(create["title"], "新对话");
  EXPECT_EQ(create["messages"], Json::array());
  EXPECT_EQ(create["workspace"], "/ws");
  // The turn succeeds in the end, so the failed resume shows only in the log.
  EXPECT_EQ(logs->Records("bridge.core_rpc.read_failed").at(0)["domain"], "resume-session");
}

TEST_F(SessionOpsTest, StartRequestCarriesPlanModeMemoryAndImages) {
  auto b = ready();
  b->sessions().setSessionPlanMode("s1", true);
  auto h = b->sessions().startConversationTurnRPC(coreCtx(), "s1", "look", "", {});
  ASSERT_TRUE(h);
  Json req = startRequest(0);
  EXPECT_EQ(req["collaboration_mode"]["mode"], "plan");
  EXPECT_EQ(req["collaboration_mode"]["settings"], Json::object());
  // Memory is on unless the workspace settings turn it off, as the second half does.
  EXPECT_EQ(req["use_memory"], true);

  std::filesystem::create_directories(work() + "/.kyn");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next start reads it.
  std::ofstream(work() + "/.kyn/settings.json") << R"({"use_memory": false})";
  {
    b->state().Write([&](StateWriteLock& lk) { lk->activeWorkspace = work(); });
  }
  b->sessions().setSessionPlanMode("s1", false);
  ASSERT_TRUE(b->sessions().startConversationTurnRPC(coreCtx(), "s1", "look", "", {}));
  req = startRequest(1);
  // With plan mode off the field is left out altogether rather than sent with another mode.
  EXPECT_FALSE(req.contains("collaboration_mode"));
  EXPECT_EQ(req["use_memory"], false);

  // Kind is compared without regard to case and paths are trimmed, so " /a.png " and "/a.png"
  // collapse into one entry; the file and the blank path are dropped.
  EXPECT_EQ(imagePathsFromRuntimeAttachments({{.Path = " /a.png ", .Kind = "IMAGE"},
                                              {.Path = "/a.png", .Kind = "image"},
                                              {.Path = "/b.txt", .Kind = "file"},
                                              {.Path = "  ", .Kind = "image"}}),
            (std::vector<std::string>{"/a.png"}));
}

TEST_F(SessionOpsTest, TurnWithoutIDHasNoInterruptAndNoGatewayFails) {
  auto b = ready();
  // The default Turn has no id, and without one there is nothing for an interrupt to name.
  gateway->AnswerOnce<adapter::TurnStream>("CoreStartTurnStreamWithRequestRPC",
                                           {std::make_shared<Channel<adapter::Event>>(4), coreapi::Turn{}});
  auto h = b->sessions().startConversationTurnRPC(coreCtx(), "s1", "x", "", {});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->TurnID, "");
  EXPECT_FALSE(h->Interrupt);
  // A turn id alone is not enough: with null pointers passed the handle gets no Interrupt either.
  EXPECT_FALSE(conversationGatewayTurnHandle(nullptr, "s1", nullptr, "t1").Interrupt);

  auto r = b->sessions().startResumeConversationTurnRPC(coreCtx(), " s1 ", " t4 ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->SessionID, "s1");
  auto resume = gateway->CallsOf("CoreResumeTurnStreamRPC").at(0).Args;
  EXPECT_EQ(resume["sessionID"], "s1");
  EXPECT_EQ(resume["turnID"], "t4");

  // Applies to the bridge made next; both ways to begin a turn must then report the missing core.
  startFails("no core");
  auto none = make();
  for (auto res : {none->sessions().startConversationTurnRPC(coreCtx(), "s1", "x", "", {}),
                   none->sessions().startResumeConversationTurnRPC(coreCtx(), "s1", "t")}) {
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(), "runtime core unavailable");
  }
}

TEST_F(SessionOpsTest, SessionListSaveAndArchivedCards) {
  auto b = ready();
  // Has no UpdatedAt, so SavedAt falls back to CreatedAt, 10.
  coreapi::Session a{.ID = " a ",
                     .Metadata = Json{{"title", " A "}, {"preview", "p"}, {"rounds", 3}, {"tokens", "12"}},
                     .CreatedAt = Time::FromUnix(10, 0)};
  // An id of only spaces is dropped from the list, so three sessions give two entries.
  coreapi::Session blank{.ID = "  "};
  // Without a title the id stands in, and UpdatedAt 20 wins over CreatedAt 10.
  coreapi::Session c{.ID = "c", .CreatedAt = Time::FromUnix(10, 0), .UpdatedAt = Time::FromUnix(20, 0)};
  gateway->Answer<std::vector<coreapi::Session>>("CoreListSessionsRPC", {a, blank, c});
  auto listed = b->sessions().listWorkspaceSessionsReadOnly(" /ws ");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].ID, "a");
  EXPECT_EQ((*listed)[0].Title, "A");
  EXPECT_EQ((*listed)[0].Preview, "p");
  EXPECT_EQ((*listed)[0].Rounds, 3);
  EXPECT_EQ((*listed)[0].SavedAt, Time::FromUnix(10, 0));
  EXPECT_EQ((*listed)[1].Title, "c");
  EXPECT_EQ((*listed)[1].SavedAt, Time::FromUnix(20, 0));
  EXPECT_EQ(gateway->CallsOf("CoreListSessionsRPC").at(0).Args["workspace"], "/ws");

  // A blank id in the answer does not replace the known one; the trimmed request id is returned.
  gateway->AnswerOnce<SessionMeta>("CoreSaveSessionMessagesRPC", {.ID = " "});
  EXPECT_EQ(b->sessions().saveWorkspaceSessionMessagesRPC("/ws", " s1 ", {}).value(), "s1");
  gateway->FailOnce("CoreSaveSessionMessagesRPC", Error("nope"));
  EXPECT_FALSE(b->sessions().saveWorkspaceSessionMessagesRPC("/ws", "s1", {}));
  EXPECT_EQ(b->sessions().resumeWorkspaceSessionRPC("/ws", "  ").error().Message(), "session id required");

  // The title 7 is not a string, so that card gets the default title. Its time, 100 seconds after
  // the epoch, reads 00:01:40.
  gateway->Answer<std::vector<coreapi::Session>>(
      "CoreListArchivedSessionsRPC",
      {{.ID = "x", .WorkspaceRoot = "/w", .Metadata = Json{{"title", 7}}, .UpdatedAt = Time::FromUnix(100, 0)},
       {.ID = "y", .Metadata = Json{{"title", " Old "}}}});
  auto cards = b->sessions().loadArchivedSessionCardsReadOnly();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].title, "Archived Chat");
  EXPECT_EQ(cards[0].workspacePath, "/w");
  EXPECT_EQ(cards[0].updatedAt, "1970-01-01T00:01:40Z");
  EXPECT_TRUE(cards[0].archived && cards[0].persisted);
  EXPECT_EQ(cards[1].title, "Old");
  gateway->FailWith("CoreListArchivedSessionsRPC", Error("down"));
  // A failed read gives an empty list, so callers cannot tell it from having no archived sessions.
  EXPECT_TRUE(b->sessions().loadArchivedSessionCardsReadOnly().empty());
}

TEST_F(SessionOpsTest, ApprovalCallsRefuseABlankIDWithoutAskingKynCore) {
  auto b = ready();
  // Drops the listed approvals and keeps only success or error, so both kinds of call fit one
  // table.
  auto listed = [&](const std::string& id) -> Status {
    auto r = b->sessions().listPendingApprovalsRPC(id);
    return r ? Ok() : Status(Fail(r.error()));
  };
  struct Case {
    std::string name;
    Status got;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"list, blank session", listed("  "), "session id required"},
      {"list, empty session", listed(""), "session id required"},
      {"decision, blank approval", b->sessions().respondApprovalDecisionRPC(" \t", "cancel"), "approval id required"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.name;
    EXPECT_EQ(c.got.error().Message(), c.want) << c.name;
  }
  // Counts cannot be negative, so a sum of zero proves that neither RPC was called.
  EXPECT_EQ(gateway->CallCount("CoreApprovalListRPC") + gateway->CallCount("CoreRespondApprovalRPC"), 0u);

  ASSERT_TRUE(b->sessions().respondApprovalDecisionRPC(" ap1 ", "cancel"));
  EXPECT_EQ(gateway->CallsOf("CoreRespondApprovalRPC").at(0).Args["approvalID"], "ap1");
}

TEST_F(SessionOpsTest, CurrentSessionAndWorkspaceOfASession) {
  auto b = ready();
  coreapi::StateSnapshot snap;
  // "/ws/" must match a query for "/ws" despite the trailing slash.
  snap.Workspaces = {{.Path = "/ws/", .CurrentSessionID = " w1 "}};
  snap.CurrentSession = coreapi::SessionSnapshot{.ID = " c1 ", .WorkspacePath = "/other"};
  gateway->Answer<coreapi::StateSnapshot>("CoreStateSnapshotRPC", snap);
  EXPECT_EQ(b->sessions().currentSessionIDForWorkspaceReadOnly("/ws"), "w1");
  // No workspace given, so the snapshot's overall current session answers.
  EXPECT_EQ(b->sessions().currentSessionIDForWorkspaceReadOnly(""), "c1");
  gateway->Answer<SessionMeta>("CoreCurrentSessionRPC", {.ID = " k1 "});
  // The snapshot does not list "/third", and its current session belongs to "/other", so the
  // current-session RPC decides.
  EXPECT_EQ(b->sessions().currentSessionIDForWorkspaceReadOnly("/third"), "k1");
  gateway->FailWith("CoreStateSnapshotRPC", Error("snap down"));
  // The same RPC also steps in when the snapshot itself fails, and that failure is logged.
  EXPECT_EQ(b->sessions().currentSessionIDForWorkspaceReadOnly("/ws"), "k1");
  EXPECT_EQ(logs->Records("bridge.core_rpc.read_failed").at(0)["domain"], "state-snapshot");

  adapter::RuntimeSnapshot rs;
  rs.CurrentSession = adapter::SessionSnapshot{.ID = "s1", .WorkspacePath = " /a "};
  // The first s2 entry has a blank workspace and is passed over, so the search goes on to "/b".
  rs.Sessions = {{.ID = "s2", .WorkspacePath = " "}, {.ID = "s2", .WorkspacePath = "/b"}};
  EXPECT_EQ(b->sessions().workspaceForSessionFromSnapshotReadOnly(" s1 ", rs), "/a");
  EXPECT_EQ(b->sessions().workspaceForSessionFromSnapshotReadOnly("s2", rs), "/b");
  gateway->Answer<std::string>("ResolveSessionWorkspace", " /c ");
  EXPECT_EQ(b->sessions().workspaceForSessionFromSnapshotReadOnly("s3", rs), "/c");
  gateway->FailWith("ResolveSessionWorkspace", Error("unknown"));
  gateway->ClearCalls();
  EXPECT_EQ(b->sessions().resolveSessionWorkspaceReadOnly("s4"), "");
  // One failing lookup asks twice before it gives up with an empty text. The calls were cleared
  // above so that the s3 lookup is not counted.
  EXPECT_EQ(gateway->CallCount("ResolveSessionWorkspace"), 2u);
  EXPECT_EQ(b->sessions().workspaceForSessionFromSnapshotReadOnly(" ", rs), "");
}

}  // namespace
}  // namespace kyn::app
