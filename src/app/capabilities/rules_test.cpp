/*
 * Tests the rules documents with real files in folders made under work(): which file a workspace
 * uses, what a missing, blank or unreadable one shows, where a save may go and how it replaces the
 * old text. The global document is looked for under the fixture's home(). One test forks a writer
 * and kills it, to see what an interrupted save leaves behind.
 */
#include "app/capabilities/rules.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/core/test_support.h"
#include "base/files.h"

namespace kyn::app {
namespace {

namespace fs = std::filesystem;

class RulesTest : public testing::AppEnvTest {
 protected:
  fs::path dir(const std::string& name) {
    fs::path p = fs::path(work()) / name;
    fs::create_directories(p);
    return p;
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next line looks at it.
  static void put(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  // Any read error gives "<missing>", which equals none of the texts expected here, so a failed
  // read shows up in the comparison.
  static std::string read(const fs::path& p) { return ReadFile(p.string()).value_or("<missing>"); }
};

TEST_F(RulesTest, AWorkspaceShowsKynMdBeforeAgentsMdAndOffersKynMdWhenNeitherExists) {
  auto both = dir("both"), agents = dir("agents"), none = dir("none");
  put(both / "KYN.md", "kyn rules");
  put(both / "AGENTS.md", "agents rules");
  put(agents / "AGENTS.md", "only agents");
  // The name " " is blank once trimmed, so the second title must come from the folder name,
  // "agents". The third card is active, to see that the flag reaches its document and no other.
  auto state = LoadRules({{.path = both.string(), .name = "Both"},
                          {.path = agents.string(), .name = " "},
                          {.path = none.string(), .name = "None", .active = true}});
  ASSERT_EQ(state.workspaces.size(), 3u);
  EXPECT_EQ(state.workspaces[0].path, (both / "KYN.md").string());
  EXPECT_EQ(state.workspaces[0].content, "kyn rules");
  EXPECT_EQ(state.workspaces[1].path, (agents / "AGENTS.md").string());
  EXPECT_EQ(state.workspaces[1].title, "agents");
  EXPECT_FALSE(state.workspaces[2].exists);
  EXPECT_EQ(state.workspaces[2].path, (none / "KYN.md").string());
  EXPECT_EQ(state.workspaces[2].content, kDefaultRulesTemplate);
  EXPECT_TRUE(state.workspaces[2].active);
  EXPECT_FALSE(state.workspaces[0].active);
  EXPECT_EQ(state.global.id, "global-rules");
  // No global file was written, so the path is the one a first save would create.
  EXPECT_EQ(state.global.path, (fs::path(home()) / ".kyn" / "KYN.md").string());
}

TEST_F(RulesTest, ABlankDocumentExistsButShowsTheTemplate) {
  auto ws = dir("blank");
  put(ws / "KYN.md", "\n  \n\n");
  auto doc = LoadRules({{.path = ws.string()}}).workspaces[0];
  EXPECT_TRUE(doc.exists);
  EXPECT_EQ(doc.content, kDefaultRulesTemplate);
  // An empty member is left out of the JSON, so a card without a name yields no workspaceName key
  // at all.
  Json j = doc;
  EXPECT_FALSE(j.contains("workspaceName"));
  EXPECT_EQ(j["workspacePath"], ws.string());
}

TEST_F(RulesTest, DocumentIdsAreCleanedPathsThatKeepLetterCase) {
  // Outer blanks, the trailing slash and the "/./" step go away, yet the two ids still differ by
  // letter case.
  auto state = LoadRules({{.path = " /Work/Repo/ "}, {.path = "/work/./repo"}});
  EXPECT_EQ(state.workspaces[0].id, "workspace-rules:/Work/Repo");
  EXPECT_EQ(state.workspaces[1].id, "workspace-rules:/work/repo");
}

TEST_F(RulesTest, ActiveContentPrefersTheFirstActiveDocumentThenTheWorkspaceThenGlobal) {
  RulesState s;
  s.global.content = " global ";
  s.workspaces = {{.content = "a", .workspacePath = "/a"},
                  {.content = " b ", .active = true, .workspacePath = "/b"},
                  {.content = "c", .workspacePath = "/c"}};
  // The document of /b is active and stands before that of /c, so it is returned although /c was
  // asked for. Its blanks are trimmed.
  EXPECT_EQ(ActiveRulesContent(s, "/c"), "b");
  s.workspaces[1].active = false;
  // With no active document left the path decides, and its trailing slash does not count.
  EXPECT_EQ(ActiveRulesContent(s, "/c/"), "c");
  EXPECT_EQ(ActiveRulesContent(s, "/elsewhere"), "global");
  EXPECT_EQ(ActiveRulesContent(s, ""), "global");
}

TEST_F(RulesTest, WriteTargetsAreCheckedByScopeAndKnownWorkspace) {
  auto ws = dir("known");
  // The list holds one plain spelling. The cases add a slash or blanks to it, which must still
  // match; the one that escapes by dots begins with the known path, so comparing prefixes would
  // wrongly accept it.
  std::vector<std::string> known = {ws.string()};
  struct Case {
    const char* name;
    std::string scope, workspace, language;
    std::string wantPath;  // empty: an error with wantError
    std::string wantError;
  } cases[] = {
      {"global any case", " Global ", "", "zh", (fs::path(home()) / ".kyn" / "KYN.md").string(), ""},
      {"known workspace", "workspace", ws.string() + "/", "zh", (ws / "KYN.md").string(), ""},
      {"known workspace, padded", "workspace", " " + ws.string() + "\t", "zh", (ws / "KYN.md").string(), ""},
      {"unknown scope", "project", "", "zh", "", "未知规则作用域"},
      {"unknown scope in English", "project", "", "en", "", "unknown rules scope"},
      {"missing workspace", "workspace", "  ", "zh", "", "工作区规则保存缺少工作区路径"},
      {"folder not known", "workspace", "/etc", "zh", "", "只能保存已知工作区的规则"},
      {"escape by dots", "workspace", ws.string() + "/../../etc", "en", "",
       "workspace rules can only be saved for a known workspace"},
  };
  for (const auto& c : cases) {
    auto got = resolveRuleWriteTarget(c.scope, c.workspace, c.language, known);
    if (c.wantPath.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.wantError) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.wantPath) << c.name;
    }
  }
}

TEST_F(RulesTest, ASymlinkedDocumentIsWrittenThroughItsLink) {
  auto ws = dir("linked");
  auto shared = dir("shared");
  put(shared / "rules.md", "old");
  // The target is relative to the linked folder and not to the process's working directory, so a
  // save that took it literally would miss shared/rules.md.
  fs::create_symlink("../shared/rules.md", ws / "AGENTS.md");
  std::string path = workspaceRulesPath(ws.string());
  ASSERT_EQ(path, (ws / "AGENTS.md").string());
  ASSERT_TRUE(writeRulesFile(path, "new"));
  EXPECT_TRUE(fs::is_symlink(ws / "AGENTS.md"));
  EXPECT_EQ(read(shared / "rules.md"), "new");
  EXPECT_EQ(read(ws / "AGENTS.md"), "new");
}

TEST_F(RulesTest, TheGlobalFolderIsCreatedOnFirstSave) {
  // Nothing creates .kyn beforehand; the save has to.
  auto path = globalRulesPath("zh").value();
  ASSERT_TRUE(writeRulesFile(path, "mine"));
  EXPECT_EQ(read(path), "mine");
  // The expected bits are 0644. The mask leaves only the nine read, write and execute bits to
  // compare.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// A writer killed at any moment leaves the old text or the new one, never a
// truncated or empty document.
TEST_F(RulesTest, AKilledSaveLeavesTheOldOrTheNewText) {
  auto ws = dir("crash");
  std::string path = (ws / "KYN.md").string();
  // Two texts of equal length that differ in every byte, so a cut or mixed file equals neither. At
  // 262,144 bytes they stay under the read limit, and the save is not refused.
  const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
  put(path, a);
  // The wait grows by 0.5 ms a round, from 2 ms to 11.5 ms, so the kills fall at different moments
  // of a save.
  for (int round = 0; round < 20; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop, so it runs no test teardown; only the kill ends it. It
      // starts with b, which differs from the file's first text.
      for (int i = 0;; ++i) (void)writeRulesFile(path, i % 2 ? a : b);
    }
    ::usleep(2000 + round * 500);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been reaped, so nothing writes during this read. The file is not reset, and
    // the next round starts from what this one left.
    std::string got = read(path);
    EXPECT_TRUE(got == a || got == b) << "round " << round << ": " << got.size() << " bytes";
  }
}

// A FIFO in place of the rules document used to hold every snapshot (and start-up); one
// over the size limit was read whole. Both show the template at once, say why, and are
// never written over.
TEST_F(RulesTest, ADocumentThatCannotBeReadShowsTheTemplateAndIsNotWrittenOver) {
  auto fifo = dir("fifo"), big = dir("big");
  // Opening a FIFO to read normally blocks until a writer opens it. None does here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo((fifo / "KYN.md").c_str(), 0600), 0);
  // One byte over the limit of 1,048,576.
  put(big / "AGENTS.md", std::string(kRulesDocumentLimit + 1, 'r'));
  auto state = LoadRules({{.path = fifo.string(), .name = "Fifo"}, {.path = big.string(), .name = "Big"}});
  ASSERT_EQ(state.workspaces.size(), 2u);
  EXPECT_EQ(state.workspaces[0].content, kDefaultRulesTemplate);
  EXPECT_TRUE(state.workspaces[0].exists);
  EXPECT_EQ(state.workspaces[0].readErrorCode, kFileNotRegular);
  EXPECT_EQ(state.workspaces[1].readErrorCode, kFileTooLarge);
  // The global document is merely missing, which is not reported as a read error.
  EXPECT_TRUE(state.global.readError.empty());

  auto refused = writeRulesFile((fifo / "KYN.md").string(), "new", "en");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("Nothing was written over it"), std::string::npos);
  EXPECT_TRUE(fs::is_fifo(fifo / "KYN.md"));
  EXPECT_FALSE(writeRulesFile((big / "AGENTS.md").string(), "new"));
  // An unchanged size shows that the refused save did not replace the file with "new".
  EXPECT_EQ(fs::file_size(big / "AGENTS.md"), kRulesDocumentLimit + 1);
}

}  // namespace
}  // namespace kyn::app
