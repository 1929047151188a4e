/*
 * Pins down which paths count as state, how a workspace gets its versions folder and which folders
 * end up watched. The filters are checked on plain text with no files behind them; the rest runs
 * on real folders made below home() and work(), the test's home and working folder. Since the code
 * asks the disk at each call, several tests create a folder between two calls and expect the
 * answer to move.
 */
#include "app/sync/watch_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/core/test_support.h"

namespace kyn::app {
namespace {

namespace fs = std::filesystem;

class WatchPathsTest : public testing::AppEnvTest {
 protected:
  // Hands the path back, so a test can create a folder and name it in one step.
  std::string mkdir(const std::string& p) {
    fs::create_directories(p);
    return p;
  }
  // Makes the parents too, as opening a stream for writing does not create folders.
  std::string touch(const std::string& p) {
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p) << "x";
    return p;
  }
};

TEST_F(WatchPathsTest, EventFilterPassesStateFilesOnlyAndComparesCase) {
  struct tc {
    std::string path;
    bool pass;
  };
  // The padded "/repo/.kyn/" passes because trimming and cleaning come before the match; "." and
  // "" are refused before any name is compared.
  for (const auto& c : std::vector<tc>{
           {"/repo/.kyn/sessions/1.json", true},
           {"/home/u/.kyn.json", true},
           {"/repo/.agents/skills/a/SKILL.md", true},
           {"/repo/.kyn", true},
           {" /repo/.kyn/ ", true},
           {"/repo/src/app.txt", false},
           // Linux names are case-sensitive: this is not the state folder.
           {"/repo/.KYN/sessions/1.json", false},
           {"/repo/.kynx/a", false},
           {"/repo/x.kyn.json.bak", false},
           {"", false},
           {".", false},
       }) {
    EXPECT_EQ(isStateWatchEventPath(c.path), c.pass) << c.path;
  }
}

// Our own logs and the temporary half of an atomic write tell kyn-core nothing.
TEST_F(WatchPathsTest, OnlyFilesKynCoreMayReadDropItsAnswers) {
  // The pairs sit close to the rules' edges: the logs folder itself and a file in it are refused,
  // "logsbook.json" beside it is not.
  const std::pair<const char*, bool> cases[] = {
      {"/home/u/.kyn.json", true},
      {"/home/u/.kyn/settings.json", true},
      {"/home/u/.kyn/workspace", true},
      {"/home/u/.kyn/logs", false},
      {"/home/u/.kyn/logs/kyn-gui.log", false},
      {"/home/u/.kyn/.settings.json.tmp-Rin7JM", false},
      {"/home/u/.kyn/logsbook.json", true},
  };
  for (const auto& [path, moves] : cases) EXPECT_EQ(stateFileMayMoveCoreAnswers(path), moves) << path;
}

TEST_F(WatchPathsTest, NamespaceIdIsSixteenHexDigitsOfTheLowerCasedRoot) {
  std::string a = workspaceVersionNamespaceID("/Users/a/Proj");
  EXPECT_EQ(a, workspaceVersionNamespaceID("/users/a/proj"));
  // Spaces and the trailing slash are gone before the hash is taken, so they do not split a
  // workspace in two.
  EXPECT_EQ(a, workspaceVersionNamespaceID(" /users/a/proj/ "));
  // The first eight bytes of sha256("/users/a/proj").
  EXPECT_EQ(a, "f76feb08bb8345f1");
  EXPECT_NE(a, workspaceVersionNamespaceID("/users/a/other"));
  // Blank stands for the working folder, and a relative path is resolved from it.
  EXPECT_EQ(workspaceVersionNamespaceID(""), workspaceVersionNamespaceID(work()));
  EXPECT_EQ(workspaceVersionNamespaceID("rel"), workspaceVersionNamespaceID(work() + "/rel"));
}

TEST_F(WatchPathsTest, NamespaceIdIsDefaultWhenNoRootCanBeFound) {
  std::string gone = work() + "/gone";
  mkdir(gone);
  // Linux lets a process delete the folder it stands in; asking for the working folder then fails,
  // which leaves a blank workspace without a root.
  fs::current_path(gone);
  fs::remove(gone);
  EXPECT_EQ(workspaceVersionNamespaceID(""), "default");
  // The working folder belongs to the whole process, so it is put back for whatever runs next.
  fs::current_path(work());
}

TEST_F(WatchPathsTest, VersionsFolderPrefersTheGlobalOneThenTheOlderOne) {
  std::string ws = mkdir(work() + "/proj");
  std::string global = home() + "/.kyn/versions/workspaces/" + workspaceVersionNamespaceID(ws);
  EXPECT_EQ(versionWorkspaceRoot(ws), global);
  EXPECT_EQ(legacyVersionWorkspaceRoot(ws), ws + "/.kyn/versions");
  // With neither folder on disk the global path comes back all the same, as a name and not as
  // proof that it exists.
  EXPECT_EQ(existingVersionWorkspaceRoot(ws), global) << "neither exists";
  mkdir(ws + "/.kyn/versions");
  EXPECT_EQ(existingVersionWorkspaceRoot(ws), ws + "/.kyn/versions");
  // Now both exist, and the global one wins over the folder in the workspace.
  mkdir(global);
  EXPECT_EQ(existingVersionWorkspaceRoot(ws), global);
}

TEST_F(WatchPathsTest, WatchedFoldersAreTheExistingStateFoldersSorted) {
  std::string ws = mkdir(work() + "/proj");
  mkdir(ws + "/.kyn/sessions");
  std::string legacy = mkdir(ws + "/.kyn/versions");
  std::string skillDir = mkdir(work() + "/skills/a");
  std::string skillFile = touch(work() + "/loose/SKILL.md");
  std::string plugin = mkdir(work() + "/plugin x");
  std::string config = touch(home() + "/.kyn.json");

  stateWatchSources in;
  // Gives home() through the file's parent; home's own .kyn does not exist yet, so stateHome adds
  // nothing in the first call.
  in.coreConfigPath = config;
  in.workspaces = {ws, work() + "/missing"};
  // A missing base adds nothing, not even its existing parent; a skill file adds the folder it
  // lies in, "loose"; a folder adds itself; blanks and missing files are dropped.
  in.skills = {{work() + "/skills/gone", skillFile}, {skillDir, ""}, {"", work() + "/nothing/SKILL.md"}};
  // The padding around the path goes but the space inside "plugin x" stays. The second source
  // names an existing folder, yet without the "directory:" prefix it is ignored.
  in.pluginSources = {"directory:  " + plugin + "  ", "npm:" + work() + "/skills"};
  in.stateHome = home();
  auto got = stateWatchDirectoriesFrom(in);

  std::vector<std::string> want{home(), ws,     ws + "/.kyn", ws + "/.kyn/sessions",
                                legacy, plugin, skillDir,     work() + "/loose"};
  // Sorted at run time, because the order depends on where home() and work() lie.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));

  mkdir(home() + "/.kyn");
  // The workspaces, skills and plugins are still filled in, which shows that the flag alone shuts
  // them out.
  in.haveService = false;
  EXPECT_EQ(stateWatchDirectoriesFrom(in), std::vector<std::string>{home() + "/.kyn"});
}

TEST_F(WatchPathsTest, PluginSourceNamesAFolderOnlyForDirectorySources) {
  EXPECT_EQ(pluginSourcePath("directory: /opt/x "), "/opt/x");
  EXPECT_EQ(pluginSourcePath(" directory:/opt/x"), "/opt/x");
  EXPECT_EQ(pluginSourcePath("git:https://example.com/x"), "");
  // The prefix has to match in case as well.
  EXPECT_EQ(pluginSourcePath("Directory:/opt/x"), "");
}

TEST_F(WatchPathsTest, CleanExistingDirIsAbsoluteAndOnlyForFolders) {
  mkdir(work() + "/a/b");
  touch(work() + "/a/f");
  // Spaces, the step up and the trailing slash all go: " a/b/../b/ " ends as a/b below the working
  // folder.
  EXPECT_EQ(cleanExistingDir(" a/b/../b/ "), work() + "/a/b");
  EXPECT_EQ(cleanExistingDir("a/f"), "");
  EXPECT_EQ(cleanExistingDir("a/none"), "");
  // Blank must not turn into the working folder, which does exist.
  EXPECT_EQ(cleanExistingDir("  "), "");
}

}  // namespace
}  // namespace kyn::app
