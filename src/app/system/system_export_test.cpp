/*
 * Pins down the export helpers from the outside: how names are cleaned and made unique, what lands
 * on disk, and how paths and errors are worded. The name and path tests are pure string checks,
 * while the ExportFiles fixture writes real archives and text files under its work() folder and
 * reads them back.
 */
#include "app/system/system_export.h"

#include <sys/stat.h>

#include <filesystem>

#include "app/core/test_support.h"
#include "app/core/zip_test_support.h"

namespace kyn::app {

namespace {

TEST(SaveNames, Sanitise) {
  struct Case {
    std::string in, fallback, want;
  };
  // A name with nothing left after cleaning gives the fallback: "folder/" has an empty last part,
  // so "fb" is returned.
  std::vector<Case> cases = {
      {"  report.md ", "x", "report.md"},    {"a\\b\\c.txt", "x", "c.txt"},
      {"dir/sub/na:me?.md", "x", "name.md"}, {"\"*:<>?|", "capture.md", "capture.md"},
      {"   ", "export.csv", "export.csv"},   {"folder/", "fb", "fb"},
      {"报告 v2.md", "x", "报告 v2.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeSaveFilename(c.in, c.fallback), c.want) << c.in;

  EXPECT_EQ(defaultZipSaveName("notes"), "notes.zip");
  // The ".zip" check ignores case, so "notes.ZIP" gains no second extension, while "notes.tar"
  // keeps its own and gets ".zip" after it.
  EXPECT_EQ(defaultZipSaveName("notes.ZIP"), "notes.ZIP");
  EXPECT_EQ(defaultZipSaveName("notes.tar"), "notes.tar.zip");
  EXPECT_EQ(defaultZipSaveName("<>|"), "export.zip");
  EXPECT_EQ(defaultTextSaveName("**"), "export.csv");
}

TEST(ZipEntries, UniqueNames) {
  auto out = BuildZipEntries({{"a.md", "1"},
                              {"a.md", "2"},
                              {"dir\\a.md", "3"},
                              {"?", "4"},
                              {"Makefile", "5"},
                              {"Makefile", "6"},
                              {"a-2.md", "7"}});
  std::vector<std::string> names;
  for (const auto& e : out) names.push_back(e.Name);
  // The last entry arrives as "a-2.md", a name the second "a.md" already took, so it is numbered
  // in turn and becomes "a-2-2.md".
  EXPECT_EQ(names,
            (std::vector<std::string>{"a.md", "a-2.md", "a-3.md", "capture.md", "Makefile", "Makefile-2", "a-2-2.md"}));
  EXPECT_EQ(out[2].Content, "3");
}

class ExportFiles : public testing::AppEnvTest {};

TEST_F(ExportFiles, ZipReadsBack) {
  std::string big(200000, 'k');
  std::vector<ZipEntry> entries = BuildZipEntries({{"a.md", "# hi\n"}, {"a.md", big}, {"empty.txt", ""}});
  std::string dest = work() + "/out.zip";
  writeFile(dest, "old content that must be replaced");
  ASSERT_TRUE(WriteZipFile(dest, entries));
  EXPECT_EQ(readZipForTest(dest), entries);
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  // The 200000 equal bytes shrink far below this bound only if the entries are compressed, not
  // stored.
  EXPECT_LT(st.st_size, 10000);  // deflated
}

TEST_F(ExportFiles, FailedWriteLeavesNothing) {
  std::string dest = work() + "/missing-dir/out.zip";
  EXPECT_FALSE(WriteZipFile(dest, {{"a", "b"}}));
  EXPECT_FALSE(std::filesystem::exists(dest));
  ASSERT_TRUE(WriteTextFile(work() + "/t.csv", ""));
  EXPECT_EQ(readFile(work() + "/t.csv"), "");
}

TEST(SystemPaths, Rules) {
  EXPECT_EQ(resolveSystemPath(" /abs/x ", "", "en").value(), "/abs/x");
  // Both the path and the workspace are trimmed before they are joined.
  EXPECT_EQ(resolveSystemPath("src/a.c", " /ws ", "en").value(), "/ws/src/a.c");
  EXPECT_EQ(resolveSystemPath("  ", "/ws", "en").error().Message(), "path is required");
  EXPECT_EQ(resolveSystemPath("", "/ws", "zh").error().Message(), "路径不能为空");
  // A blank workspace counts as none.
  EXPECT_EQ(resolveSystemPath("a", " ", "en").error().Message(),
            "cannot resolve a relative path because there is no active workspace");
  EXPECT_EQ(translateExternalAppError(Error("external app unavailable"), "zh").Message(), "该应用未在本机安装");
  EXPECT_EQ(translateExternalAppError(Error("unknown external app: x"), "zh").Message(), "unknown external app: x");
}

}  // namespace
}  // namespace kyn::app
