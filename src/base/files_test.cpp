/*
 * Runs the file helpers against the real file system and checks results, error codes and what is
 * left in the folder. Tests that need files of their own make them in a TempDir; others use a pipe
 * or system paths such as /proc. Entry counts and name scans show whether a temporary file stayed
 * behind. The write fault is shared by the whole process, so PlantedFault ties it to a scope.
 */
#include "base/files.h"
#include "base/testing/temp_dir.h"

#include <fcntl.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>

namespace kyn {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// Hidden names count too, so a leftover ".state.json.tmp-" file would show in the number.
size_t countEntries(const fs::path& dir) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(dir)) (void)e, ++n;
  return n;
}

TEST(WriteFileAtomic, ReplacesContentAndKeepsMode) {
  TempDir d;
  std::string p = d / "state.json";
  ASSERT_TRUE(WriteFileAtomic(p, "one", 0600));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(p.c_str(), 0640);
  // No mode is passed, so the default 0644 applies; the 0640 expected below can come only from the
  // file being replaced.
  ASSERT_TRUE(WriteFileAtomic(p, "two"));
  EXPECT_EQ(*ReadFile(p), "two");
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(countEntries(d.path()), 1u);
}

TEST(WriteFileAtomic, FailedWriteLeavesOldFileAndNoTemp) {
  if (::geteuid() == 0) {
    // Root ignores folder permissions; use a full device instead.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  }
  TempDir d;
  std::string p = d / "keep.txt";
  ASSERT_TRUE(WriteFileAtomic(p, "original"));
  Status s;
  if (::geteuid() == 0) {
    // Writing through a path whose folder is a file fails at temp creation.
    fs::path blocker = d / "sub";
    ASSERT_TRUE(WriteFileAtomic(blocker.string(), "x"));
    s = WriteFileAtomic((blocker / "f").string(), "new");
    ASSERT_FALSE(s);
    // A rename over a directory fails after the temp file was written.
    fs::create_directory(d / "dirtarget");
    fs::create_directory(d / "dirtarget/child");
    // Staging succeeds here and Commit's rename fails, so the scan for ".tmp-" below tests that
    // discard() removed the file.
    s = WriteFileAtomic(d / "dirtarget", "new");
  } else {
    ::chmod(d.path().c_str(), 0500);
    // Without write permission on the folder, mkstemp fails before any temporary file exists. The
    // permission is given back before the checks.
    s = WriteFileAtomic(p, "replacement");
    ::chmod(d.path().c_str(), 0700);
  }
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("write"), std::string::npos);
  EXPECT_EQ(*ReadFile(p), "original");
  for (auto& e : fs::directory_iterator(d.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// Undoes a planted write fault when the test ends, however it ends.
struct PlantedFault {
  explicit PlantedFault(WriteFault f) { SetWriteFaultForTest(std::move(f)); }
  // A fault left set would reach later tests in the same process. nullptr makes an empty function,
  // which plantedFault answers with 0.
  ~PlantedFault() { SetWriteFaultForTest(nullptr); }
};

TEST(StagedFile, NothingChangesUntilEveryFileIsStaged) {
  TempDir d;
  std::string a = d / "a.json", b = d / "b.json";
  ASSERT_TRUE(WriteFileAtomic(a, "old a"));
  ASSERT_TRUE(WriteFileAtomic(b, "old b"));
  {
    // Only b fails, so a is staged for real. The lambda refers to b, which outlives this block.
    PlantedFault full([&](const std::string& path) { return path == b ? ENOSPC : 0; });
    auto first = StageFile(a, "new a");
    ASSERT_TRUE(first);
    auto second = StageFile(b, "new b");
    ASSERT_FALSE(second);
    // The failure keeps what the page needs to word it: the file and the system's reason.
    ASSERT_NE(errors::FindErrno(second.error()), nullptr);
    // The errno must still be found after StageFile has wrapped the error and added the path.
    EXPECT_EQ(errors::FindErrno(second.error())->OwnErrno(), ENOSPC);
    EXPECT_EQ(errors::FindPath(second.error()), b);
  }  // the staged first file is dropped here, uncommitted
  EXPECT_EQ(*ReadFile(a), "old a");
  EXPECT_EQ(*ReadFile(b), "old b");
  // Two entries: the first file's temporary was unlinked by its destructor, and the fault for b
  // struck before mkstemp made one.
  EXPECT_EQ(countEntries(d.path()), 2u);

  auto first = StageFile(a, "new a");
  auto second = StageFile(b, "new b");
  ASSERT_TRUE(first && second);
  // Both files are staged, yet the old content stays until Commit renames.
  EXPECT_EQ(*ReadFile(a), "old a");
  ASSERT_TRUE(first->Commit());
  ASSERT_TRUE(second->Commit());
  EXPECT_EQ(*ReadFile(a), "new a");
  EXPECT_EQ(*ReadFile(b), "new b");
  EXPECT_EQ(countEntries(d.path()), 2u);
}

TEST(WriteFileAtomic, FailureNamesTheFileAndKeepsErrno) {
  TempDir d;
  // A folder that is a file: the temporary file cannot be made (ENOTDIR) whoever runs it.
  ASSERT_TRUE(WriteFileAtomic(d / "sub", "x"));
  std::string p = d / "sub/f.json";
  auto s = WriteFileAtomic(p, "new");
  ASSERT_FALSE(s);
  ASSERT_NE(errors::FindErrno(s.error()), nullptr);
  EXPECT_EQ(errors::FindErrno(s.error())->OwnErrno(), ENOTDIR);
  EXPECT_EQ(errors::FindPath(s.error()), p);
  auto m = MakeDirs(d / "sub/deeper");
  ASSERT_FALSE(m);
  // MakeDirs goes to the parent first. There mkdir answers EEXIST, "sub" is no folder, and the
  // error names "sub" rather than the path asked for.
  EXPECT_EQ(errors::FindPath(m.error()), d / "sub");
}

TEST(Files, ReadMissingHasCodeAndMakeDirsCreatesParents) {
  TempDir d;
  auto r = ReadFile(d / "nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code(), "not_found");
  std::string deep = d / "a/b/c";
  ASSERT_TRUE(MakeDirs(deep, 0700));
  EXPECT_TRUE(IsDir(deep));
  struct stat st {};
  ::stat(deep.c_str(), &st);
  // 0700 has no group or other bits, so a usual umask such as 022 does not change it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder that exists is success, found by the first IsDir.
  EXPECT_TRUE(MakeDirs(deep));
}

// Reading stored and user files: only regular files, never blocking, bounded.

TEST(ReadFile, AFifoIsRefusedAtOnceWithoutAWriter) {
  TempDir d;
  std::string p = d / "settings.json";
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  // Nothing has the FIFO open for writing, so a blocking open would hang the test. All three calls
  // go through OpenRegularFile and give the same code.
  auto r = ReadFile(p);
  auto head = ReadFileHead(p, 16);
  auto opened = OpenRegularFile(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code(), kFileNotRegular);
  EXPECT_EQ(r.error().Message(), "open " + p + ": not a regular file");
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().Code(), kFileNotRegular);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Code(), kFileNotRegular);
}

TEST(ReadFile, FoldersAndDevicesAreNotRead) {
  TempDir d;
  auto dir = ReadFile(d.path());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Code(), kFileNotRegular);
  // A folder can be opened read-only, so the refusal comes from checkRegular after fstat, not from
  // openError.
  EXPECT_EQ(dir.error().Message(), "open " + d.path() + ": not a regular file");
  // An endless device would otherwise be read until the limit.
  if (fs::exists("/dev/zero")) {
    auto zero = ReadFile("/dev/zero");
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().Code(), kFileNotRegular);
  }
}

TEST(ReadFile, AFileOverTheLimitIsRefusedAndOneAtItIsRead) {
  TempDir d;
  std::string p = d / "big";
  ASSERT_TRUE(WriteFileAtomic(p, std::string(1000, 'x')));
  // The stated size, 1000, is over 999, so ReadFile refuses before reading. At 1000 it reads the
  // content, then asks for one byte more and meets the end.
  auto over = ReadFile(p, 999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Code(), kFileTooLarge);
  EXPECT_NE(over.error().Message().find("999"), std::string::npos);
  auto at = ReadFile(p, 1000);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->size(), 1000u);
  EXPECT_EQ(*ReadFile(p), std::string(1000, 'x'));
  auto head = ReadFileHead(p, 10);
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, std::string(10, 'x'));
  // The 5000-byte buffer is cut to the 1000 bytes read.
  EXPECT_EQ(ReadFileHead(p, 5000)->size(), 1000u);
}

TEST(ReadFile, AFileThatSaysItIsEmptyIsStillBounded) {
  // /proc files state no size and are read to their end, within the limit.
  auto status = ReadFile("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("Name:"), std::string::npos);
  // The stated size is 0, so the early check passes; readBounded asks for 9 bytes and refuses once
  // more than 8 have come.
  auto small = ReadFile("/proc/self/status", 8);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().Code(), kFileTooLarge);
}

TEST(ReadOpenFile, StopsOneBytePastTheLimit) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd r(fds[0]), w(fds[1]);
  // 100 bytes fit in the pipe's buffer, so the write does not wait for a reader.
  ASSERT_TRUE(WriteAll(w.Get(), std::string(100, 'y')));
  // With the write end closed, a reader that empties the pipe meets the end instead of waiting.
  w.Reset();
  // ReadOpenFile does not ask for a regular file, so a pipe will do. The first read asks for 99 +
  // 1 bytes and gets all 100, one over the limit.
  auto over = ReadOpenFile(r.Get(), 99, "pipe");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Code(), kFileTooLarge);
}

TEST(OpenRegularFileAt, RefusesALinkWhenAskedAndGivesTheStatus) {
  TempDir d;
  ASSERT_TRUE(WriteFileAtomic(d / "real", "abc"));
  fs::create_symlink(d / "real", d / "link");
  UniqueFd dir(::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir);
  auto real = OpenRegularFileAt(dir.Get(), "real", true);
  ASSERT_TRUE(real);
  EXPECT_EQ(real->st.st_size, 3);
  // ReadOpenFile only borrows the descriptor; `real` still owns and closes it.
  EXPECT_EQ(*ReadOpenFile(real->fd.Get(), 10, "real"), "abc");
  // O_NOFOLLOW makes the open fail with ELOOP, which openError turns into the "not_regular" code.
  auto link = OpenRegularFileAt(dir.Get(), "link", true);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().Code(), kFileNotRegular);
  // The same link opens without the flag, so the refusal above was due to the flag alone.
  EXPECT_TRUE(OpenRegularFileAt(dir.Get(), "link", false));
  auto missing = OpenRegularFileAt(dir.Get(), "none", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code(), kFileNotFound);
}

}  // namespace
}  // namespace kyn
