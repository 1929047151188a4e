#include "base/files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kyn {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "kyn-files-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, ec);
    fs::remove_all(path, ec);
  }
};

size_t countEntries(const fs::path& dir) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(dir)) (void)e, ++n;
  return n;
}

TEST(WriteFileAtomic, ReplacesContentAndKeepsMode) {
  TempDir d;
  std::string p = (d.path / "state.json").string();
  ASSERT_TRUE(WriteFileAtomic(p, "one", 0600));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(p.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomic(p, "two"));
  EXPECT_EQ(*ReadFile(p), "two");
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(countEntries(d.path), 1u);
}

TEST(WriteFileAtomic, FailedWriteLeavesOldFileAndNoTemp) {
  if (::geteuid() == 0) {
    // Root ignores folder permissions; use a full device instead.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  }
  TempDir d;
  std::string p = (d.path / "keep.txt").string();
  ASSERT_TRUE(WriteFileAtomic(p, "original"));
  Status s;
  if (::geteuid() == 0) {
    // Writing through a path whose folder is a file fails at temp creation.
    fs::path blocker = d.path / "sub";
    ASSERT_TRUE(WriteFileAtomic(blocker.string(), "x"));
    s = WriteFileAtomic((blocker / "f").string(), "new");
    ASSERT_FALSE(s);
    // A rename over a directory fails after the temp file was written.
    fs::create_directory(d.path / "dirtarget");
    fs::create_directory(d.path / "dirtarget" / "child");
    s = WriteFileAtomic((d.path / "dirtarget").string(), "new");
  } else {
    ::chmod(d.path.c_str(), 0500);
    s = WriteFileAtomic(p, "replacement");
    ::chmod(d.path.c_str(), 0700);
  }
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("write"), std::string::npos);
  EXPECT_EQ(*ReadFile(p), "original");
  for (auto& e : fs::directory_iterator(d.path))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST(Files, ReadMissingHasCodeAndMakeDirsCreatesParents) {
  TempDir d;
  auto r = ReadFile((d.path / "nope").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code(), "not_found");
  std::string deep = (d.path / "a" / "b" / "c").string();
  ASSERT_TRUE(MakeDirs(deep, 0700));
  EXPECT_TRUE(IsDir(deep));
  struct stat st {};
  ::stat(deep.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(MakeDirs(deep));
}

}  // namespace
}  // namespace kyn
