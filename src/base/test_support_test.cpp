/*
 * Tests the test helpers themselves: the scratch folder's privacy and cleanup, and how Run
 * collects output, exit code and failures. The Run tests start real programs such as /bin/sh and
 * sleep, so they depend on those being installed. Failures are expected as an error in the Result,
 * not as a special exit code.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/testing/run.h"
#include "base/testing/temp_dir.h"

namespace kyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TempDir, IsPrivateAndGoesWithEverythingInItEvenLockedEntries) {
  std::string path;
  {
    testing::TempDir tmp;
    path = tmp.path();
    EXPECT_EQ(fs::canonical(path).string(), path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::create_directories(tmp / "sealed/inner");
    ASSERT_TRUE(WriteFileAtomic(tmp / "sealed/inner/file", "x"));
    // Removing an entry needs write and search rights on its folder, so these modes block a plain
    // remove_all for an ordinary user until the destructor restores them.
    ASSERT_EQ(::chmod((tmp / "sealed/inner").c_str(), 0), 0);
    ASSERT_EQ(::chmod((tmp / "sealed").c_str(), 0500), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0500), 0);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(TempDir, ClearEmptiesTheFolderAndKeepsIt) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "a");
  ASSERT_TRUE(WriteFileAtomic(tmp / "a/b", "x"));
  ASSERT_TRUE(WriteFileAtomic(tmp / "c", "y"));
  tmp.Clear();
  ASSERT_TRUE(fs::is_directory(tmp.path()));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(Run, KeepsBothStreamsAndTheExitCode) {
  // More than a pipe holds on each stream, so reading one alone would never end.
  auto ran = testing::Run({.argv = {"/bin/sh", "-c",
                                    "head -c 200000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2;"
                                    " read line || exit 3"}});
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_EQ(ran->status.code, 3);  // standard input reads nothing
  EXPECT_EQ(ran->out, std::string(200000, 'o'));
  EXPECT_EQ(ran->err, std::string(200000, 'e'));
}

// Run replaces only streams left at Inherit: standard output goes to the file and leaves `out`
// empty, while standard error is still piped and collected.
TEST(Run, LeavesStreamsTheCallerSetUp) {
  testing::TempDir tmp;
  auto ran =
      testing::Run({.argv = {"/bin/sh", "-c", "echo out; echo err >&2"}, .stdoutSetup = StdioSetup::File(tmp / "out")});
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_TRUE(ran->status.Success());
  EXPECT_EQ(ran->out, "");
  EXPECT_EQ(ran->err, "err\n");
  EXPECT_EQ(ReadFile(tmp / "out").value_or(""), "out\n");
}

TEST(Run, AProgramThatDoesNotEndIsKilledAndAnError) {
  // The program outlasts the limit by far, so this returns early only if Run kills it. The message
  // starts with argv[0], which the check below relies on.
  auto ran = testing::Run({.argv = {"sleep", "600"}}, 200ms);
  ASSERT_FALSE(ran);
  EXPECT_NE(ran.error().Message().find("sleep still ran after"), std::string::npos) << ran.error().Message();
}

TEST(Run, AProgramThatCannotStartIsAnError) {
  EXPECT_FALSE(testing::Run({.argv = {"/nonexistent/kyn-program"}}));
}

}  // namespace
}  // namespace kyn
