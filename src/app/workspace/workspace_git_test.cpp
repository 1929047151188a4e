/*
 * Drives the git operations behind the workspace tools against a scripted gateway and compares the
 * JSON records they return. Each test first decides whether kyn-core starts, then builds the
 * service, queues an answer or an error for a named RPC and calls the operation. Two things are
 * compared: the record handed back and, where arguments matter, the call the gateway logged.
 * Failures show up as a record with ok false, so no test here expects a thrown error.
 */
#include "app/workspace/workspace_git.h"

#include "app/bridge_service_test_support.h"
#include "app/workspace/workspace_tools.h"

namespace kyn::app {
namespace {

using testing::BridgeTest;

class GitRecordsTest : public BridgeTest {
 protected:
  // Builds a bridge on every call, so a test picks startSucceeds or startFails first, calls this
  // once and keeps the reference.
  GitService& git() { return *make()->workspaceTools()->git; }
};

TEST_F(GitRecordsTest, SummaryOfACleanRepositoryHasAnEmptyChangeListAndAFailureNull) {
  startSucceeds();
  auto& g = git();
  // 4294967295 is the largest 32-bit unsigned value; squeezed into a signed 32-bit integer it
  // would come out as -1, so the count has to stay wide on its way to JSON.
  gateway->AnswerOnce("CoreGitSummaryRPC", coreapi::GitSummaryResult{.Branch = " main ", .Ahead = 4294967295u});
  Json clean = g.GetWorkspaceGitSummary(" /ws ");
  EXPECT_EQ(
      clean,
      (Json{{"ok", true}, {"branch", "main"}, {"ahead", 4294967295LL}, {"behind", 0}, {"changes", Json::array()}}));
  EXPECT_EQ(gateway->CallsOf("CoreGitSummaryRPC").at(0).Args["workspace"], "/ws");
  // A failed summary has null changes where a clean repository has an empty array, which is how a
  // reader tells the two apart. It carries no error key.
  gateway->FailOnce("CoreGitSummaryRPC", Error("not a git repository"));
  Json failed = g.GetWorkspaceGitSummary("/ws");
  EXPECT_EQ(failed, (Json{{"ok", false}, {"ahead", 0}, {"behind", 0}, {"changes", nullptr}}));
}

TEST_F(GitRecordsTest, EveryOperationWithoutKynCoreIsNotOkAndHasNoError) {
  startFails("no kyn-core");
  auto& g = git();
  const std::vector<std::pair<std::string, Json>> cases = {
      {"summary", g.GetWorkspaceGitSummary("/ws")},
      {"repos", g.GetWorkspaceGitRepos("/ws")},
      {"stage", g.GitStage("/ws", {}, true, false)},
      {"commit", g.GitCommit("/ws", "m")},
      {"push", g.GitPush("/ws")},
      {"abort", g.GitAbortMerge("/ws")},
      {"suggest", g.SuggestGitCommitMessage("/ws")},
  };
  for (const auto& [name, rec] : cases) {
    EXPECT_EQ(rec["ok"], false) << name;
    // With no kyn-core there is no error text to pass on, so the key is absent rather than empty.
    EXPECT_FALSE(rec.contains("error")) << name;
  }
  EXPECT_TRUE(cases[1].second["repos"].is_null());
}

TEST_F(GitRecordsTest, KynCoreErrorsTravelInsideTheRecords) {
  startSucceeds();
  auto& g = git();
  // The summary operation is left out because its failure record has no error key, as the first
  // test expects.
  for (const char* op : {"CoreGitReposRPC", "CoreGitStageRPC", "CoreGitCommitRPC", "CoreGitPushRPC",
                         "CoreGitMergeAbortRPC", "CoreGitSuggestMessageRPC"})
    gateway->FailWith(op, Error("refused"));
  const std::vector<Json> recs = {g.GetWorkspaceGitRepos("/ws"), g.GitStage("/ws", {"a"}, false, false),
                                  g.GitCommit("/ws", "m"),       g.GitPush("/ws"),
                                  g.GitAbortMerge("/ws"),        g.SuggestGitCommitMessage("/ws")};
  for (const auto& rec : recs) {
    EXPECT_EQ(rec["ok"], false) << rec;
    EXPECT_EQ(rec["error"], "refused") << rec;
  }
}

TEST_F(GitRecordsTest, PushListsConflictsTrimmedInOrderAndOmitsThemWhenNone) {
  startSucceeds();
  auto& g = git();
  // The order b.txt, a.txt shows that nothing sorts the list, and the blank entry shows that
  // trimming to "" does not drop an element.
  gateway->AnswerOnce(
      "CoreGitPushRPC",
      coreapi::GitPushResult{.Status = " conflict ", .Branch = "main", .Conflicts = {" b.txt ", "a.txt", "  "}});
  EXPECT_EQ(Json(g.GitPush("/ws")),
            (Json{{"ok", true}, {"status", "conflict"}, {"branch", "main"}, {"conflicts", {"b.txt", "a.txt", ""}}}));
  gateway->AnswerOnce("CoreGitPushRPC", coreapi::GitPushResult{.Status = "pushed"});
  // An empty branch and an empty conflict list both lose their keys, leaving only ok and status.
  EXPECT_EQ(Json(g.GitPush("/ws")), (Json{{"ok", true}, {"status", "pushed"}}));
}

TEST_F(GitRecordsTest, StagePassesPathsAndFlagsUnchangedAndTrimsOnlyTheWorkspace) {
  startSucceeds();
  auto& g = git();
  // A blank workspace is still sent, as "", and is not refused before the call.
  EXPECT_EQ(Json(g.GitStage("  ", {}, true, false)), (Json{{"ok", true}}));
  EXPECT_EQ(Json(g.GitStage(" /ws", {" a "}, false, true)), (Json{{"ok", true}}));
  auto calls = gateway->CallsOf("CoreGitStageRPC");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Args, (Json{{"workspace", ""}, {"paths", Json::array()}, {"all", true}, {"unstage", false}}));
  // The path " a " keeps its spaces because they can be part of a file name.
  EXPECT_EQ(calls[1].Args, (Json{{"workspace", "/ws"}, {"paths", {" a "}}, {"all", false}, {"unstage", true}}));
  // Trimming applies to the hash coming back, while the commit message going out keeps its leading
  // space and newline.
  gateway->AnswerOnce("CoreGitCommitRPC", coreapi::GitCommitResult{.Hash = " abc123 \n"});
  EXPECT_EQ(Json(g.GitCommit("/ws", " fix: x\n")), (Json{{"ok", true}, {"hash", "abc123"}}));
  EXPECT_EQ(gateway->CallsOf("CoreGitCommitRPC").at(0).Args["message"], " fix: x\n");
}

TEST_F(GitRecordsTest, ReposCopyEachSummaryTrimmed) {
  startSucceeds();
  auto& g = git();
  // The nested summary gets its own ok flag, although the gateway's result has none.
  coreapi::GitReposResult repos{.Repos = {{.Root = " /ws ",
                                           .Name = " ws ",
                                           .Primary = true,
                                           .Summary = {.Branch = "main", .Changes = {{" a ", " M ", true}}}}}};
  gateway->AnswerOnce("CoreGitReposRPC", repos);
  Json got = g.GetWorkspaceGitRepos("/ws");
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(got["repos"][0]["root"], "/ws");
  EXPECT_EQ(got["repos"][0]["name"], "ws");
  EXPECT_EQ(got["repos"][0]["summary"]["ok"], true);
  EXPECT_EQ(got["repos"][0]["summary"]["changes"], (Json::array({{{"path", "a"}, {"state", "M"}, {"staged", true}}})));
}

}  // namespace
}  // namespace kyn::app
