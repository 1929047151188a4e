/*
 * Pins down how known folders, sessions and remote records become the ordered, named cards of the
 * workspace list. Folder order and display names are tested first by themselves, then as part of
 * the cards built from snapshots, from sessions at bootstrap and from a merge into existing cards.
 * One rule runs through the cases: a trailing slash does not make another folder, but another
 * letter case does. Most inputs carry stray blanks or slashes on purpose, to show which texts are
 * tidied and which are kept as written.
 */
#include "app/workspace/workspace_cards.h"

#include <gtest/gtest.h>

namespace kyn::app {
namespace {

// The defaults describe a trusted folder with no name and no sessions, so a case spells out only
// what it is about. Active is not a parameter: a test that needs it sets it on the entry
// afterwards.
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
  // In the first case the default is the first entry yet comes out last, spelled as `def` gives
  // it, slash included. An active folder missing from the entries goes just before the default,
  // trimmed. Of two spellings of one folder the first stays, and blank paths yield nothing at all.
  const Case cases[] = {
      {{entry("/home/me/default"), entry("/p/a"), entry("/p/b")},
       "/p/a",
       "/home/me/default/",
       {"/p/a", "/p/b", "/home/me/default/"}},
      // A folder named like the default in another letter case is not the default.
      {{entry("/home/me/Default"), entry("/p/a")},
       "",
       "/home/me/default",
       {"/home/me/Default", "/p/a", "/home/me/default"}},
      {{entry("/p/a")}, " /p/new ", "/d", {"/p/a", "/p/new", "/d"}},
      {{entry("/p/a"), entry("/p/a/")}, "", "/d", {"/p/a", "/d"}},
      {{entry("/p/A"), entry("/p/a/")}, "/P/A", "/d", {"/p/A", "/p/a/", "/P/A", "/d"}},
      {{entry(""), entry("  ")}, "", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(orderedWorkspacePaths(c.entries, c.active, c.def), c.want);
}

TEST(WorkspaceDisplayNames, DuplicateBaseNamesShowTheirParent) {
  // Three of these paths end in "app", so the base name alone cannot tell them apart, while "tool"
  // is unique and stays short. The result is looked up by the path exactly as it was passed in.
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
      entry("/d", "", true, 3),        entry("/p1/app", "", true, 1, " s1 "), entry("/p1/app/", "", false, 4, "s2"),
      entry("/p2/app", "Mine", false), entry("/P1/app", "", false, 2),
  };
  // Entry 2 is entry 1 again with a trailing slash. Its Active mark must not reach the merged
  // card, which takes its flags from the first of the two.
  entries[2].Active = true;
  auto cards = workspaceCardsFromSnapshot(entries, "/p2/app", "/q/other", "/d");
  // Five entries fold into four folders, and "/q/other", which has no entry, adds the fifth card.
  ASSERT_EQ(cards.size(), 5u);
  EXPECT_EQ(cards[0].path, "/p1/app");
  EXPECT_EQ(cards[0].name, "app (p1)");
  EXPECT_TRUE(cards[0].trusted);  // the first entry's flags
  EXPECT_FALSE(cards[0].active);
  EXPECT_EQ(cards[0].sessionCount, 4);  // the last entry's count
  // The session id follows the last entry as the count does, so "s2" replaces " s1 ".
  EXPECT_EQ(cards[0].currentSessionId, "s2");
  // A name given by the entry wins over the derived "app (p2)".
  EXPECT_EQ(cards[1].name, "Mine");
  EXPECT_TRUE(cards[1].active);  // foreground
  // Another letter case is another folder with a card of its own.
  EXPECT_EQ(cards[2].path, "/P1/app");
  EXPECT_EQ(cards[2].name, "app (P1)");
  EXPECT_EQ(cards[2].sessionCount, 2);
  EXPECT_EQ(cards[2].currentSessionId, "");
  EXPECT_FALSE(cards[2].active);
  // Built from the active path alone, so it has neither trust nor sessions, and it still stands
  // before the default. It is active alongside the foreground card "/p2/app": two cards can carry
  // the mark at once.
  EXPECT_EQ(cards[3].path, "/q/other");
  EXPECT_FALSE(cards[3].trusted);
  EXPECT_TRUE(cards[3].active);
  EXPECT_EQ(cards[3].sessionCount, 0);
  EXPECT_EQ(cards[4].path, "/d");
  EXPECT_FALSE(cards[4].removable);
  EXPECT_EQ(cards[4].sessionCount, 3);
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(cards[i].removable) << i;
  for (const auto& c : cards) EXPECT_EQ(c.kind, "local");
}

TEST(LocalWorkspaceCards, CountsSessionsAndMarksCurrent) {
  std::vector<SessionCard> sessions(5);
  sessions[0].id = "a";
  sessions[0].workspacePath = "/w/one";
  // The padded id and the trailing slash must still match the current session "b" and the folder
  // "/w/one".
  sessions[1].id = " b ";
  sessions[1].workspacePath = "/w/one/";
  sessions[2].id = "c";
  sessions[2].workspacePath = "/w/two";
  // Session d names no folder and must not produce a card with an empty path.
  sessions[3].id = "d";
  sessions[4].id = "e";
  sessions[4].workspacePath = "/W/One";
  auto cards = localWorkspaceCardsForBootstrap(sessions, "/w/two/", "b", "/home/def");
  // The active folder leads, the default follows, and the other folders come in the order the
  // sessions first mention them.
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[0].path, "/w/two");
  EXPECT_TRUE(cards[0].active);
  EXPECT_EQ(cards[0].sessionCount, 1);
  EXPECT_EQ(cards[1].path, "/home/def");
  EXPECT_FALSE(cards[1].removable);
  EXPECT_EQ(cards[2].path, "/w/one");
  EXPECT_EQ(cards[2].sessionCount, 2);
  // The current session marks the card of its own folder, even though another folder is the active
  // one.
  EXPECT_EQ(cards[2].currentSessionId, "b");
  EXPECT_EQ(cards[3].path, "/W/One");
  EXPECT_EQ(cards[3].sessionCount, 1);
  EXPECT_EQ(cards[3].currentSessionId, "");
  for (const auto& c : cards) EXPECT_TRUE(c.trusted);
}

TEST(MergeBootstrapWorkspaceCards, ActivatesOrAppends) {
  std::vector<WorkspaceCard> cards(2);
  cards[0].path = "/a";
  cards[0].active = true;
  cards[1].path = "/b";
  // The later calls reuse `cards`, so the merge must leave its input untouched: an "s9" left
  // behind here would show up in other[1] below.
  auto merged = mergeBootstrapWorkspaceCards(cards, " /b/ ", " s9 ");
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_FALSE(merged[0].active);
  EXPECT_TRUE(merged[1].active);
  EXPECT_EQ(merged[1].currentSessionId, "s9");
  EXPECT_EQ(workspaceCurrentSessionID(merged, "/b"), "s9");

  // "/B" is not the folder "/b": it gets a card of its own.
  auto other = mergeBootstrapWorkspaceCards(cards, "/B", "s2");
  ASSERT_EQ(other.size(), 3u);
  EXPECT_FALSE(other[1].active);
  EXPECT_EQ(other[1].currentSessionId, "");
  EXPECT_TRUE(other[2].active);
  EXPECT_EQ(other[2].path, "/B");

  auto added = mergeBootstrapWorkspaceCards(cards, "/new/place", "s1");
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[2].name, "place");
  // An appended card has no kind, unlike the "local" cards built from snapshots.
  EXPECT_EQ(added[2].kind, "");
  EXPECT_TRUE(added[2].active && added[2].trusted && added[2].removable);
  EXPECT_FALSE(added[0].active);

  // A blank path activates nothing and also clears the mark "/a" had, so no current session is
  // found afterwards.
  auto none = mergeBootstrapWorkspaceCards(cards, "  ", "s1");
  for (const auto& c : none) EXPECT_FALSE(c.active);
  EXPECT_EQ(workspaceCurrentSessionID(none, ""), "");
}

TEST(RemoteWorkspaceCard, NameFallsBackToPathThenAddress) {
  adapter::RemoteWorkspace r;
  r.RepoURL = " https://host/o/r.git ";
  r.LocalPath = "/checkouts/r";
  // With Repo empty, the last part of LocalPath serves as the name; a filled Repo takes precedence
  // below.
  EXPECT_EQ(remoteWorkspaceCard(r, "").name, "r");
  EXPECT_TRUE(remoteWorkspaceCard(r, "/checkouts/r/").active);
  EXPECT_FALSE(remoteWorkspaceCard(r, "/Checkouts/R").active);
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
  // The address is trimmed for use as a name, but the JSON field keeps it exactly as received,
  // blanks included.
  EXPECT_EQ(j["repoUrl"], r.RepoURL);
}

TEST(WorktreeCard, NameFromPathWhenBlank) {
  // The blank name gives way to the last part of the path, "feature"; the other texts are only
  // trimmed and both flags pass through unchanged.
  adapter::Worktree w{" ", " /src/wt/feature ", " main ", " abc ", true, false};
  auto c = worktreeCard(w);
  EXPECT_EQ(c, (WorktreeCard{"feature", "/src/wt/feature", "main", "abc", true, false}));
}

}  // namespace
}  // namespace kyn::app
