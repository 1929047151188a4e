/*
 * Runs the session commands through bridge->chat() against a scripted gateway that records each
 * kyn-core call. A test seeds sessions, sets the gateway's answers or failures, runs a command,
 * then checks both sides: what the local state holds and what kyn-core was told. The scripting
 * must come before the command, since the gateway answers while it runs. Where a test depends on
 * which session is latest, the clock is moved between the two additions.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "adapter/gateway.h"
#include "app/bindings.h"
#include "app/chat/chat_service.h"
#include "app/chat_test_support.h"

namespace kyn::app {
namespace {

using testing::ChatTest;

class SessionCommands : public ChatTest {
 protected:
  // Sessions with a message, so the first snapshot load does not prune them as empty.
  std::shared_ptr<conv::sessionState> addSession(const std::string& id, const std::string& workspace) {
    return ChatTest::addSession(id, workspace, {message("u-" + id, "user", "hello")});
  }
  // kyn-core's answers for one workspace only.
  void listIn(const std::string& workspace, std::vector<coreapi::Session> list) {
    // The handler looks at the workspace argument because a fixed answer would report the same
    // sessions for every workspace asked about. A call without that argument reads as an empty
    // string and gets the empty list.
    gateway->Handle<std::vector<coreapi::Session>>(
        "CoreListSessionsRPC", [workspace, list](const Json& args) -> Result<std::vector<coreapi::Session>> {
          if (args.value("workspace", "") == workspace) return list;
          return std::vector<coreapi::Session>{};
        });
  }
  static coreapi::Session coreSession(const std::string& id, const std::string& workspace) {
    coreapi::Session s;
    s.ID = id;
    s.WorkspaceRoot = workspace;
    return s;
  }
};

// A kyn-core that no longer has the session counts as a successful delete, so the local copy goes
// too and the command reports no error.
TEST_F(SessionCommands, DeleteToleratesAnAlreadyGoneSession) {
  addSession("s1", "/w");
  addSession("s2", "/w");
  gateway->FailWith("CoreDeleteSessionRPC", Error("session not found"));
  ASSERT_TRUE(bridge->chat().DeleteSession("", "s2"));
  EXPECT_FALSE(hasSession("s2"));
  EXPECT_TRUE(hasSession("s1"));
  // Deleting a session that was not current still re-sends the current one.
  auto sets = gateway->CallsOf("CoreSetCurrentSessionRPC");
  // The list is checked first because back() on an empty vector is undefined.
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.back().Args["sessionID"], "s1");
}

// Pins down which delete errors may be ignored: none at all, the not-found error value, bare or
// wrapped, and the exact text "session not found". The text match is case-sensitive, so "Session
// Not Found" is a real failure.
TEST_F(SessionCommands, DeleteTolerance) {
  struct Case {
    std::optional<Error> err;
    bool tolerable;
  } cases[] = {
      {std::nullopt, true},
      {errSessionNotFound(), true},
      {errSessionNotFound().Wrap("session/delete"), true},
      {Error("session not found"), true},
      {Error("Session Not Found"), false},
      {Error("permission denied"), false},
  };
  for (const auto& c : cases) {
    // A null pointer stands for "no error" here, so the optional is unpacked into a pointer or
    // nullptr.
    EXPECT_EQ(deleteSessionTolerable(c.err ? &*c.err : nullptr), c.tolerable) << (c.err ? c.err->Message() : "none");
  }
  // No error is tolerable for a delete, yet it is not itself a not-found error; the two checks
  // differ on null.
  EXPECT_FALSE(isSessionNotFoundErr(nullptr));
}

// "Not Found" does not match the tolerated text, so the refusal reaches the caller unchanged and
// the session must stay in the local state.
TEST_F(SessionCommands, DeleteRefusedKeepsTheSession) {
  addSession("s1", "/w");
  gateway->FailWith("CoreDeleteSessionRPC", Error("Not Found"));
  auto out = bridge->chat().DeleteSession("/w", "s1");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "Not Found");
  EXPECT_TRUE(hasSession("s1"));
}

TEST_F(SessionCommands, DeletingTheCurrentSessionPicksTheLatest) {
  addSession("old", "/w");
  // Gives "new" a later time than "old", so that the latest remaining session is well defined.
  clock.Advance(std::chrono::seconds(5));
  addSession("new", "/w");
  {
    // Makes "old" current explicitly, so the test does not rely on which session the additions
    // left selected.
    bridge->state().Write([&](StateWriteLock& lk) { lk->currentSessionID = "old"; });
  }
  ASSERT_TRUE(bridge->chat().DeleteSession("", "old"));
  EXPECT_EQ(bridge->sessions().currentSessionValue(), "new");
  auto deletes = gateway->CallsOf("CoreDeleteSessionRPC");
  ASSERT_EQ(deletes.size(), 1u);
  // The command was given a blank workspace, so "/w" here must have come from the session itself.
  EXPECT_EQ(deletes[0].Args["workspace"], "/w");
}

// With no session left and creation failing, the delete still succeeds, and kyn-core is told that
// nothing is current by a set call with an empty id.
TEST_F(SessionCommands, DeletingTheLastSessionClearsKynCoresCurrent) {
  addSession("only", "/w");
  gateway->FailWith("CoreCreateSessionRPC", Error("no more"));  // nothing to fall back to
  ASSERT_TRUE(bridge->chat().DeleteSession("", "only"));
  bool cleared = false;
  // Looks through all the set calls instead of the last one, since the clearing call need not be
  // the final one.
  for (const auto& c : gateway->CallsOf("CoreSetCurrentSessionRPC"))
    if (c.Args["sessionID"] == "") cleared = true;
  EXPECT_TRUE(cleared);
}

// Of three sessions only "idle" qualifies: "busy" is running and "elsewhere" belongs to "/x". One
// archive call and one local removal are therefore expected.
TEST_F(SessionCommands, ArchiveWorkspaceSkipsRunningSessions) {
  auto busy = addSession("busy", "/w");
  addSession("idle", "/w");
  addSession("elsewhere", "/x");
  {
    bridge->state().Write([&](StateWriteLock&) { busy->Running = true; });
  }
  ASSERT_TRUE(bridge->chat().ArchiveWorkspaceSessions("/w", true));
  auto calls = gateway->CallsOf("CoreArchiveSessionRPC");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Args["sessionID"], "idle");
  EXPECT_TRUE(hasSession("busy"));
  EXPECT_FALSE(hasSession("idle"));
  EXPECT_TRUE(hasSession("elsewhere"));
}

// Finding nothing to archive is a success, not an error, and kyn-core is not called.
TEST_F(SessionCommands, ArchiveWorkspaceAllRunningDoesNothing) {
  auto busy = addSession("busy", "/w");
  {
    bridge->state().Write([&](StateWriteLock&) { busy->Running = true; });
  }
  ASSERT_TRUE(bridge->chat().ArchiveWorkspaceSessions("/w", true));
  EXPECT_EQ(gateway->CallCount("CoreArchiveSessionRPC"), 0u);
}

// One failure does not end the loop. "a" is refused and stays, "b" is then archived and removed,
// and the error from "a" is still returned although the later call succeeded.
TEST_F(SessionCommands, ArchiveWorkspaceReportsTheLastFailure) {
  addSession("a", "/w");
  addSession("b", "/w");
  gateway->FailOnce("CoreArchiveSessionRPC", Error("first failed"));
  auto out = bridge->chat().ArchiveWorkspaceSessions("/w", true);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "first failed");
  EXPECT_TRUE(hasSession("a"));  // the failed one stays
  EXPECT_FALSE(hasSession("b"));
}

// Restoring works from kyn-core's archived list, filtered by workspace: of "arch" in "/w" and
// "other" in "/x", only "arch" gets a call.
TEST_F(SessionCommands, RestoreWorkspaceUsesKynCoresArchivedList) {
  addSession("arch", "/w");
  gateway->Answer("CoreListArchivedSessionsRPC",
                  std::vector<coreapi::Session>{coreSession("arch", "/w"), coreSession("other", "/x")});
  ASSERT_TRUE(bridge->chat().ArchiveWorkspaceSessions("/w", false));
  auto calls = gateway->CallsOf("CoreArchiveSessionRPC");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Args["archived"], false);
  // A successful restore also drops the local copy of the session, just as archiving does.
  EXPECT_FALSE(hasSession("arch"));

  // Without this the call from the first restore would still be counted below, and the zero check
  // would fail.
  gateway->ClearCalls();
  gateway->Answer("CoreListArchivedSessionsRPC", std::vector<coreapi::Session>{});
  ASSERT_TRUE(bridge->chat().ArchiveWorkspaceSessions("/w", false));
  EXPECT_EQ(gateway->CallCount("CoreArchiveSessionRPC"), 0u);
}

// Covers a single archive three ways: a blank id is refused, success removes the session and
// leaves "next" current, and a kyn-core failure keeps the session in place.
TEST_F(SessionCommands, ArchiveOne) {
  addSession("cur", "/w");
  clock.Advance(std::chrono::seconds(1));
  addSession("next", "/w");
  auto blank = bridge->chat().ArchiveSession(" ", true);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "session id is required");
  ASSERT_TRUE(bridge->chat().ArchiveSession("cur", true));
  EXPECT_FALSE(hasSession("cur"));
  EXPECT_EQ(bridge->sessions().currentSessionValue(), "next");

  gateway->FailWith("CoreArchiveSessionRPC", Error("locked"));
  auto refused = bridge->chat().ArchiveSession("next", true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(hasSession("next"));
}

// The page's session ids arrive with white space around them: each command acts on the
// session and tells kyn-core its id as stored; a blank id is refused as before.
TEST_F(SessionCommands, BoundCommandsTakeIdsTrimmed) {
  addSession("s1", "/w");
  clock.Advance(std::chrono::seconds(1));
  addSession("s2", "/w");
  std::map<std::string, BoundMethod> bound;
  // The bindings are put in a map by name so that each row can look up its method with the
  // "BridgeService." prefix.
  for (auto& [name, fn] : BridgeServiceBindings(bridge)) bound.emplace(name, fn);
  struct Case {
    std::string method;
    Json args;
    std::string failure;   // the refusal, when the call is to fail
    std::string coreCall;  // else the kyn-core call that must name the session
    std::string session;
  };
  // The rows share one bridge and run in order. "s1" is deleted last because earlier rows still
  // need it, and "s2" is archived only after "s1" has been selected and renamed. Rows that expect
  // a refusal leave the last two fields empty.
  for (const auto& c : std::vector<Case>{
           {"SelectSession", Json::array({"/w", " \ts1\n"}), "", "CoreResumeSessionRPC", "s1"},
           {"RenameSession", Json::array({"\n s1\t", "Renamed"}), "", "CoreRenameSessionRPC", "s1"},
           {"ArchiveSession", Json::array({"\r\ns2 ", true}), "", "CoreArchiveSessionRPC", "s2"},
           {"ArchiveSession", Json::array({" \t\n", true}), "session id is required"},
           {"CancelSession", Json::array({"\t \n"}), "session id is required"},
           {"RollbackChatTurn", Json::array({" s1 ", " \n"}), "message id is required"},
           {"DeleteSession", Json::array({"", "\ts1 "}), "", "CoreDeleteSessionRPC", "s1"},
       }) {
    SCOPED_TRACE(c.method + " " + c.args.dump());
    // Counts earlier calls of the same kind, so the wait below needs a new one. With one call
    // already recorded, it waits for two.
    size_t before = c.coreCall.empty() ? 0 : gateway->CallCount(c.coreCall);
    auto r = bound.at("BridgeService." + c.method)(c.args);
    if (!c.failure.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.failure);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    // Waits instead of checking at once because a select may return before its resume call reaches
    // kyn-core.
    ASSERT_TRUE(gateway->WaitForCalls(c.coreCall, before + 1, std::chrono::seconds(5)));
    EXPECT_EQ(gateway->CallsOf(c.coreCall).back().Args["sessionID"], c.session);
  }
}

// A title of spaces only is replaced before it is stored and sent, so both sides hold the same
// "Untitled Chat".
TEST_F(SessionCommands, RenameStoresUntitledForBlanks) {
  addSession("s1", "/w");
  ASSERT_TRUE(bridge->chat().RenameSession("s1", "   "));
  EXPECT_EQ(session("s1").Title, "Untitled Chat");
  auto renames = gateway->CallsOf("CoreRenameSessionRPC");
  ASSERT_FALSE(renames.empty());
  EXPECT_EQ(renames.back().Args["title"], "Untitled Chat");
}

// The local title is not rolled back when kyn-core refuses the rename: "New name" stays, the
// command returns the error, and the user gets a danger notice.
TEST_F(SessionCommands, RenameFailureNotifies) {
  addSession("s1", "/w");
  gateway->FailWith("CoreRenameSessionRPC", Error("read-only"));
  auto out = bridge->chat().RenameSession("s1", "New name");
  ASSERT_FALSE(out);
  EXPECT_EQ(session("s1").Title, "New name");
  ASSERT_FALSE(notices().empty());
  EXPECT_EQ(notices()[0].title, "Session Rename Failed");
  EXPECT_EQ(notices()[0].tone, "danger");
}

TEST_F(SessionCommands, SelectUnknownSessionFails) {
  auto out = bridge->chat().SelectSession("/w", "ghost");
  ASSERT_FALSE(out);
  // This is the message of the session-not-found error value; it differs from the "session not
  // found" text that a delete also tolerates.
  EXPECT_EQ(out.error().Message(), "file does not exist");
}

// Selecting must not wait for kyn-core. The resume handler spins until the flag is set, and the
// flag is set only after SelectSession returns, so a select that waited for the resume would hang
// here.
TEST_F(SessionCommands, SelectReturnsBeforeKynCoreResumes) {
  addSession("s1", "/w");
  addSession("s2", "/w");
  // Shared: the background resume outlives this body until Close joins it.
  auto release = std::make_shared<std::atomic<bool>>(false);
  gateway->Handle<adapter::SessionMeta>("CoreResumeSessionRPC", [release](const Json&) -> Result<adapter::SessionMeta> {
    while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return adapter::SessionMeta{};
  });
  auto out = bridge->chat().SelectSession("/w", "s2");
  *release = true;
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(bridge->sessions().currentSessionValue(), "s2");
  EXPECT_TRUE(gateway->WaitForCalls("CoreResumeSessionRPC", 1, std::chrono::seconds(5)));
}

// Ensuring takes the session kyn-core calls current, "k2", even though "k1" comes first in the
// list, and creates nothing.
TEST_F(SessionCommands, EnsurePicksKynCoresCurrentSession) {
  listIn("/w", {coreSession("k1", "/w"), coreSession("k2", "/w")});
  gateway->Handle<adapter::SessionMeta>("CoreCurrentSessionRPC", [](const Json& args) -> Result<adapter::SessionMeta> {
    adapter::SessionMeta current;
    // For any other workspace the returned ID stays empty, meaning no current session there.
    if (args.value("workspace", "") == "/w") current.ID = "k2";
    return current;
  });
  auto out = bridge->chat().EnsureWorkspaceSession("/w");
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(bridge->sessions().currentSessionValue(), "k2");
  EXPECT_EQ(gateway->CallCount("CoreCreateSessionRPC"), 0u);
}

// No session is seeded or listed, so ensuring has to create one, and the create request must carry
// the default title.
TEST_F(SessionCommands, EnsureCreatesWhenTheWorkspaceHasNone) {
  adapter::SessionMeta created;
  created.ID = "fresh";
  gateway->Answer("CoreCreateSessionRPC", created);
  ASSERT_TRUE(bridge->chat().EnsureWorkspaceSession("/w"));
  EXPECT_EQ(bridge->sessions().currentSessionValue(), "fresh");
  auto creates = gateway->CallsOf("CoreCreateSessionRPC");
  ASSERT_FALSE(creates.empty());
  EXPECT_EQ(creates.back().Args["title"], "新对话");
}

TEST_F(SessionCommands, CreateMakesANewCurrentSession) {
  adapter::SessionMeta created;
  created.ID = "n1";
  created.Title = "新对话";
  gateway->Answer("CoreCreateSessionRPC", created);
  ASSERT_TRUE(bridge->chat().CreateSession("/w"));
  EXPECT_EQ(bridge->sessions().currentSessionValue(), "n1");
  EXPECT_EQ(session("n1").Title, "新对话");
  // Both ways of opening a workspace are made to fail, so creation has no folder to work in and
  // must return an error.
  gateway->FailWith("CoreUseWorkspaceRPC", Error("no such folder"));
  gateway->FailWith("CoreAddWorkspaceRPC", Error("no such folder"));
  EXPECT_FALSE(bridge->chat().CreateSession("/missing"));
}

}  // namespace
}  // namespace kyn::app
