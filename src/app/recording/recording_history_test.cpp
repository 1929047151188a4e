/*
 * Exercises the listing, renaming and trashing of finished recordings on real files in a temporary
 * folder, with a fake native side and a clock moved by hand. Most tests take a session from start
 * to completion through record() and then check the service's answer against the files and the
 * stored JSON. Others put files straight into "videos" to see what is listed without a record.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/recording/recording_service.h"
#include "app/recording/recording_test_support.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace kyn::app::recording {
namespace {

namespace fs = std::filesystem;
using testing::FakeNative;
using testing::startConfig;

// The tests call tick themselves, so a session moves on only when the clock and the fake are told
// to.
class RecordingHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    native.trash = root / "trash";
    svc = testing::openService(root, native, clock);
    ASSERT_TRUE(svc);
  }
  void TearDown() override { svc.reset(); }
  // The native side reports "recording" for six watch periods and "completed" for a seventh. The
  // session is read again at the end, because the one from Start still describes the beginning.
  Session record(const std::string& requestID) {
    native.set("recording");
    auto s = svc->Start(startConfig(requestID));
    EXPECT_TRUE(s) << s.error().Message();
    for (int i = 0; i < 6; ++i) {
      clock.Advance(kWatchPeriod);
      svc->tick();
    }
    native.set("completed");
    clock.Advance(kWatchPeriod);
    svc->tick();
    return **svc->Status(s->id);
  }
  // A failed History is reported and answers an empty list, so the caller's own checks go on
  // instead of reading a missing value.
  std::vector<HistoryEntry> listing() {
    auto h = svc->History();
    EXPECT_TRUE(h) << h.error().Message();
    return h ? *h : std::vector<HistoryEntry>{};
  }
  // Reads the file in the store rather than asking the service, so a test sees what was really
  // written.
  Json recordOf(const std::string& id) {
    return Json::parse(*ReadFile((root / "store/history" / (id + ".json")).string()));
  }

  // The order counts: root is made from folder, and svc comes last so that it is destroyed before
  // the clock and the fake it was opened with.
  kyn::testing::TempDir folder;
  const fs::path root = folder.path();
  ManualClock clock;
  FakeNative native;
  std::unique_ptr<Service> svc;
};

// The two long names sit on either side of the limit: 251 + 4 bytes make exactly 255, 252 + 4 make
// 256. The bytes C2 85 are the UTF-8 form of the control U+0085.
TEST_F(RecordingHistoryTest, NamesAreCheckedAndGetOneLowerCaseExtension) {
  struct Case {
    std::string in;
    std::string out;  // empty: refused
  } cases[] = {
      {"demo", "demo.mp4"},
      {"  demo.MP4  ", "demo.mp4"},
      {"clip .Mp4", "clip.mp4"},
      {"录屏 一", "录屏 一.mp4"},
      {std::string(251, 'a'), std::string(251, 'a') + ".mp4"},
      {std::string(252, 'a'), ""},
      {"a/b", ""},
      {"a\\b", ""},
      {"a:b", ""},
      {"..", ""},
      {".", ""},
      {"", ""},
      {"   ", ""},
      {".mp4", ""},
      {"tab\there", ""},
      {"c1\xC2\x85x", ""},
      {"del\x7f", ""},
  };
  for (const auto& c : cases) {
    auto r = recordingName(c.in);
    if (c.out.empty()) {
      ASSERT_FALSE(r) << "[" << c.in << "] -> " << (r ? *r : "");
      EXPECT_EQ(r.error().Message(), "recording.invalid_name") << c.in;
    } else {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.out);
    }
  }
}

// The fourth name drops a date digit and adds an id digit, so its length is still 56 and the dash
// expected at index 12 gives it away. The last one has the right length but a "g" among the hex
// digits.
TEST_F(RecordingHistoryTest, OnlyTheStrictFileNameShapeIsRecognised) {
  const std::string id(32, 'a');
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"KYN-20260102-150405-" + id + ".mp4", true},  {"KYN-20260102-150405-" + std::string(32, 'A') + ".mp4", false},
      {"KYN-20260102-150405-" + id + ".MP4", false}, {"KYN-2026012-150405-" + id + "0.mp4", false},
      {"kyn-20260102-150405-" + id + ".mp4", false}, {"KYN-20260102-150405-" + id.substr(1) + "g.mp4", false}};
  for (const auto& c : cases) EXPECT_EQ(isRecordingFileName(c.name), c.ok) << c.name;
}

// The second recording is made a minute later, so it leads the list and the first stays at the
// back, before and after its rename.
TEST_F(RecordingHistoryTest, ARenameMovesTheFileExclusivelyAndKeepsItsPlace) {
  Session a = record("a");
  clock.Advance(std::chrono::minutes(1));
  Session b = record("b");
  ASSERT_EQ(listing().front().session.id, b.id);
  Time created = listing().back().session.created_at;

  ASSERT_TRUE(svc->RenameSaved(a.id, "Demo.MP4"));
  auto after = listing();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after.back().session.id, a.id) << "the rename does not move it up the list";
  EXPECT_EQ(after.back().session.name, "Demo");
  EXPECT_EQ(after.back().session.created_at, created);
  EXPECT_EQ(fs::path(after.back().session.path).filename(), "Demo.mp4");
  EXPECT_FALSE(fs::exists(a.path));
  EXPECT_EQ(recordOf(a.id)["name"], "Demo");
  // The new file name holds no time, so without this field the place in the list would depend on
  // the file's modification time.
  EXPECT_TRUE(recordOf(a.id).contains("created_at"));

  // Onto the other recording's name: refused, both files untouched.
  std::string bName = fs::path(b.path).filename();
  // The name already ends in ".mp4" and gets no second one, so it hits the other file exactly.
  auto clash = svc->RenameSaved(a.id, bName);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().Message(), "recording.name_exists");
  EXPECT_TRUE(fs::exists(root / "videos/Demo.mp4"));
  EXPECT_TRUE(fs::exists(b.path));

  // Old and new path are equal here, so no move is tried that could find the name taken.
  EXPECT_TRUE(svc->RenameSaved(a.id, "Demo")) << "its own name again";
  auto bad = svc->RenameSaved(a.id, "a/b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "recording.invalid_name");
}

TEST_F(RecordingHistoryTest, ARenameWhoseRecordCannotBeWrittenMovesTheFileBack) {
  Session a = record("a");
  // A directory in this place makes writing the record fail. By then the file has its new name, so
  // the test reaches the move back.
  fs::create_directories(root / "store/history" / (a.id + ".json.new"));
  auto r = svc->RenameSaved(a.id, "kept");
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::exists(a.path));
  EXPECT_FALSE(fs::exists(root / "videos/kept.mp4"));
}

// Of three files one is listed: the second has upper-case letters in its id, and the third is
// empty and so not available.
TEST_F(RecordingHistoryTest, AFileWithoutARecordIsListedWithTheTimeFromItsName) {
  fs::create_directories(root / "videos");
  const std::string id = "0123456789abcdef0123456789abcdef";
  std::ofstream(root / "videos" / ("KYN-20250102-030405-" + id + ".mp4")) << "data";
  std::ofstream(root / "videos" / ("KYN-20250102-030405-" + std::string(32, 'B') + ".mp4")) << "data";
  std::ofstream(root / "videos" / ("KYN-20250102-030406-" + std::string(32, 'c') + ".mp4"));  // empty
  auto list = listing();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].session.id, id);
  EXPECT_EQ(list[0].session.phase, "completed");
  EXPECT_TRUE(list[0].available);
  // Read back as local time, as the name was; in UTC the expected hour would change with the
  // machine's time zone.
  std::time_t secs = list[0].session.created_at.Unix();
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2025);
  EXPECT_EQ(tm.tm_hour, 3);
  EXPECT_EQ(tm.tm_sec, 5);
}

TEST_F(RecordingHistoryTest, ATrashedRecordingLeavesTheListingUntilItsFileComesBack) {
  Session a = record("a");
  ASSERT_TRUE(svc->TrashSaved(a.id));
  EXPECT_TRUE(listing().empty());
  EXPECT_TRUE(fs::exists(root / "trash" / fs::path(a.path).filename()));
  EXPECT_EQ(recordOf(a.id)["deleted"], true);
  // The record still exists, but SavedSession searches the listing, which leaves out a trashed
  // recording without its file.
  EXPECT_EQ(svc->SavedSession(a.id).error().Message(), "recording.not_completed");

  // Putting the file back is enough: the record keeps its deleted mark, and the available file
  // brings the entry into the list again.
  fs::rename(root / "trash" / fs::path(a.path).filename(), a.path);
  auto list = listing();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].session.deleted);
  EXPECT_TRUE(list[0].available);
}

TEST_F(RecordingHistoryTest, ATrashWhoseRecordCannotBeWrittenBringsTheFileBack) {
  Session a = record("a");
  fs::create_directories(root / "store/history" / (a.id + ".json.new"));
  ASSERT_FALSE(svc->TrashSaved(a.id));
  EXPECT_TRUE(fs::exists(a.path));
  // The key is missing altogether, which shows that the earlier record is still in place and was
  // not rewritten with false.
  EXPECT_FALSE(recordOf(a.id).contains("deleted"));
}

// Trashing comes before the record is touched, so a refusal ends the call with the file where it
// was.
TEST_F(RecordingHistoryTest, ARefusingTrashIsAnError) {
  Session a = record("a");
  native.trashRefuses = true;
  auto r = svc->TrashSaved(a.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "recording.trash_failed");
  EXPECT_TRUE(fs::exists(a.path));
}

TEST_F(RecordingHistoryTest, ABatchReportsEachIdOnceAndEmptyIsInvalid) {
  Session a = record("a");
  // The unknown id comes first to show that a failure does not end the batch, and the repeated one
  // must give a single result.
  auto r = svc->TrashSavedBatch({"nope", a.id, a.id});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->deleted_ids, std::vector<std::string>{a.id});
  ASSERT_EQ(r->failures.size(), 1u);
  EXPECT_EQ(r->failures[0].id, "nope");
  EXPECT_EQ(r->failures[0].reason, "recording.not_completed");
  // Compares the whole text, so a renamed or added field shows up here.
  Json j = *r;
  EXPECT_EQ(j.dump(),
            R"({"deleted_ids":[")" + a.id + R"("],"failures":[{"id":"nope","reason":"recording.not_completed"}]})");

  auto empty = svc->TrashSavedBatch({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "recording.invalid_request");
}

// All three names carry the same second, and the files are made in the order e, b, d, so only the
// comparison by id can give b, d, e.
TEST_F(RecordingHistoryTest, EqualTimesAreOrderedById) {
  fs::create_directories(root / "videos");
  for (char c : {'e', 'b', 'd'})
    std::ofstream(root / "videos" / ("KYN-20250102-030405-" + std::string(32, c) + ".mp4")) << "data";
  auto list = listing();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].session.id[0], 'b');
  EXPECT_EQ(list[1].session.id[0], 'd');
  EXPECT_EQ(list[2].session.id[0], 'e');
}

TEST_F(RecordingHistoryTest, ASymbolicLinkIsNotRenamed) {
  Session a = record("a");
  // The link leads to a real, non-empty file, so the entry counts as available and the refusal
  // must come from the rename's own lstat.
  fs::rename(a.path, root / "real.mp4");
  fs::create_symlink(root / "real.mp4", a.path);
  auto r = svc->RenameSaved(a.id, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "recording.invalid_file");
}

}  // namespace
}  // namespace kyn::app::recording
