/*
 * Runs the model service and the settings' mode changes against a fake gateway and checks what
 * reaches kyn-core: which operations, in what order, with what arguments. The fixture builds a
 * bridge on that gateway, collects the events it emits and clears the start-up calls, so a test
 * counts from zero. A test usually sets the active workspace and session, makes a change directly
 * or through its front-end binding, then reads the gateway's calls, the logs, the state or the
 * events. Events are read through emitted(), which first lets background work finish.
 */
#include "app/models/model_service.h"
#include "app/core/config.h"

#include <gtest/gtest.h>

#include "adapter/gateway.h"
#include "app/bridge_service_test_support.h"
#include "app/core/app_context.h"
#include "app/models/model_cards.h"
#include "app/settings/settings_service.h"
#include "base/mutex.h"

namespace kyn::app {
namespace {

using testing::stateOf;

// Keeps the order and the repeats of the calls, so comparing the result with a list checks
// sequence and count at once. Operations outside `only` drop out: saving a model also sends
// CoreSaveModelRPC, which must not disturb a check on the selection calls.
std::vector<std::string> ops(const std::vector<adapter::FakeGateway::Call>& calls, const std::set<std::string>& only) {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (only.contains(c.Op)) out.push_back(c.Op);
  return out;
}

// The order checks see only these operations. A step added to a mode change has to be listed here
// too, or the checks pass without noticing it.
const std::set<std::string> kModeOps = {"CoreSetSandboxModeRPC", "CoreDeriveSandboxPolicyRPC",
                                        "CoreSetSandboxPolicyRPC", "CoreSetApprovalModeRPC", "CoreEnterFullAccessRPC"};
// One operation per scope a selection can reach: session, workspace, global. The save call is left
// out, so an edit that selects nothing compares equal to an empty list.
const std::set<std::string> kSelectOps = {"CoreSetSessionModelRPC", "CoreSetWorkspaceModelRPC", "CoreActivateModelRPC"};

class ModelServiceTest : public testing::BridgeTest {
 protected:
  // The order matters: the start's outcome is set before make() builds the bridge, the hook needs
  // that bridge, and ClearCalls comes last to drop the calls made while starting.
  void SetUp() override {
    BridgeTest::SetUp();
    startSucceeds();
    make();
    // The hook is set on this bridge alone. A test that closes it and calls make() again has to
    // set the hook anew before it can read events.
    bridge->events().setEmitEventHook([this](const std::string& name, const Json& payload) {
      MutexLock lk(eventsMu);
      events.emplace_back(name, payload);
    });
    gateway->ClearCalls();
  }

  ModelService& models() { return bridge->models(); }
  // The runtime modes the model page's controls apply.
  SettingsService& modes() { return bridge->settings(); }

  // Joins first, because background work may still emit, then flushes the conversation deltas
  // still held back. The lock comes only after both, since the hook takes the same mutex and would
  // block on it. The list is copied and not cleared, so counts add up over a test.
  std::vector<Json> emitted(const std::string& name) {
    bridge->context().joinBackground();
    bridge->events().flushConversationDeltas();
    MutexLock lk(eventsMu);
    std::vector<Json> out;
    for (const auto& [n, p] : events)
      if (n == name) out.push_back(p);
    return out;
  }

  void select(const std::string& workspace, const std::string& session) {
    // A load the last change started in the background writes these too; let it land first.
    bridge->context().joinBackground();
    // Both fields change in one Write, so no reader sees the new workspace beside the old session.
    // An empty string means none.
    bridge->state().Write([&](StateWriteLock& lk) {
      lk->activeWorkspace = workspace;
      lk->currentSessionID = session;
    });
  }

  Mutex eventsMu;
  std::vector<std::pair<std::string, Json>> events KYN_GUARDED_BY(eventsMu);
};

// The restricted modes need four calls, with the policy derived before it is set and the approval
// mode last; full access is a single call under either spelling.
TEST_F(ModelServiceTest, SandboxModesSendTheirCallsInOrder) {
  struct Case {
    std::string mode;
    std::vector<std::string> want;
    std::string sentMode;  // what the restricted path sets, and derives a policy for
  };
  // " Read_Only " is trimmed, lower-cased and has its underscore turned into a hyphen, giving
  // "read-only". An unknown mode falls back to "workspace-write", never to full access.
  const std::vector<Case> cases = {
      {"workspace-write",
       {"CoreSetSandboxModeRPC", "CoreDeriveSandboxPolicyRPC", "CoreSetSandboxPolicyRPC", "CoreSetApprovalModeRPC"},
       "workspace-write"},
      {" Read_Only ",
       {"CoreSetSandboxModeRPC", "CoreDeriveSandboxPolicyRPC", "CoreSetSandboxPolicyRPC", "CoreSetApprovalModeRPC"},
       "read-only"},
      {"something else",
       {"CoreSetSandboxModeRPC", "CoreDeriveSandboxPolicyRPC", "CoreSetSandboxPolicyRPC", "CoreSetApprovalModeRPC"},
       "workspace-write"},
      {"full-access", {"CoreEnterFullAccessRPC"}, ""},
      {"danger-full-access", {"CoreEnterFullAccessRPC"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    gateway->ClearCalls();
    ASSERT_TRUE(modes().applySandboxModeSemantics(" /w/a ", c.mode));
    auto calls = gateway->Calls();
    EXPECT_EQ(ops(calls, kModeOps), c.want);
    // The checks below run only for operations that were sent; the comparison of the whole list
    // just above is what proves that they were.
    for (const auto& call : calls) {
      if (call.Op == "CoreSetSandboxModeRPC") {
        EXPECT_EQ(call.Args["mode"], c.sentMode);
      }
      if (call.Op == "CoreDeriveSandboxPolicyRPC") {
        EXPECT_EQ(call.Args["mode"], c.sentMode);
        // The workspace was given as " /w/a ", so this also shows that it is trimmed before it is
        // sent.
        EXPECT_EQ(call.Args["workspace"], "/w/a");
      }
      if (call.Op == "CoreSetSandboxPolicyRPC") {
        // The policy names no session. A session's own mode is recorded by a separate call,
        // CoreSetSessionSandboxModeRPC.
        EXPECT_EQ(call.Args["sessionID"], "");
      }
      if (call.Op == "CoreSetApprovalModeRPC") {
        // Read-only and workspace-write both end on the same approval mode.
        EXPECT_EQ(call.Args["mode"], "on-request");
      }
      if (call.Op == "CoreEnterFullAccessRPC") {
        EXPECT_EQ(call.Args["workspace"], "/w/a");
      }
    }
  }
}

// An error gets a prefix naming the step that failed, and the later steps are not sent. The
// two-entry list also pins that the sandbox mode already sent is not sent a second time to undo
// it.
TEST_F(ModelServiceTest, AFailedPolicyStepStopsAndSaysWhichStep) {
  gateway->FailOnce("CoreDeriveSandboxPolicyRPC", Error("no such mode"));
  auto st = modes().applySandboxModeSemantics("/w/a", "read-only");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "derive sandbox policy: no such mode");
  EXPECT_EQ(ops(gateway->Calls(), kModeOps),
            (std::vector<std::string>{"CoreSetSandboxModeRPC", "CoreDeriveSandboxPolicyRPC"}));

  gateway->ClearCalls();
  gateway->FailOnce("CoreSetSandboxPolicyRPC", Error("refused"));
  st = modes().applySandboxModeSemantics("/w/a", "read-only");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "set sandbox policy: refused");
  EXPECT_EQ(gateway->CallCount("CoreSetApprovalModeRPC"), 0u);

  // Full access has its own prefix, checked here through the page's entry point, so the error also
  // has to pass unchanged through the model service.
  gateway->FailOnce("CoreEnterFullAccessRPC", Error("denied"));
  auto ui = models().EnterFullAccessForUI();
  ASSERT_FALSE(ui);
  EXPECT_EQ(ui.error().Message(), "enter full access: denied");
}

TEST_F(ModelServiceTest, FullAccessWithoutWorkspaceUsesTheDefaultWorkspace) {
  // A workspace made only of spaces counts as none, and the default path from the environment
  // takes its place.
  ASSERT_TRUE(modes().applySandboxModeSemantics("  ", "danger-full-access"));
  auto calls = gateway->CallsOf("CoreEnterFullAccessRPC");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Args["workspace"], defaultWorkspacePathFromEnvironment());
}

// Two workspaces, each with a waiting approval prompt and approval items.
class FullAccessSettleTest : public ModelServiceTest {
 protected:
  void SetUp() override {
    ModelServiceTest::SetUp();
    bridge->state().Write([&](StateWriteLock& lk) {
      for (const auto& [id, ws] : {std::pair{"sa", "/w/a"}, std::pair{"sb", "/w/b"}}) {
        auto s = std::make_shared<conv::sessionState>();
        s->ID = id;
        s->WorkspacePath = ws;
        conv::ChatMessage reply{.ID = "m-" + std::string(id), .Role = "assistant", .State = "waiting"};
        // i1 and i2 are the approvals to settle; i2's " approval " and "Pending" need matching
        // that trims and ignores case. i3 is a question and i4 is already decided, so both must
        // stay. The last item belongs to i1 by its id, "prompt:" plus the approval's id; i2 has no
        // such line.
        reply.Items = {
            {.ID = "i1",
             .Kind = "tool",
             .Approval =
                 conv::ItemApprovalState{
                     .ApprovalID = "ap-" + std::string(id), .Kind = "approval", .State = "pending"}},
            {.ID = "i2",
             .Kind = "tool",
             .Approval =
                 conv::ItemApprovalState{
                     .ApprovalID = "ap2-" + std::string(id), .Kind = " approval ", .State = "Pending"}},
            {.ID = "i3",
             .Kind = "question",
             .Approval = conv::ItemApprovalState{.Kind = "question", .State = "pending"}},
            {.ID = "i4", .Kind = "tool", .Approval = conv::ItemApprovalState{.Kind = "approval", .State = "denied"}},
            // The status line the approval request put up.
            {.ID = "prompt:ap-" + std::string(id), .Kind = "status", .Text = "等待审批", .Status = "waiting"},
        };
        s->Messages = {reply};
        lk->sessions[id] = s;
        // The card is given a session but no workspace, so which workspace the prompt belongs to
        // follows from the session's WorkspacePath.
        lk->prompts["p-" + std::string(id)] = conv::promptState{
            .Card = {.ID = "p-" + std::string(id), .Kind = "approval", .SessionID = id, .Status = "pending"},
            .AssistantMessageID = "m-" + std::string(id)};
      }
      // A question in the same session as a swept approval, to show that the prompt's kind counts
      // and not just its workspace.
      lk->prompts["q-sa"] = conv::promptState{.Card = {.ID = "q-sa", .Kind = "request_user_input", .SessionID = "sa"}};
    });
  }
  // Indexes 0 to 3 carry an approval; index 4 is the status line and has none, so it must not be
  // asked for. The reference points into the state's session, so keep `st` alive while using it.
  const conv::ItemApprovalState& approval(const AppState& st, const std::string& session, size_t i) {
    return *st.sessions.at(session)->Messages[0].Items[i].Approval;
  }
};

TEST_F(FullAccessSettleTest, SettlesOnlyTheApprovalsOfItsWorkspace) {
  // Moves the clock away from the set-up's time, so ResolvedAt can match clock.Now() only if it is
  // stamped when the approval is settled.
  clock.Advance(std::chrono::hours(3));
  ASSERT_TRUE(modes().applySandboxModeSemantics("/w/a", "full-access"));
  auto st = stateOf(*bridge);
  EXPECT_FALSE(st.prompts.contains("p-sa"));
  EXPECT_TRUE(st.prompts.contains("q-sa")) << "a question is not an approval";
  EXPECT_TRUE(st.prompts.contains("p-sb")) << "another workspace's approval still waits in kyn-core";

  EXPECT_EQ(approval(st, "sa", 0).State, "approved");
  EXPECT_EQ(approval(st, "sa", 0).ResolvedAt, FormatRFC3339(clock.Now()));
  EXPECT_EQ(approval(st, "sa", 1).State, "approved");
  EXPECT_EQ(approval(st, "sa", 2).State, "pending");
  EXPECT_EQ(approval(st, "sa", 3).State, "denied");
  EXPECT_EQ(approval(st, "sb", 0).State, "pending");
  // The capital letter is still there, so the other workspace's item was left alone and not even
  // normalised.
  EXPECT_EQ(approval(st, "sb", 1).State, "Pending");

  // Per swept item: its status line (where it has one), then the item.
  auto deltas = emitted(kEventConversationDelta);
  std::vector<std::string> items;
  for (const auto& d : deltas) {
    EXPECT_EQ(d["sessionId"], "sa");
    items.push_back(d["itemId"]);
  }
  // Exactly one delta per item is wanted: a second would mean that an item was settled or sent
  // twice, and none would leave the page showing it as waiting.
  auto times = [&](const std::string& id) { return std::count(items.begin(), items.end(), id); };
  EXPECT_EQ(times("prompt:ap-sa"), 1) << ::testing::PrintToString(items);
  EXPECT_EQ(times("i1"), 1);
  EXPECT_EQ(times("i2"), 1);
  EXPECT_EQ(times("i3") + times("i4"), 0);
  // The status line that announced the request ends with it; otherwise the conversation would go
  // on saying that it waits for approval.
  EXPECT_EQ(st.sessions.at("sa")->Messages[0].Items[4].Status, "completed");
  EXPECT_EQ(st.sessions.at("sb")->Messages[0].Items[4].Status, "waiting");
  for (const auto& d : deltas)
    if (d["itemId"] == "i1") {
      // The delta brings the item itself, already in its new state, so the page can replace what
      // it shows.
      EXPECT_EQ(d["item"]["approval"]["state"], "approved");
    }
}

// Local approvals are settled only after kyn-core has accepted full access. Settling them first
// would show "approved" here while the refused change left kyn-core waiting.
TEST_F(FullAccessSettleTest, NothingIsSettledWhenKynCoreRefuses) {
  gateway->FailOnce("CoreEnterFullAccessRPC", Error("denied"));
  EXPECT_FALSE(modes().applySandboxModeSemantics("/w/a", "full-access"));
  auto st = stateOf(*bridge);
  EXPECT_TRUE(st.prompts.contains("p-sa"));
  EXPECT_EQ(approval(st, "sa", 0).State, "pending");
}

TEST_F(ModelServiceTest, SandboxModeFromThePageIsRecordedOnTheCurrentSession) {
  select("/w/a", "s1");
  // The mode is normalised before it is recorded: "nonsense" is stored on the session as
  // "workspace-write", the same fallback the sandbox calls use.
  ASSERT_TRUE(models().SetSandboxModeForUI("nonsense"));
  auto meta = gateway->CallsOf("CoreSetSessionSandboxModeRPC");
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_EQ(meta[0].Args, (Json{{"sessionID", "s1"}, {"mode", "workspace-write"}}));

  // Without a current session there is nowhere to record the mode, so the call is skipped and the
  // change still succeeds.
  select("/w/a", "");
  gateway->ClearCalls();
  ASSERT_TRUE(models().SetSandboxModeForUI("read-only"));
  EXPECT_EQ(gateway->CallCount("CoreSetSessionSandboxModeRPC"), 0u);

  select("/w/a", "s1");
  // Recording on the session is best effort: its failure leaves one log record, while the mode
  // change itself reports success.
  gateway->FailOnce("CoreSetSessionSandboxModeRPC", Error("meta refused"));
  EXPECT_TRUE(models().SetSandboxModeForUI("read-only"));
  EXPECT_EQ(logs->Records("bridge.session.persist_sandbox_mode.failed").size(), 1u);
}

TEST_F(ModelServiceTest, ApprovalModeFromThePageNeverFails) {
  gateway->FailOnce("CoreSetApprovalModeRPC", Error("down"));
  // Called through the binding, because the page must get a full snapshot back even when kyn-core
  // refuses the mode.
  auto s = testing::callBound(bridge, "SetApprovalModeForUI", Json::array({"never"}));
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_NE((*s)["bridgeMode"], "");
  auto warn = logs->Records("bridge.approval_mode.set_failed");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["mode"], "never");
  // A refused change raises no shell update; the caller has its snapshot as the answer.
  EXPECT_TRUE(emitted(kEventShellUpdated).empty());
}

// With a session and a workspace, both take the new model, session first. The global default is
// touched only when there is neither, and an edit, marked by a non-empty originalName, leaves the
// selection as it was.
TEST_F(ModelServiceTest, ANewModelIsSelectedInTheNarrowestContext) {
  struct Case {
    std::string name;
    std::string workspace;
    std::string session;
    std::string originalName;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"session and workspace", "/w/a", "s1", "", {"CoreSetSessionModelRPC", "CoreSetWorkspaceModelRPC"}},
      {"workspace only", "/w/a", "", "", {"CoreSetWorkspaceModelRPC"}},
      {"neither", "", "", "", {"CoreActivateModelRPC"}},
      {"an edit selects nothing", "/w/a", "s1", "old", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    select(c.workspace, c.session);
    gateway->ClearCalls();
    // The text fields are padded on purpose, since the request is taken as the page sends it and
    // must reach kyn-core trimmed, the key included.
    ModelSaveRequest req{.originalName = c.originalName,
                         .mode = "custom",
                         .name = "  fresh ",
                         .apiKey = " sk-secret ",
                         .apiBase = " https://api ",
                         .model = " m1 "};
    ASSERT_TRUE(models().SaveModel(req));
    auto calls = gateway->Calls();
    EXPECT_EQ(ops(calls, kSelectOps), c.want);
    for (const auto& call : calls) {
      if (call.Op == "CoreSaveModelRPC") {
        EXPECT_EQ(call.Args["req"]["Name"], "fresh");
        EXPECT_EQ(call.Args["req"]["APIKey"], "sk-secret");
        EXPECT_EQ(call.Args["req"]["APIBase"], "https://api");
        EXPECT_EQ(call.Args["req"]["Model"], "m1");
      }
      if (kSelectOps.contains(call.Op)) {
        // The three operations take different arguments, so the name is searched for in the whole
        // text. The quotes matter: an untrimmed name would be written as "  fresh " and would not
        // match.
        EXPECT_NE(call.Args.dump().find("\"fresh\""), std::string::npos);
      }
    }
  }
}

TEST_F(ModelServiceTest, NoActiveWorkspaceTakesTheCurrentSessionsWorkspace) {
  // The workspace is present only on the session, with spaces around it; it is expected to go out
  // trimmed, as "/w/from-session".
  bridge->state().Write([&](StateWriteLock& lk) {
    auto s = std::make_shared<conv::sessionState>();
    s->ID = "s9";
    s->WorkspacePath = " /w/from-session ";
    lk->sessions["s9"] = s;
    lk->activeWorkspace = "";
    lk->currentSessionID = "s9";
  });
  ASSERT_TRUE(models().SelectCurrentModel("m"));
  auto ws = gateway->CallsOf("CoreSetWorkspaceModelRPC");
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(ws[0].Args["workspace"], "/w/from-session");
}

TEST_F(ModelServiceTest, SelectionAnswersItsScopeAndToleratesAMissedWorkspaceDefault) {
  // With a session given, the session's model is what counts and the workspace's is only a default
  // for later. Its failure is therefore logged, and the scope is still "session".
  gateway->FailOnce("CoreSetWorkspaceModelRPC", Error("ws down"));
  auto scope = models().selectCurrentModelRPC("/w/a", "s1", "m");
  ASSERT_TRUE(scope);
  EXPECT_EQ(*scope, "session");
  auto warn = logs->Records("bridge.select_current_model.workspace_default_failed");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["workspace"], "/w/a");

  // A session id of one space counts as none, so the scope moves on to the workspace, and with
  // that empty too to "global".
  EXPECT_EQ(*models().selectCurrentModelRPC("/w/a", " ", "m"), "workspace");
  EXPECT_EQ(*models().selectCurrentModelRPC("", "", "m"), "global");

  gateway->ClearCalls();
  // A blank name is refused before anything is sent, so the session and the workspace cannot end
  // up with different models.
  auto blank = models().selectCurrentModelRPC("/w/a", "s1", "   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "model name is required");
  EXPECT_TRUE(gateway->Calls().empty());

  select("/w/a", "s1");
  // The session's own call is the one that decides: unlike the workspace default, its failure
  // fails the selection.
  gateway->FailOnce("CoreSetSessionModelRPC", Error("no session"));
  auto failed = models().SelectCurrentModel("m");
  EXPECT_FALSE(failed);
}

TEST_F(ModelServiceTest, AFailedSelectionAfterCreatingDoesNotFailTheSave) {
  // With no workspace and no session the new model is selected globally, so CoreActivateModelRPC
  // is the call to fail here.
  select("", "");
  gateway->FailOnce("CoreActivateModelRPC", Error("busy"));
  EXPECT_TRUE(testing::callBound(bridge, "SaveModel", Json::array({{{"mode", "custom"}, {"name", "fresh"}}})));
  auto warn = logs->Records("bridge.save_model.select_current_failed");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["model"], "fresh");
  // The model exists even though it was not selected, so the views are still told, and just once.
  EXPECT_EQ(emitted(kEventShellUpdated).size(), 1u);
}

// The model's name is an id; the others are trimmed beside it as they always were.
TEST_F(ModelServiceTest, AnUpsertedModelsNameArrivesTrimmed) {
  struct Case {
    std::string name;
    std::string want;
  };
  // Tabs, carriage returns and line feeds at the ends go; the space inside stays, so "\tfr
  // esh\r\n" becomes "fr esh".
  for (const auto& c : std::vector<Case>{{"fresh", "fresh"}, {" fresh ", "fresh"}, {"\tfr esh\r\n", "fr esh"}}) {
    SCOPED_TRACE(c.name);
    gateway->ClearCalls();
    auto r = testing::callBound(bridge, "UpsertModel", Json::array({c.name, " https://api ", " sk ", " m1 "}));
    ASSERT_TRUE(r) << r.error().Message();
    // at(0) throws when no upsert was sent, where [0] would read past the end of an empty list.
    auto sent = gateway->CallsOf("CoreUpsertModelRPC").at(0).Args;
    EXPECT_EQ(sent["name"], c.want);
    EXPECT_EQ(sent["apiBase"], "https://api");
    EXPECT_EQ(sent["apiKey"], "sk");
    EXPECT_EQ(sent["model"], "m1");
  }
}

TEST_F(ModelServiceTest, VerifyAnswersItsOwnResultAndRaisesNoUpdate) {
  gateway->Answer("CoreVerifyModelRPC", coreapi::ModelVerifyResponse{.OK = true, .LatencyMS = 87, .Message = "ok"});
  auto r = models().VerifyModel({.mode = "custom", .name = "m", .apiKey = "sk"});
  ASSERT_TRUE(r);
  // Compares the whole object, so the page's key names are pinned as well: LatencyMS comes back as
  // latencyMs. Verifying changes nothing in kyn-core, hence no shell update.
  EXPECT_EQ(Json(*r), (Json{{"ok", true}, {"latencyMs", 87}, {"message", "ok"}}));
  EXPECT_TRUE(emitted(kEventShellUpdated).empty());

  // A call that fails is an error of its own and is not turned into a result with ok set to false.
  gateway->FailOnce("CoreVerifyModelRPC", Error("unreachable"));
  EXPECT_FALSE(models().VerifyModel({.name = "m"}));
}

TEST_F(ModelServiceTest, ConnectionRequestsPassThroughAndOnlyChangesRaiseAnUpdate) {
  gateway->Answer("CoreModelConnectionsRPC", Json{{"ok", true}});
  struct Case {
    std::string action;
    bool update;
  };
  // The read-only actions are matched exactly: "List" with a capital is not "list" and so counts
  // as a change. Treating an unknown action as a change costs one needless update, while the
  // reverse would leave the views stale.
  for (const auto& c : std::vector<Case>{{"list", false},
                                         {"verify_connection", false},
                                         {"verify_draft", false},
                                         {"save", true},
                                         {"delete", true},
                                         {"List", true}}) {
    SCOPED_TRACE(c.action);
    {
      // emitted() does not clear the list, so each case does it here. The block ends the lock
      // before the calls below, which need the same mutex through the hook.
      MutexLock lk(eventsMu);
      events.clear();
    }
    auto r = models().ProviderConnections({.action = c.action});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (Json{{"ok", true}}));
    EXPECT_EQ(emitted(kEventShellUpdated).size(), c.update ? 1u : 0u);
  }
}

TEST_F(ModelServiceTest, ConnectionRepliesNeverCarryAKeyInClear) {
  // Covers both spellings, api_key and apiKey, in a single object and inside a list, so the
  // removal has to go through the whole reply. The masked form must survive, because it is what
  // the page may show.
  gateway->Answer("CoreModelConnectionsRPC",
                  Json{{"connection", {{"id", "c"}, {"api_key", "sk-live"}, {"apiKeyMasked", "sk-****"}}},
                       {"connections", {{{"id", "d"}, {"apiKey", "sk-other"}}}}});
  auto r = models().ProviderConnections({.action = "save", .apiKey = "sk-live"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump().find("sk-live"), std::string::npos);
  EXPECT_EQ(r->dump().find("sk-other"), std::string::npos);
  EXPECT_EQ((*r)["connection"]["apiKeyMasked"], "sk-****");
}

TEST_F(ModelServiceTest, ConnectionWireDefaultsTheFormatAndCarriesNoModelKey) {
  Json plain = connectionWire({.action = "save", .apiKey = " sk "});
  EXPECT_EQ(plain["format"], "openai_chat");
  EXPECT_EQ(plain["api_key"], " sk ") << "values go as received";
  // An absent model leaves no key at all, not a null one.
  EXPECT_FALSE(plain.contains("model"));

  Json withModel =
      connectionWire({.action = "save",
                      .format = "anthropic",
                      .model = ModelSaveRequest{.name = "m", .apiKey = "sk-model", .supportsVision = true}});
  EXPECT_EQ(withModel["format"], "anthropic");
  EXPECT_EQ(withModel["model"]["supports_vision"], true);
  // An unset capability reads as null and not as false, which keeps "not stated" apart from "off".
  EXPECT_TRUE(withModel["model"]["supports_tools"].is_null());
  EXPECT_TRUE(withModel["model"]["supports_reasoning_effort"].is_null());
  // Only the model's key is dropped; the connection's own key travels in api_key.
  EXPECT_EQ(withModel["model"].dump().find("sk-model"), std::string::npos);
}

TEST_F(ModelServiceTest, CardsTakeTheLastMatchingConnectionAndNonEmptySources) {
  // Model a is listed by c1 and by c2, so the later c2 wins; b is listed by c1 alone and has an
  // empty source map. No connection names "sub", so its card keeps the connection it came with.
  gateway->Answer(
      "CoreModelConnectionsRPC",
      Json{{"connections",
            {{{"id", "c1"}, {"name", "First"}, {"modelNames", {"a", "b"}}},
             {{"id", "c2"}, {"name", "Second"}, {"modelNames", {"a"}}}}},
           {"models",
            {{{"name", "a"}, {"capability_sources", {{"vision", {{"source", "probe"}, {"checked_at", 7}}}}}},
             {{"name", "b"}, {"capability_sources", Json::object()}}}}});
  std::vector<ModelCard> cards = {{.name = "a"},
                                  {.capabilitySources = {{"tools", {.source = "old", .checkedAt = 1}}}, .name = "b"},
                                  {.connectionId = "kyn_subscription", .name = "sub"}};
  // The cards are passed by value, so `cards` stays as it was and can serve below as the expected
  // result of both failures.
  auto out = projectModelConnections(bridge->core(), cards);
  EXPECT_EQ(out[0].connectionId, "c2");
  EXPECT_EQ(out[0].connectionName, "Second");
  EXPECT_EQ(out[0].capabilitySources.at("vision"), (ModelCapabilitySource{.source = "probe", .checkedAt = 7}));
  EXPECT_EQ(out[1].connectionId, "c1");
  EXPECT_EQ(out[1].capabilitySources.at("tools").source, "old") << "an empty map leaves the sources";
  EXPECT_EQ(out[2].connectionId, "kyn_subscription");
  auto sent = gateway->CallsOf("CoreModelConnectionsRPC");
  // One list call serves all the cards, however many there are.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Args["params"], (Json{{"action", "list"}}));

  // A reply of the wrong shape and a refused call both give the cards back unchanged, but under
  // different log names, so the two causes can be told apart.
  gateway->Answer("CoreModelConnectionsRPC", Json{{"connections", "not a list"}});
  EXPECT_EQ(projectModelConnections(bridge->core(), cards), cards);
  EXPECT_EQ(logs->Records("model.connections.decode").size(), 1u);
  gateway->FailOnce("CoreModelConnectionsRPC", Error("down"));
  EXPECT_EQ(projectModelConnections(bridge->core(), cards), cards);
  EXPECT_EQ(logs->Records("model.connections.projection").size(), 1u);
}

TEST_F(ModelServiceTest, SnapshotCarriesTheModelContextAndProjectedCards) {
  select("/w/a", "");
  gateway->Answer("CoreModelContextRPC", adapter::ModelContextSnapshot{.WorkspaceRoot = " /w/a ",
                                                                       .GlobalDefaultName = "g",
                                                                       .WorkspaceModelName = " wm ",
                                                                       .ResolvedModelName = "wm",
                                                                       .ResolvedScope = "workspace"});
  gateway->Answer("CoreListModelsRPC", std::vector<adapter::ModelConfig>{{.Name = "wm", .Active = true}});
  gateway->Answer("CoreModelConnectionsRPC",
                  Json{{"connections", {{{"id", "c"}, {"name", "Conn"}, {"modelNames", {"wm"}}}}}});
  // Goes through the whole snapshot, so the context's trimming and the connection's name are
  // checked where the page reads them. The connection reply has no capability sources, and the
  // empty map is left out of the card.
  Json s = bridge->snapshots().LoadBootstrap();
  EXPECT_EQ(s["modelContext"]["workspaceModelName"], "wm");
  EXPECT_EQ(s["modelContext"]["workspaceRoot"], "/w/a");
  EXPECT_EQ(s["modelContext"]["resolvedScope"], "workspace");
  EXPECT_EQ(s["models"][0]["connectionName"], "Conn");
  EXPECT_FALSE(s["models"][0].contains("capabilitySources"));
}

TEST_F(ModelServiceTest, ModeReadersNormaliseAndFallBackWithAWarning) {
  // Each reader tidies its own value: "PLAN" becomes "plan", "full" becomes "danger-full-access"
  // and " high " becomes "high".
  gateway->Answer("CoreModeSnapshotRPC",
                  coreapi::ModeSnapshot{.ExecutionMode = "PLAN", .SandboxMode = "full", .ReasoningLevel = " high "});
  EXPECT_EQ(modes().executionModeReadOnly(), "plan");
  EXPECT_EQ(modes().sandboxModeReadOnly(), "danger-full-access");
  EXPECT_EQ(modes().reasoningLevelReadOnly(), "high");
  EXPECT_TRUE(logs->Records("bridge.core_rpc.read_failed").empty());

  // FailWith keeps failing where FailOnce would spend itself on the first read. Each of the three
  // readers asks kyn-core again, which is why three warnings are expected.
  gateway->FailWith("CoreModeSnapshotRPC", Error("down"));
  EXPECT_EQ(modes().executionModeReadOnly(), "auto");
  EXPECT_EQ(modes().sandboxModeReadOnly(), "workspace-write");
  EXPECT_EQ(modes().reasoningLevelReadOnly(), "");
  EXPECT_EQ(logs->Records("bridge.core_rpc.read_failed").size(), 3u);
}

TEST_F(ModelServiceTest, WithoutKynCoreEveryChangeSaysSo) {
  // The first bridge is closed before a second one is made whose start fails, so the calls below
  // meet a core that never came up.
  bridge->Close();
  startFails("no binary");
  make();
  auto& m = bridge->models();
  EXPECT_EQ(m.DeleteModel("x").error().Message(), "runtime core unavailable");
  EXPECT_EQ(m.SelectCurrentModel("x").error().Message(), "runtime core unavailable");
  EXPECT_EQ(m.VerifyModel({.name = "x"}).error().Message(), "runtime core unavailable");
  // Connections answer with their own message, kConnectionsUnsupported, even for the read-only
  // list, where the other operations report the core as unavailable.
  EXPECT_EQ(m.ProviderConnections({.action = "list"}).error().Message(), "当前内核不支持服务商连接管理");
  // A read for the snapshot does not fail: without a core it gives an empty context, the same as a
  // default-constructed one.
  EXPECT_EQ(Json(loadModelContext(bridge->core(), "/w", "s")), Json(ModelContextSnapshot{}));
}

}  // namespace
}  // namespace kyn::app
