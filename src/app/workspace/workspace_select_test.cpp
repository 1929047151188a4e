/*
 * Drives workspace selection, trust and removal through a bridge with a scripted gateway, and
 * compares three places: the calls kyn-core received, the state read under its lock, and the
 * selection file on disk. Most tests start from ready(), script answers or failures, make one call
 * and then check that the three agree. Order matters as much as content, so recorded calls are
 * flattened to short texts and compared as a list. The file format is pinned byte for byte, and
 * one test exercises the writer directly, without a bridge.
 */
#include <sys/stat.h>

#include <filesystem>

#include "app/bridge_service_test_support.h"
#include "app/workspace/workspace_selection.h"

namespace kyn::app {
namespace {

using adapter::SessionMeta;
using testing::BridgeTest;

class WorkspaceSelectTest : public BridgeTest {
 protected:
  // Has to equal what workspaceSelectionPath() derives: the config path given in ready() with
  // ".desktop-state.json" appended.
  std::string selectionFile() { return home() + "/.kyn.json.desktop-state.json"; }
  // The config path is set because the selection path is built from it. ClearCalls() comes last
  // and drops whatever start-up sent, so a test sees only the calls its own action causes.
  std::shared_ptr<BridgeService> ready() {
    startSucceeds();
    gateway->SetConfigPath(home() + "/.kyn.json");
    auto b = make();
    gateway->ClearCalls();
    return b;
  }
  // kyn-core's calls of interest, in order, with their workspace or session argument.
  std::vector<std::string> workspaceCalls() {
    static const std::set<std::string> interesting = {
        "CoreUseWorkspaceRPC",  "CoreAddWorkspaceRPC",      "CoreRememberWorkspaceRPC", "CoreListSessionsRPC",
        "CoreResumeSessionRPC", "CoreSetCurrentSessionRPC", "CoreTrustWorkspaceRPC",    "CoreRemoveWorkspaceRPC",
        "CoreDeleteSessionRPC", "CoreLastWorkspaceRPC"};
    std::vector<std::string> out;
    for (const auto& c : gateway->Calls()) {
      if (!interesting.contains(c.Op)) continue;
      // The nested defaults give an order: sessionID wins over path, and path over workspace. A
      // delete carrying workspace "/doomed/" and session "d1" therefore reads
      // "CoreDeleteSessionRPC d1". A call with none of the three keeps a trailing space, as in
      // "CoreLastWorkspaceRPC ".
      std::string arg = c.Args.value("sessionID", c.Args.value("path", c.Args.value("workspace", "")));
      out.push_back(c.Op + " " + arg);
    }
    return out;
  }
  // Per workspace, as kyn-core lists them.
  std::map<std::string, std::vector<coreapi::Session>> coreSessions;
  void coreHasSessions(const std::string& ws, const std::vector<std::string>& ids) {
    auto& list = coreSessions[ws];
    list.clear();
    // The time is taken from the size before the push, so the first id gets 100, the second 101,
    // and the last id named is the newest session.
    for (const auto& id : ids)
      list.push_back({.ID = id, .WorkspaceRoot = ws, .UpdatedAt = Time::FromUnix(100 + list.size(), 0)});
    // The handler looks the list up when it is called, so a later change to coreSessions shows in
    // the next answer. Lookup is by exact text, and an unknown workspace gets an empty list.
    gateway->Handle<std::vector<coreapi::Session>>("CoreListSessionsRPC", [this](const Json& args) {
      auto it = coreSessions.find(args.value("workspace", ""));
      return it == coreSessions.end() ? std::vector<coreapi::Session>{} : it->second;
    });
    // Whichever session is loaded, the answer is this one user message.
    adapter::SessionMessage hi;
    hi.Role = "user";
    hi.Content = "hi";
    hi.Time = Time::FromUnix(1, 0);
    gateway->Answer("CoreLoadSessionMessagesRPC", std::vector<adapter::SessionMessage>{hi});
  }
  std::pair<std::string, std::string> selected(BridgeService& b) {
    // Both members are read under one lock, so the pair belongs to a single moment of the state.
    return b.state().Read([](const StateReadLock& lk) { return std::pair{lk->activeWorkspace, lk->currentSessionID}; });
  }
};

TEST_F(WorkspaceSelectTest, SelectActivatesRemembersResumesAndStoresTheTrimmedPath) {
  auto b = ready();
  std::filesystem::create_directories(path("ws"));
  coreHasSessions(path("ws"), {"s1", "s2"});
  // s2 is named as the current session and is also the newer of the two, 101 against 100.
  gateway->Answer<SessionMeta>("CoreCurrentSessionRPC", {.ID = "s2"});
  // Goes through the bound method with padding, so the path crosses the same conversion as a call
  // from the page.
  auto snap = testing::callBound(b, "SelectWorkspace", Json::array({"  " + path("ws") + " \n"}));
  ASSERT_TRUE(snap) << snap.error().Message();
  auto calls = workspaceCalls();
  std::vector<std::string> want = {"CoreUseWorkspaceRPC " + path("ws"), "CoreRememberWorkspaceRPC " + path("ws"),
                                   "CoreListSessionsRPC " + path("ws"), "CoreResumeSessionRPC s2"};
  // Guards the iterator arithmetic below, since begin() + 4 on a shorter vector is undefined. Only
  // the first four calls are compared, which leaves room for what the switch sends after the
  // resume.
  ASSERT_GE(calls.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + want.size()), want);
  // switchWorkspace passes the scope "foreground", which rememberWorkspaceRPC turns into true.
  EXPECT_EQ(gateway->CallsOf("CoreRememberWorkspaceRPC").at(0).Args["foreground"], true);
  EXPECT_EQ(selected(*b), (std::pair<std::string, std::string>{path("ws"), "s2"}));
  EXPECT_EQ((*snap)["activeWorkspace"], path("ws"));
  // Pins key order as well as indentation: sorting the keys would put last_session first and fail
  // here.
  EXPECT_EQ(readFile(selectionFile()),
            "{\n  \"last_workspace\": \"" + path("ws") + "\",\n  \"last_session\": \"s2\"\n}");
}

TEST_F(WorkspaceSelectTest, SelectWithoutSessionsClearsTheCurrentOneEverywhere) {
  auto b = ready();
  gateway->Answer("CoreListSessionsRPC", std::vector<coreapi::Session>{});
  ASSERT_TRUE(b->workspaces().SelectWorkspace("/empty"));
  EXPECT_EQ(selected(*b), (std::pair<std::string, std::string>{"/empty", ""}));
  // With no session to resume, kyn-core is told so by a current session of "", and no resume
  // request is sent.
  auto clear = gateway->CallsOf("CoreSetCurrentSessionRPC");
  ASSERT_FALSE(clear.empty());
  EXPECT_EQ(clear.at(0).Args["workspace"], "/empty");
  EXPECT_EQ(clear.at(0).Args["sessionID"], "");
  EXPECT_TRUE(gateway->CallsOf("CoreResumeSessionRPC").empty());
  EXPECT_EQ(readFile(selectionFile()), "{\n  \"last_workspace\": \"/empty\",\n  \"last_session\": \"\"\n}");
}

// Selects "/first" as a baseline, then runs each refused call and checks that neither the state
// nor the file has moved from it.
TEST_F(WorkspaceSelectTest, RefusalsLeaveEverythingAsItWas) {
  auto b = ready();
  gateway->Answer("CoreListSessionsRPC", std::vector<coreapi::Session>{});
  ASSERT_TRUE(b->workspaces().SelectWorkspace("/first"));
  std::string before = readFile(selectionFile());
  auto state = selected(*b);

  struct Case {
    std::string name;
    // A callable, so the failures a case scripts are set only when its turn comes and cannot reach
    // an earlier case.
    std::function<Status()> call;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"blank select", [&] { return b->workspaces().SelectWorkspace(" \t"); }, "工作区路径不能为空"},
      {"blank trust", [&] { return b->workspaces().TrustWorkspace(""); }, "工作区路径不能为空"},
      {"blank remove", [&] { return b->workspaces().RemoveWorkspace("  "); }, "工作区路径不能为空"},
      {"activation refused",
       [&] {
         // Activation tries use, add, use. This failure has to hold for both use attempts while
         // the add is refused once, which gives the three joined lines expected below.
         gateway->FailWith("CoreUseWorkspaceRPC", Error("no such folder"));
         gateway->FailOnce("CoreAddWorkspaceRPC", Error("cannot add"));
         return b->workspaces().SelectWorkspace("/second");
       },
       "no such folder\ncannot add\nno such folder"},
      {"trust refused",
       [&] {
         gateway->FailOnce("CoreTrustWorkspaceRPC", Error("denied"));
         return b->workspaces().TrustWorkspace("/second");
       },
       "denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.call();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_EQ(selected(*b), state);
    EXPECT_EQ(readFile(selectionFile()), before);
  }
}

TEST_F(WorkspaceSelectTest, TheDefaultWorkspaceCannotBeRemovedInAnySpelling) {
  auto b = ready();
  gateway->Answer<std::string>("CoreDefaultWorkspaceRPC", "/home/u/Default");
  // Linux folders differ by letter case, so case is not folded.
  for (const std::string spelling :
       {"/home/u/Default", "/home/u/Default/", "\\home\\u\\Default", " /home/u/./Default "}) {
    // Cleared for each spelling, so the empty list below proves that the refusal came before any
    // session was listed or deleted.
    gateway->ClearCalls();
    auto r = b->workspaces().RemoveWorkspace(spelling);
    ASSERT_FALSE(r) << spelling;
    EXPECT_EQ(r.error().Message(), "默认工作区不能移除");
    EXPECT_TRUE(workspaceCalls().empty()) << spelling;
  }
  // A configured no-project folder is the default workspace.
  writeFile(home() + "/.kyn.json", R"({"no_project_workspace": "/tasks/inbox/"})");
  // The configured folder takes precedence over the one kyn-core answered above, and
  // "/tasks//inbox" matches "/tasks/inbox/" although slashes differ. The config was written after
  // the bridge was made, so it has to be read at the time of the call.
  auto r = b->workspaces().RemoveWorkspace("/tasks//inbox");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "默认工作区不能移除");
}

TEST_F(WorkspaceSelectTest, RemovingTheActiveWorkspaceDeletesItsSessionsAndFallsBackToTheLastOne) {
  auto b = ready();
  coreHasSessions("/doomed", {"d1", "d2"});
  ASSERT_TRUE(b->workspaces().SelectWorkspace("/doomed"));
  gateway->ClearCalls();
  // Hits d1 only. The removal has to go on to d2 and leave exactly one warning behind.
  gateway->FailOnce("CoreDeleteSessionRPC", Error("busy"));
  gateway->FailOnce("CoreRemoveWorkspaceRPC", Error("workspace 不存在"));  // already gone: fine
  gateway->Answer<std::string>("CoreLastWorkspaceRPC", "/other");
  coreHasSessions("/other", {"o1"});

  // The session handler matches exact text, so the spelling with the slash needs its own entry;
  // without it the listing would be empty and no delete would be sent. The bridge's own comparison
  // takes both spellings as one workspace.
  coreSessions["/doomed/"] = coreSessions["/doomed"];
  auto r = b->workspaces().RemoveWorkspace("/doomed/");
  ASSERT_TRUE(r) << r.error().Message();
  auto calls = workspaceCalls();
  // Sessions are deleted before their workspace is removed, and the last workspace is asked for
  // only after the removal.
  std::vector<std::string> want = {"CoreListSessionsRPC /doomed/", "CoreDeleteSessionRPC d1",
                                   "CoreDeleteSessionRPC d2",      "CoreRemoveWorkspaceRPC /doomed/",
                                   "CoreLastWorkspaceRPC ",        "CoreUseWorkspaceRPC /other"};
  ASSERT_GE(calls.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + want.size()), want);
  EXPECT_EQ(logs->Records("bridge.workspace.remove.session_delete_failed").size(), 1u);
  auto [active, current] = selected(*b);
  EXPECT_EQ(active, "/other");
  // RemoveWorkspace itself clears the current session; o1 comes from the
  // ensureActiveSessionWithError call that follows the clean-up.
  EXPECT_EQ(current, "o1");
  b->state().Read([&](const StateReadLock& lk) {
    for (const auto& [id, s] : lk->sessions) EXPECT_NE(s->WorkspacePath, "/doomed") << id;
  });
  EXPECT_EQ(readFile(selectionFile()), "{\n  \"last_workspace\": \"/other\",\n  \"last_session\": \"o1\"\n}");

  // This text matches none of the tolerated ones, so the error is handed back unchanged instead of
  // counting as removed.
  gateway->FailOnce("CoreRemoveWorkspaceRPC", Error("disk on fire"));
  auto failed = b->workspaces().RemoveWorkspace("/third");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "disk on fire");
}

TEST_F(WorkspaceSelectTest, TrustTellsKynCore) {
  auto b = ready();
  ASSERT_TRUE(b->workspaces().TrustWorkspace(" /ws "));
  // at(0) throws when nothing was recorded, so a missing call fails the test as surely as a wrong
  // path.
  EXPECT_EQ(workspaceCalls().at(0), "CoreTrustWorkspaceRPC /ws");
  EXPECT_EQ(gateway->CallsOf("CoreTrustWorkspaceRPC").size(), 1u);
}

TEST_F(WorkspaceSelectTest, SelectionFileIsOnlyRewrittenWhenItsBytesChange) {
  // The "state" folder is not made here: the first write has to create it, with the 0700 checked
  // below.
  std::string file = path("state/sel.json");
  ASSERT_TRUE(writeWorkspaceSelection(file, "/ws", "s1"));
  EXPECT_EQ(readFile(file), "{\n  \"last_workspace\": \"/ws\",\n  \"last_session\": \"s1\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask strips the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path("state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Moving the time back an hour makes a rewrite visible even where file times are coarse.
  auto old = std::filesystem::last_write_time(file) - std::chrono::hours(1);
  std::filesystem::last_write_time(file, old);
  ASSERT_TRUE(writeWorkspaceSelection(file, "/ws", "s1"));
  EXPECT_EQ(std::filesystem::last_write_time(file), old);
  ASSERT_TRUE(writeWorkspaceSelection(file, "/ws", "s2"));
  EXPECT_NE(std::filesystem::last_write_time(file), old);
  for (const auto& e : std::filesystem::directory_iterator(path("state")))
    EXPECT_EQ(e.path().filename(), "sel.json");  // no temporary file left behind
}

TEST_F(WorkspaceSelectTest, PersistingAndReadingTheSelection) {
  auto b = ready();
  auto& w = b->workspaces();
  // A file that does not exist yet is a normal first run: an empty pair and no warning.
  EXPECT_EQ(w.persistedWorkspaceSelection(), (std::pair<std::string, std::string>{}));
  EXPECT_TRUE(logs->Records("bridge.workspace.selection.read_failed").empty());

  w.persistWorkspaceAndSession(" /a ", " s ");
  EXPECT_EQ(w.persistedWorkspaceSelection(), (std::pair<std::string, std::string>{"/a", "s"}));
  // A blank workspace writes nothing at all, so "other" must not end up stored beside "/a".
  w.persistWorkspaceAndSession("  ", "other");
  EXPECT_EQ(w.persistedWorkspaceSelection(), (std::pair<std::string, std::string>{"/a", "s"}));

  // Valid JSON but an array, so decoding refuses it. The caller gets an empty pair and the log one
  // warning.
  writeFile(selectionFile(), R"(["/a"])");
  EXPECT_EQ(w.persistedWorkspaceSelection(), (std::pair<std::string, std::string>{}));
  EXPECT_EQ(logs->Records("bridge.workspace.selection.read_failed").size(), 1u);

  // Without a config path there is no selection path, so the persist below does nothing and the
  // file keeps the array written above.
  gateway->SetConfigPath("");
  EXPECT_EQ(w.workspaceSelectionPath(), "");
  w.persistWorkspaceAndSession("/b", "t");
  EXPECT_EQ(readFile(selectionFile()), R"(["/a"])");
}

// The page may hand over a workspace path or an id with white space around it: every
// call acts on the trimmed value, and text that is no id (a commit message) goes as it is.
TEST_F(WorkspaceSelectTest, PaddedPathsAndIdsFromThePageActAsTheTrimmedOnes) {
  auto b = ready();
  const std::string ws = path("ws");
  std::filesystem::create_directories(ws);
  coreHasSessions(ws, {"s1", "s2"});
  gateway->Answer<SessionMeta>("CoreCreateSessionRPC", {.ID = "s3"});
  const std::string padded = " \t" + ws + " \n";
  struct Case {
    std::string bound;
    Json args;
    std::string op;   // kyn-core's call the bound one makes
    std::string arg;  // its argument looked at
    std::string want;
  };
  // GitCommit appears twice to look at both arguments: the workspace arrives trimmed, while the
  // message " fix it " keeps its spaces.
  for (const auto& c : std::vector<Case>{
           {"TrustWorkspace", {padded}, "CoreTrustWorkspaceRPC", "path", ws},
           {"GetWorkspaceGitSummary", {padded}, "CoreGitSummaryRPC", "workspace", ws},
           {"GetWorkspaceGitRepos", {padded}, "CoreGitReposRPC", "workspace", ws},
           {"GitStage", {padded, Json::array({"a.txt"}), false, false}, "CoreGitStageRPC", "workspace", ws},
           {"GitCommit", {padded, " fix it "}, "CoreGitCommitRPC", "workspace", ws},
           {"GitCommit", {padded, " fix it "}, "CoreGitCommitRPC", "message", " fix it "},
           {"GitPush", {padded}, "CoreGitPushRPC", "workspace", ws},
           {"GitAbortMerge", {padded}, "CoreGitMergeAbortRPC", "workspace", ws},
           {"SuggestGitCommitMessage", {padded}, "CoreGitSuggestMessageRPC", "workspace", ws},
           {"ForgetRemoteWorkspace", {" r1\n"}, "CoreForgetRemoteWorkspaceRPC", "idOrPath", "r1"},
           {"ClearRemoteWorkspaceCache", {"\tr1 "}, "CoreClearRemoteWorkspaceCacheRPC", "idOrPath", "r1"},
           {"EnsureWorkspaceSession", {padded}, "CoreRememberWorkspaceRPC", "path", ws},
           {"CreateSession", {padded}, "CoreCreateSessionRPC", "workspace", ws},
           {"DeleteSession", {padded, " s2\t"}, "CoreDeleteSessionRPC", "workspace", ws},
           {"DeleteSession", {padded, " s3\t"}, "CoreDeleteSessionRPC", "sessionID", "s3"},
       }) {
    SCOPED_TRACE(c.bound + " " + c.arg);
    // Cleared for each row, so a matching call can only come from the bound method under test.
    gateway->ClearCalls();
    (void)testing::callBound(b, c.bound, c.args);
    auto calls = gateway->CallsOf(c.op);
    ASSERT_FALSE(calls.empty());
    // The bound call's own result is ignored, as only what reached the gateway counts. The last
    // call is taken because one bound method may send the same operation more than once.
    EXPECT_EQ(calls.back().Args[c.arg], c.want);
  }

  auto snap = testing::callBound(b, "SelectSession", Json::array({padded, "\n s1 "}));
  ASSERT_TRUE(snap) << snap.error().Message();
  EXPECT_EQ(selected(*b), (std::pair<std::string, std::string>{ws, "s1"}));
  EXPECT_EQ((*snap)["activeWorkspace"], ws);
  EXPECT_EQ(readFile(selectionFile()), "{\n  \"last_workspace\": \"" + ws + "\",\n  \"last_session\": \"s1\"\n}");
  for (const auto& [id, s] : testing::stateOf(*b).sessions) {
    // The map key and the session's own ID must be the same trimmed text, or a lookup by one would
    // miss the other.
    EXPECT_EQ(id, std::string(s->ID));
    EXPECT_EQ(std::string(s->WorkspacePath), ws) << id;
  }
}

}  // namespace
}  // namespace kyn::app
