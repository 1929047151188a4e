/*
 * Drives RotatingFile against real files in a scratch folder and checks what ends up on disk:
 * names, contents, modes and what pruning leaves behind. The fixture's options point at a
 * hand-moved clock, so stamps and ages are exact. Rotation leaves compression and pruning to a
 * background thread, so a test calls WaitForMaintenance before it looks at the backups a rotation
 * made. A backup may be plain or gzipped, and the read helpers hide that difference.
 */
#include "base/rotating_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/testing/temp_dir.h"

namespace kyn::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An empty file and one that cannot be opened both give an empty string.
std::string readPlain(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string readGz(const fs::path& p) {
  gzFile gz = gzopen(p.c_str(), "rb");
  // The ASSERT macros need a function returning void, so the failure is recorded here and the next
  // line leaves before gzread gets a null handle.
  EXPECT_NE(gz, nullptr) << p;
  if (!gz) return {};
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, n);
  // gzread ends the loop with 0 at the end of the data and with -1 on an error.
  EXPECT_EQ(n, 0) << "corrupt gzip " << p;
  gzclose(gz);
  return out;
}

std::string readAny(const fs::path& p) {
  return p.extension() == ".gz" ? readGz(p) : readPlain(p);
}

class RotatingFileTest : public ::testing::Test {
 protected:
  // The logs folder is not made here; RotatingFile has to create it. The clock goes in by pointer,
  // so the fixture must outlive the file, which holds while tests keep the file as a local.
  RotatingFileOptions opts(int64_t maxBytes) {
    RotatingFileOptions o;
    o.path = (dir_ / "logs" / "kyn-app.log").string();
    o.maxBytes = maxBytes;
    o.clock = &clock_;
    return o;
  }

  // Backup file names, oldest first.
  std::vector<std::string> backups() {
    std::vector<std::string> out;
    // Lists whatever is not the live file, foreign files included. String order is time order
    // because the stamp has a fixed width with the largest unit first.
    for (auto& e : fs::directory_iterator(dir_ / "logs"))
      if (e.path().filename() != "kyn-app.log") out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declaration order matters: dir_ is initialised from tmp_.
  testing::TempDir tmp_;
  fs::path dir_ = tmp_.path();
  // The second argument is in nanoseconds and becomes the .123 of the stamp.
  ManualClock clock_{Time::FromUnix(1'790'000'000, 123'000'000)};
};

TEST_F(RotatingFileTest, RotatesBySizeIntoGzipBackupNamedByUtcStamp) {
  RotatingFile f(opts(100));
  std::string line(29, 'a');
  line += '\n';
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.WriteRecord(line));
  // The clock is not advanced between this reading and the rotation below, so the backup must
  // carry exactly this time.
  Time rotatedAt = clock_.Now();
  ASSERT_TRUE(f.WriteRecord("fourth\n"));  // 90 + 7 fits
  ASSERT_TRUE(f.WriteRecord(line));        // 97 + 30 does not
  f.WaitForMaintenance();

  EXPECT_EQ(readPlain(dir_ / "logs" / "kyn-app.log"), line);
  auto names = backups();
  ASSERT_EQ(names.size(), 1u);
  // 1790000000 is 2026-09-21T14:13:20Z.
  EXPECT_EQ(names[0], "kyn-app-2026-09-21T14-13-20.123.log.gz");
  // BackupName gives the full path before compression, hence the added ".gz".
  EXPECT_EQ(dir_ / "logs" / names[0], fs::path(f.BackupName(rotatedAt) + ".gz"));
  EXPECT_EQ(readGz(dir_ / "logs" / names[0]), line + line + line + "fourth\n");
}

TEST_F(RotatingFileTest, KeepsOnlyTheNewestBackups) {
  auto o = opts(1 << 20);
  o.maxBackups = 2;
  RotatingFile f(o);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(f.WriteRecord("generation " + std::to_string(i) + "\n"));
    // The step gives each backup its own stamp, and waiting in the loop lets pruning finish after
    // each rotation. Of generations 0 to 4, a limit of 2 leaves 3 and 4.
    clock_.Advance(1s);
    ASSERT_TRUE(f.Rotate());
    f.WaitForMaintenance();
  }
  auto names = backups();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(readAny(dir_ / "logs" / names[0]), "generation 3\n");
  EXPECT_EQ(readAny(dir_ / "logs" / names[1]), "generation 4\n");
}

TEST_F(RotatingFileTest, RemovesBackupsPastTheAgeLimitAndLeavesForeignFiles) {
  auto o = opts(1 << 20);
  o.maxAge = std::chrono::hours(24 * 30);
  o.compress = false;
  fs::create_directories(dir_ / "logs");
  // Planted: an old backup, a foreign file and a look-alike with an impossible stamp.
  const std::vector<std::string> foreign = {"notes.txt", "kyn-app-2026-13-45T00-00-00.000.log",
                                            "other-2020-01-01T00-00-00.000.log"};
  for (auto& n : foreign) std::ofstream(dir_ / "logs" / n) << "x";
  std::ofstream(dir_ / "logs" / "kyn-app-2020-01-01T00-00-00.000.log") << "ancient";

  RotatingFile f(o);
  ASSERT_TRUE(f.WriteRecord("young\n"));
  ASSERT_TRUE(f.Rotate());  // backup stamped "now"
  clock_.Advance(std::chrono::hours(24 * 29));
  ASSERT_TRUE(f.WriteRecord("newer\n"));
  // The "young" backup is 29 days old now, still inside the 30-day limit, while the planted one
  // from 2020 is far past it.
  ASSERT_TRUE(f.Rotate());
  f.WaitForMaintenance();
  for (auto& n : foreign) EXPECT_TRUE(fs::exists(dir_ / "logs" / n)) << n;
  EXPECT_FALSE(fs::exists(dir_ / "logs" / "kyn-app-2020-01-01T00-00-00.000.log"));
  EXPECT_TRUE(fs::exists(f.BackupName(clock_.Now())));

  clock_.Advance(std::chrono::hours(24 * 2));  // the first backup is now 31 days old
  // Nothing was written since the last rotation, so this one adds an empty backup, the "" expected
  // below. "newer" is 2 days old and stays.
  ASSERT_TRUE(f.Rotate());
  f.WaitForMaintenance();
  std::vector<std::string> contents;
  for (auto& n : backups())
    if (std::find(foreign.begin(), foreign.end(), n) == foreign.end()) contents.push_back(readAny(dir_ / "logs" / n));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"", "newer\n"}));
}

TEST_F(RotatingFileTest, AppendsToAnExistingFileAndRotatesItWhenFull) {
  fs::create_directories(dir_ / "logs");
  std::ofstream(dir_ / "logs" / "kyn-app.log") << std::string(40, 'o') << '\n';
  {
    // 41 bytes on disk plus 9 make 50, under the limit of 100. The inner scope closes this object
    // before another opens the same path.
    RotatingFile f(opts(100));
    ASSERT_TRUE(f.WriteRecord("appended\n"));
  }
  EXPECT_EQ(readPlain(dir_ / "logs" / "kyn-app.log"), std::string(40, 'o') + "\nappended\n");
  EXPECT_TRUE(backups().empty());

  // The new object has to take the size from disk: counting from zero it would see 20 bytes and
  // not rotate.
  RotatingFile g(opts(60));  // 50 bytes on disk + 20 > 60
  ASSERT_TRUE(g.WriteRecord(std::string(19, 'n') + "\n"));
  g.WaitForMaintenance();
  EXPECT_EQ(readPlain(dir_ / "logs" / "kyn-app.log"), std::string(19, 'n') + "\n");
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_EQ(readAny(dir_ / "logs" / backups()[0]), std::string(40, 'o') + "\nappended\n");
}

TEST_F(RotatingFileTest, OversizedRecordIsWrittenAloneNotLost) {
  // With a limit of 10, the 50-byte record can never fit. "tiny" is moved aside first (5 + 50 >
  // 10), the big record goes into an empty file, and "after" pushes that one out in turn (50 + 6 >
  // 10).
  RotatingFile f(opts(10));
  ASSERT_TRUE(f.WriteRecord("tiny\n"));
  std::string big(50, 'b');
  ASSERT_TRUE(f.WriteRecord(big));
  ASSERT_TRUE(f.WriteRecord("after\n"));
  f.WaitForMaintenance();
  EXPECT_EQ(readPlain(dir_ / "logs" / "kyn-app.log"), "after\n");
  std::vector<std::string> contents;
  for (auto& n : backups()) contents.push_back(readAny(dir_ / "logs" / n));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{big, "tiny\n"}));
}

TEST_F(RotatingFileTest, RotationsWithinOneMillisecondKeepEveryBackup) {
  auto o = opts(1 << 20);
  o.maxBackups = 0;
  RotatingFile f(o);
  // The clock stands still, so all four backups want the same name. The contents are compared
  // unsorted: names made on collision must also sort in the order of rotation.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(f.WriteRecord("r" + std::to_string(i) + "\n"));
    ASSERT_TRUE(f.Rotate());
  }
  f.WaitForMaintenance();
  std::vector<std::string> contents;
  for (auto& n : backups()) contents.push_back(readAny(dir_ / "logs" / n));
  EXPECT_EQ(contents, (std::vector<std::string>{"r0\n", "r1\n", "r2\n", "r3\n"}));
}

TEST_F(RotatingFileTest, UnusableFolderFailsOpenAndWritesDropQuietly) {
  // A regular file in the middle of the path stops folder creation even for root, which removed
  // permissions would not.
  std::ofstream(dir_ / "blocker") << "a file, not a folder";
  RotatingFileOptions o;
  o.path = (dir_ / "blocker" / "app" / "kyn-app.log").string();
  RotatingFile f(o);
  EXPECT_FALSE(f.Open());
  EXPECT_FALSE(f.WriteRecord("lost\n"));
  f.Write("also lost\n");  // the sink entry must not throw or crash
}

TEST_F(RotatingFileTest, NewFilesArePrivateAndRotationKeepsTheMode) {
  RotatingFile f(opts(1 << 20));
  ASSERT_TRUE(f.Open());
  auto live = dir_ / "logs" / "kyn-app.log";
  EXPECT_EQ(fs::status(live).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  ::chmod(live.c_str(), 0640);
  ASSERT_TRUE(f.WriteRecord("x\n"));
  ASSERT_TRUE(f.Rotate());
  f.WaitForMaintenance();
  struct stat st {};
  ASSERT_EQ(::stat(live.c_str(), &st), 0);
  // 0640 differs from the 0600 a new file starts with, so it must have been carried over from the
  // old live file.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(backups().size(), 1u);
  ASSERT_EQ(::stat((dir_ / "logs" / backups()[0]).c_str(), &st), 0);
  // With compression on, the backup is a separate gzip file that has to take over the mode too.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(RotatingFileTest, ConcurrentWritersLoseAndTearNoLine) {
  // Both pruning limits are turned off below, since a pruned backup would look like lost lines.
  auto o = opts(4096);
  o.maxBackups = 0;
  o.maxAge = std::chrono::hours(0);
  RotatingFile f(o);
  constexpr int kThreads = 4, kLines = 500;
  {
    // The jthreads join when this vector goes out of scope, so no writer is left when the files
    // are read.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) f.Write("writer " + std::to_string(t) + " line " + std::to_string(i) + "\n");
      });
  }
  f.WaitForMaintenance();
  std::vector<std::string> lines;
  for (auto& e : fs::directory_iterator(dir_ / "logs")) {
    std::istringstream in(readAny(e.path()));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  // Threads interleave freely, so only the sorted sets can be compared; a lost, doubled or torn
  // line still makes them differ.
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> want;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i) want.push_back("writer " + std::to_string(t) + " line " + std::to_string(i));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lines, want);
  // The 2000 lines take 35560 bytes, which need at least nine files of 4096, so eight backups or
  // more.
  EXPECT_GT(backups().size(), 5u);
}

}  // namespace
}  // namespace kyn::log
