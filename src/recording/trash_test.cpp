/*
 * Runs MoveToTrash and its C entry point on real files in a temporary folder. The fixture points
 * XDG_DATA_HOME into that folder, so the home Trash of the user running the tests is left alone,
 * and the previous value is put back after each test. Sources and data home share one root, so the
 * expected paths lie under data/Trash.
 */
#include "recording/trash.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "recording/native_protocol.h"

namespace kyn::recording {
namespace {

namespace fs = std::filesystem;

class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "videos dir");
    // Copied into a string because setenv may invalidate the pointer from getenv. If the variable
    // was unset, saved_ stays empty and TearDown removes it again.
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }
  std::string makeFile(const std::string& name, const std::string& content) {
    auto p = root_ / "videos dir" / name;
    std::ofstream(p) << content;
    return p.string();
  }
  fs::path trash() const { return root_ / "data" / "Trash"; }

  kyn::testing::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it.
  fs::path root_ = tmp_.path();
  std::optional<std::string> saved_;
};

TEST_F(TrashTest, MovesTheFileAndRecordsWhereItCameFrom) {
  std::string path = makeFile("KYN clip#1.mp4", "video bytes");
  auto moved = MoveToTrash(path);
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_EQ(*moved, (trash() / "files" / "KYN clip#1.mp4").string());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(*ReadFile(*moved), "video bytes");

  auto info = ReadFile((trash() / "info" / "KYN clip#1.mp4.trashinfo").string());
  ASSERT_TRUE(info);
  std::string escaped = (root_ / "videos%20dir" / "KYN%20clip%231.mp4").string();
  // The path is matched literally, with its regex characters backslashed, while the date is
  // checked only for its shape because the clock sets its value.
  std::regex shape(
      "\\[Trash Info\\]\nPath=" + std::regex_replace(escaped, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
      "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
  EXPECT_TRUE(std::regex_match(*info, shape)) << *info;
  struct stat st {};
  ASSERT_EQ(::stat(trash().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TrashTest, ASecondFileOfTheSameNameGetsANewName) {
  auto first = MoveToTrash(makeFile("clip.mp4", "one"));
  // The same source path can be written again because the first call moved the file away. Its info
  // file already holds "clip.mp4", so the exclusive create fails and the second try takes
  // "clip.2.mp4".
  auto second = MoveToTrash(makeFile("clip.mp4", "two"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*second, (trash() / "files" / "clip.2.mp4").string());
  EXPECT_EQ(*ReadFile(*first), "one");
  EXPECT_EQ(*ReadFile(*second), "two");
  EXPECT_TRUE(fs::exists(trash() / "info" / "clip.2.mp4.trashinfo"));
}

// Here the info name is free but the target is not: the rename is refused, the info file just made
// is removed, and the loop goes on to "clip.2.mp4".
TEST_F(TrashTest, AFileInTheTrashWithoutItsInfoIsNeverOverwritten) {
  fs::create_directories(trash() / "files");
  std::ofstream(trash() / "files" / "clip.mp4") << "older";
  auto moved = MoveToTrash(makeFile("clip.mp4", "newer"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, (trash() / "files" / "clip.2.mp4").string());
  EXPECT_EQ(*ReadFile((trash() / "files" / "clip.mp4").string()), "older");
  EXPECT_FALSE(fs::exists(trash() / "info" / "clip.mp4.trashinfo"));
}

// The lookup of the source fails before a name is reserved, so the error is the system's text for
// ENOENT.
TEST_F(TrashTest, AMissingFileFailsWithTheSystemsTextAndLeavesNoInfo) {
  auto moved = MoveToTrash((root_ / "videos dir" / "gone.mp4").string());
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().Message(), "No such file or directory");
  EXPECT_FALSE(fs::exists(trash() / "info" / "gone.mp4.trashinfo"));
}

// The caller frees whichever text it receives, the new path or the error. A success leaves the
// error pointer null, which lets the second call reuse it.
TEST_F(TrashTest, TheEntryPointHandsBackMallocdTexts) {
  std::string path = makeFile("entry.mp4", "x");
  char* error = nullptr;
  char* moved = KYNRecordingTrashFile(path.c_str(), &error);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(std::string(moved), (trash() / "files" / "entry.mp4").string());
  EXPECT_EQ(error, nullptr);
  free(moved);

  moved = KYNRecordingTrashFile(path.c_str(), &error);  // already moved
  EXPECT_EQ(moved, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(std::string(error), "No such file or directory");
  free(error);
}

}  // namespace
}  // namespace kyn::recording
