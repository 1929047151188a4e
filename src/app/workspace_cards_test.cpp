/*
 * Pins how workspace paths are compared and how snapshots, sessions, remote workspaces and
 * worktrees become cards. Paths are plain strings here and no test creates a folder. Several cases
 * spell one folder in two ways, by letter case or a trailing slash, because merging, ordering and
 * the active mark must all treat both spellings as one workspace.
 */
#include "app/workspace_cards.h"

#include <gtest/gtest.h>

namespace kyn::app {
namespace {

TEST(WorkspacePathKey, SameFolderTable) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // Letter case, backslashes, doubled or trailing slashes, dot segments and outer blanks do not
  // count. A blank path equals nothing, not even another blank one, so two missing workspaces
  // never match.
  const Case cases[] = {
      {"/Users/me/Proj", "/users/me/proj/", true},
      {"/Users/me/Proj", "\\Users\\me\\Proj", true},
      {"/a//b/./c/../d", "/a/b/d", true},
      {"  /a/b  ", "/a/b", true},
      {"", "", false},
      {"   ", "   ", false},
      {"", "/a", false},
      {"/a/b", "/a/bc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameWorkspacePath(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(workspacePathKey("   "), "");
  EXPECT_EQ(workspacePathKey("/Users/Me/Proj/"), "/users/me/proj");
}

adapter::WorkspaceSnapshot entry(std::string path, std::string name = "", bool trusted = true, int64_t sessions = 0,
                                 std::string current = "") {
  adapter::WorkspaceSnapshot e;
  e.Path = std::move(path);
  e.Name = std::move(name);
  e.Trusted = trusted;
  e.SessionCount = sessions;
  e.CurrentSessionID = std::move(current);
  return e;
}

TEST(OrderedWorkspacePaths, CoreOrderThenActiveThenDefaultLast) {
  struct Case {
    std::vector<adapter::WorkspaceSnapshot> entries;
    std::string active, def;
    std::vector<std::string> want;
  };
  // In the first case the default stands first in the entries, but is moved to the end in the
  // spelling of the `def` argument. In the second the active path is trimmed and follows the
  // entries because none matches it. In the third the first spelling, "/p/A", wins over "/p/a/".
  const Case cases[] = {
      {{entry("/home/me/Default"), entry("/p/a"), entry("/p/b")}, "/p/a", "/home/me/default/",
       {"/p/a", "/p/b", "/home/me/default/"}},
      {{entry("/p/a")}, " /p/new ", "/d", {"/p/a", "/p/new", "/d"}},
      {{entry("/p/A"), entry("/p/a/")}, "", "/d", {"/p/A", "/d"}},
      {{entry(""), entry("  ")}, "", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(orderedWorkspacePaths(c.entries, c.active, c.def), c.want);
}

TEST(WorkspaceDisplayNames, DuplicateBaseNamesShowTheirParent) {
  // Three paths end in "app", so each of them needs something more than the base name, while
  // "tool" is unique and stays short.
  auto names = workspaceDisplayNames({"/p1/app", "/p2/app", "/x/tool", "/app", "/"});
  EXPECT_EQ(names["/p1/app"], "app (p1)");
  EXPECT_EQ(names["/p2/app"], "app (p2)");
  EXPECT_EQ(names["/x/tool"], "tool");
  // Its parent is the root, so the whole path stands in.
  EXPECT_EQ(names["/app"], "/app");
  EXPECT_EQ(names["/"], "/");
}

TEST(WorkspaceCardsFromSnapshot, MergesDuplicatesAndMovesTheDefaultLast) {
  std::vector<adapter::WorkspaceSnapshot> entries = {
      entry("/d", "", true, 3),
      entry("/p1/app", "", true, 1, " s1 "),
      entry("/P1/App/", "", false, 4, "s2"),
      entry("/p2/app", "Mine", false),
  };
  // The flag is set on the later spelling of "/p1/app" only, and the merged card must still come
  // out inactive.
  entries[2].Active = true;
  // Four entries make three cards, and "/q/other", which has no entry, adds the fourth: untrusted
  // and without sessions. Two cards are active at once, one for each of the two paths passed
  // before the default.
  auto cards = workspaceCardsFromSnapshot(entries, "/p2/app", "/q/other", "/d");
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[0].path, "/p1/app");
  EXPECT_EQ(cards[0].name, "app (p1)");
  EXPECT_TRUE(cards[0].trusted);  // the first entry's flags
  EXPECT_FALSE(cards[0].active);
  EXPECT_EQ(cards[0].sessionCount, 4);  // the last entry's count
  EXPECT_EQ(cards[0].currentSessionId, "s2");
  EXPECT_EQ(cards[1].name, "Mine");
  EXPECT_TRUE(cards[1].active);  // foreground
  EXPECT_EQ(cards[2].path, "/q/other");
  EXPECT_FALSE(cards[2].trusted);
  EXPECT_TRUE(cards[2].active);
  EXPECT_EQ(cards[2].sessionCount, 0);
  // The default was the first entry, yet its card comes last and is the one that cannot be
  // removed.
  EXPECT_EQ(cards[3].path, "/d");
  EXPECT_FALSE(cards[3].removable);
  EXPECT_EQ(cards[3].sessionCount, 3);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(cards[i].removable) << i;
  for (const auto& c : cards) EXPECT_EQ(c.kind, "local");
}

TEST(LocalWorkspaceCards, CountsSessionsAndMarksCurrent) {
  std::vector<SessionCard> sessions(4);
  sessions[0].id = "a";
  sessions[0].workspacePath = "/w/one";
  sessions[1].id = " b ";
  sessions[1].workspacePath = "/W/One/";
  sessions[2].id = "c";
  sessions[2].workspacePath = "/w/two";
  // Session "d" has no workspace path and must not produce a card of its own.
  sessions[3].id = "d";
  // The order is the active workspace, the default, then the other session folders. Session "b" is
  // current but lives in "/w/one", so its id lands on that card and not on the active "/w/two".
  auto cards = localWorkspaceCardsForBootstrap(sessions, "/w/two/", "b", "/home/def");
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].path, "/w/two");
  EXPECT_TRUE(cards[0].active);
  EXPECT_EQ(cards[0].sessionCount, 1);
  EXPECT_EQ(cards[1].path, "/home/def");
  EXPECT_FALSE(cards[1].removable);
  EXPECT_EQ(cards[2].path, "/w/one");
  EXPECT_EQ(cards[2].sessionCount, 2);
  EXPECT_EQ(cards[2].currentSessionId, "b");
  for (const auto& c : cards) EXPECT_TRUE(c.trusted);
}

TEST(MergeBootstrapWorkspaceCards, ActivatesOrAppends) {
  std::vector<WorkspaceCard> cards(2);
  cards[0].path = "/a";
  cards[0].active = true;
  cards[1].path = "/b";
  // The path matches "/b" despite its blanks, letter case and slash. Activating that card takes
  // the mark from "/a", so one card stays active.
  auto merged = mergeBootstrapWorkspaceCards(cards, " /B/ ", " s9 ");
  EXPECT_FALSE(merged[0].active);
  EXPECT_TRUE(merged[1].active);
  EXPECT_EQ(merged[1].currentSessionId, "s9");
  EXPECT_EQ(workspaceCurrentSessionID(merged, "/b"), "s9");

  // An unknown path is appended as a new card named after its last folder, with an empty kind
  // instead of "local".
  auto added = mergeBootstrapWorkspaceCards(cards, "/new/place", "s1");
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[2].name, "place");
  EXPECT_EQ(added[2].kind, "");
  EXPECT_TRUE(added[2].active && added[2].trusted && added[2].removable);
  EXPECT_FALSE(added[0].active);

  // A blank workspace leaves no card active, not even the one that was before.
  auto none = mergeBootstrapWorkspaceCards(cards, "  ", "s1");
  for (const auto& c : none) EXPECT_FALSE(c.active);
  EXPECT_EQ(workspaceCurrentSessionID(none, ""), "");
}

TEST(RemoteWorkspaceCard, NameFallsBackToPathThenAddress) {
  adapter::RemoteWorkspace r;
  // The fields are filled and cleared step by step to show the order of names: the repository
  // name, the last folder of the local path, then the address.
  r.RepoURL = " https://host/o/r.git ";
  r.LocalPath = "/checkouts/r";
  EXPECT_EQ(remoteWorkspaceCard(r, "").name, "r");
  EXPECT_TRUE(remoteWorkspaceCard(r, "/Checkouts/R").active);
  r.Repo = " repo ";
  EXPECT_EQ(remoteWorkspaceCard(r, "").name, "repo");
  r.Repo.clear();
  r.LocalPath.clear();
  auto c = remoteWorkspaceCard(r, "");
  EXPECT_EQ(c.name, "https://host/o/r.git");
  EXPECT_EQ(c.kind, "remote");
  Json j = c;
  EXPECT_FALSE(j.contains("exists"));
  EXPECT_FALSE(j.contains("id"));
  // The name is trimmed for display, while the address in the JSON keeps its outer blanks.
  EXPECT_EQ(j["repoUrl"], r.RepoURL);
}

TEST(WorktreeCard, NameFromPathWhenBlank) {
  // The four texts are trimmed and the two flags pass through unchanged; the name, blank after the
  // trim, becomes "feature", the last folder of the path.
  adapter::Worktree w{" ", " /src/wt/feature ", " main ", " abc ", true, false};
  auto c = worktreeCard(w);
  EXPECT_EQ(c, (WorktreeCard{"feature", "/src/wt/feature", "main", "abc", true, false}));
}

}  // namespace
}  // namespace kyn::app
