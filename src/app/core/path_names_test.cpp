/*
 * Checks which folder names are refused, how they are shown and which reasons the user reads. The
 * first two tests work on text alone; the StartupFoldersTest ones change HOME, make real files and
 * inject write errors through SetWriteFaultForTest.
 */
#include "app/core/path_names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "app/core/test_support.h"
#include "base/files.h"

namespace kyn::app {
namespace {

using testing::AppEnvTest;

TEST(PathNames, NamesThatCannotBeCarriedAreToldAndShownEscaped) {
  struct Case {
    std::string path, kind, shown;
  };
  // A hex escape in a C++ literal swallows every hex digit after it, so in these rows each one is
  // followed by a slash, a backslash or the closing quote.
  const Case cases[] = {
      {"/home/ana/项目", "", "/home/ana/项目"},           {"/home/a\xff/x", "encoding", "/home/a\\xFF/x"},
      {"/home/a\nb", "control", "/home/a\\nb"},           {"/home/a\x01", "control", "/home/a\\x01"},
      {"/home/\xe9\xa1", "encoding", "/home/\\xE9\\xA1"},  // a character cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unusablePathName(c.path), c.kind) << c.shown;
    EXPECT_EQ(printablePath(c.path), c.shown);
  }
}

TEST(PathNames, AChosenWorkspaceIsRefusedInThePageLanguage) {
  EXPECT_EQ(workspacePathRefusal("/home/ana/proj", "zh"), std::nullopt);
  // The slash and 4095 letters make 4096 bytes, the last length allowed; the next call is one byte
  // over.
  EXPECT_EQ(workspacePathRefusal("/" + std::string(kMaxPathBytes - 1, 'a'), "en"), std::nullopt);
  auto tooLong = workspacePathRefusal("/" + std::string(kMaxPathBytes, 'a'), "en");
  ASSERT_TRUE(tooLong);
  EXPECT_NE(tooLong->find("4097 bytes; the limit is 4096"), std::string::npos) << *tooLong;
  auto zh = workspacePathRefusal("/home/a\xff", "zh");
  ASSERT_TRUE(zh);
  EXPECT_NE(zh->find("/home/a\\xFF"), std::string::npos) << *zh;
  EXPECT_NE(zh->find("不是 UTF-8 文字的字节"), std::string::npos) << *zh;
  auto en = workspacePathRefusal("/home/a\nb", "en");
  ASSERT_TRUE(en);
  EXPECT_NE(en->find("a line break"), std::string::npos) << *en;
}

class StartupFoldersTest : public AppEnvTest {};

TEST_F(StartupFoldersTest, AHomeWithAnUnusableNameIsRefusedBeforeAnythingIsWritten) {
  ::setenv("HOME", path("h\xff").c_str(), 1);
  auto p = startupFolderNameProblem("en");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->heading, "KYN Agent cannot start");
  EXPECT_NE(p->text.find("h\\xFF (HOME)"), std::string::npos) << p->text;
  ::setenv("HOME", path("home").c_str(), 1);
  // With only HOME changed back the problem is gone, which ties the refusal above to that
  // variable.
  EXPECT_FALSE(startupFolderNameProblem("en"));
}

TEST_F(StartupFoldersTest, AFolderThatCannotBeMadeIsNamedWithTheReason) {
  // A file where a folder should be: refused whoever runs the test.
  writeFile(path("cfg"), "x");
  // "cfg" is a file, so a folder below it cannot be made.
  auto made = MakeDirs(path("cfg/KYN Dev"));
  ASSERT_FALSE(made);
  auto p = startupFolderProblem(made.error(), "zh");
  EXPECT_NE(p.text.find(path("cfg")), std::string::npos) << p.text;
  EXPECT_NE(p.text.find("该位置是一个文件，而不是文件夹"), std::string::npos) << p.text;
  // The system's English text must not leak into the translated wording.
  EXPECT_EQ(p.text.find("Not a directory"), std::string::npos) << p.text;
}

TEST_F(StartupFoldersTest, ADataFolderThatTakesNoWriteIsToldWithTheReason) {
  // Without a fault the folder takes the write, so the notices below come from the injected
  // errors.
  EXPECT_EQ(dataFolderNotice(path("data/.kyn")), std::nullopt);
  for (auto [fault, detail] : {std::pair{ENOSPC, "no_space"}, {EROFS, "read_only"}, {EACCES, "permission"}}) {
    SetWriteFaultForTest([fault](const std::string&) { return fault; });
    auto n = dataFolderNotice(path("data/.kyn"));
    // Taken off before the assertions, because a failing ASSERT_TRUE leaves the test at once and
    // would skip this call.
    SetWriteFaultForTest(nullptr);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->kind, kStoredDataFolder);
    EXPECT_EQ(n->reason, "unwritable");
    EXPECT_EQ(n->detail, detail);
    EXPECT_EQ(n->path, path("data/.kyn"));
  }
  // The check leaves nothing behind.
  EXPECT_TRUE(std::filesystem::is_empty(path("data/.kyn")));
}

}  // namespace
}  // namespace kyn::app
