/*
 * Takes a recording service from a start request to a finished, failed, cancelled or interrupted
 * session, using a scripted recorder, a hand-moved clock and a temporary folder. Most tests open
 * the service without its watcher and call ticks(), so each poll happens on the test's own thread
 * at a known time. The usual path is Start(), six ticks to get through the countdown, a new phase
 * set on the recorder, and one more tick that reads it; results are then checked through Status(),
 * the journal and the files on disk. Tests with a running watcher move the clock only once its
 * timer is pending.
 */
#include "app/recording/recording_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "app/recording/recording_test_support.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "base/wait_until.h"

namespace kyn::app::recording {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::FakeNative;
using testing::startConfig;

// The service is given references to `clock` and `native`, so both have to outlive it. `svc` is
// declared last for that reason, and `root` comes after `folder` because it is initialised from
// it.
class RecordingServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { native.trash = root / "trash"; }
  // Ends the service, and any watcher thread with it, before the test's other members go.
  void TearDown() override { svc.reset(); }

  // With a watcher, returns only once its timer is pending: a clock moved before that would pass
  // unnoticed and leave the watcher half a second or more behind the test.
  void open(bool watch = false) {
    svc = testing::openService(root, native, clock, watch);
    ASSERT_TRUE(svc);
    if (watch) {
      ASSERT_TRUE(WaitUntil([&] { return clock.PendingTimers() == 1; }));
    }
  }
  // Steps the watcher's period `n` times.
  void ticks(int n) {
    // The clock moves before each step, so after n rounds the last tick ran at n × 500 ms. Six
    // rounds reach 3.0 s, the end of the countdown, and a seventh is the first to poll the started
    // recorder.
    for (int i = 0; i < n; ++i) {
      clock.Advance(kWatchPeriod);
      svc->tick();
    }
  }
  // The empty id asks for the current session. When there is none the test is marked failed and a
  // blank session returned, so callers can compare fields without checking first.
  Session current() {
    auto s = svc->Status("");
    EXPECT_TRUE(s && *s);
    return s && *s ? **s : Session{};
  }
  // A recording that has run through to its final file.
  Session recordOne(const std::string& requestID) {
    // The phase has to be set after the sixth tick: that tick sends "start", which puts the fake
    // back to "recording" and would undo an earlier "completed". The seventh tick then reads
    // "completed" and saves the file.
    auto s = svc->Start(startConfig(requestID));
    EXPECT_TRUE(s) << s.error().Message();
    ticks(6);
    native.set("completed");
    ticks(1);
    return current();
  }
  // Read from disk, not from the service, so it shows what the next run would find. It needs a
  // journal to exist already, that is, an accepted start.
  Json journal() { return Json::parse(*ReadFile((root / "store/recording.json").string())); }

  kyn::testing::TempDir folder;
  const fs::path root = folder.path();
  ManualClock clock;
  FakeNative native;
  std::unique_ptr<Service> svc;
};

TEST_F(RecordingServiceTest, TheRecorderStartsAtTheFirstTickThreeSecondsAfterTheStart) {
  open();
  auto s = svc->Start(startConfig("r1"));
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->phase, "countdown");
  EXPECT_EQ(s->countdown_until, clock.Now().Add(3s));
  // One millisecond short of the three seconds, to show that the deadline is compared exactly and
  // not rounded to a watch period.
  clock.Advance(2999ms);
  svc->tick();
  EXPECT_EQ(current().phase, "countdown");
  auto early = native.ops();
  EXPECT_EQ(std::count(early.begin(), early.end(), "start"), 0);
  clock.Advance(1ms);
  svc->tick();
  // The fake already answers "recording", but the service reports "starting" until a later tick
  // asks for the status.
  EXPECT_EQ(current().phase, "starting");
  auto ops = native.ops();
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.back(), "start");
  Json sent = native.requests.back();
  EXPECT_EQ(sent["path"], s->temporary);
  // The request named no video settings, so these are the defaults filled in by the service.
  EXPECT_EQ(sent["video"], Json(defaultVideo()));
  EXPECT_EQ(sent["cursor"], true);
}

TEST_F(RecordingServiceTest, TheWatcherStartsTheRecorderBetweenThreeAndThreeAndAHalfSeconds) {
  open(/*watch=*/true);
  ASSERT_TRUE(svc->Start(startConfig("r1")));
  auto started = [&] {
    auto ops = native.ops();
    return std::find(ops.begin(), ops.end(), "start") != ops.end();
  };
  // The tick at +2.5 s still counts down; the one at +3.0 s starts.
  for (int i = 0; i < 5; ++i) {
    clock.Advance(kWatchPeriod);
    // Waits for the watcher to finish its step and arm the timer again; otherwise two advances
    // could fall into one wait and the count of steps would be wrong.
    ASSERT_TRUE(WaitUntil([&] { return clock.PendingTimers() == 1; }));
  }
  EXPECT_FALSE(started());
  clock.Advance(kWatchPeriod);
  EXPECT_TRUE(WaitUntil(started));
}

TEST_F(RecordingServiceTest, ARepeatedRequestGetsTheSameSessionAndAChangedOneAConflict) {
  open();
  auto first = svc->Start(startConfig("same"));
  ASSERT_TRUE(first);
  auto again = svc->Start(startConfig("same"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  // The folder is filled in from the first request when the repeat names none.
  Config withFolder = startConfig("same");
  // Naming the folder that the first request was given by default is still the same request, not a
  // changed one.
  withFolder.directory = first->config.directory;
  EXPECT_EQ(svc->Start(withFolder)->id, first->id);
  // This window is one the fake lists, so the refusal comes from the reused request id and not
  // from a missing source.
  auto other = svc->Start(startConfig("same", "window:7:9"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(), "recording.request_conflict");

  ticks(6);
  native.set("completed");
  ticks(1);
  // The request id still answers with its old session after the recording has ended, so a late
  // retry cannot record a second time.
  auto afterwards = svc->Start(startConfig("same"));
  ASSERT_TRUE(afterwards);
  EXPECT_EQ(afterwards->id, first->id);
  EXPECT_EQ(afterwards->phase, "completed");
}

TEST_F(RecordingServiceTest, StartRefusesBadRequestsBeforeListingSources) {
  open();
  struct Case {
    const char* name;
    Config config;
    const char* code;
  };
  Config fps = startConfig("a");
  fps.video = defaultVideo();
  fps.video.fps = 60;
  Config format = startConfig("b");
  format.video = defaultVideo();
  format.video.format = "webm";
  Config mic = startConfig("c");
  mic.microphone = true;
  Config audio = startConfig("d");
  audio.system_audio = true;
  Config noSource = startConfig("e", "");
  Config longID = startConfig(std::string(129, 'x'));
  Config noID = startConfig("");
  Config relative = startConfig("f");
  relative.directory = "videos/here";
  // Each case spoils one thing in an otherwise usable request, so the code returned belongs to
  // that fault alone.
  Case cases[] = {{"fps", fps, "recording.unsupported_configuration"},
                  {"format", format, "recording.unsupported_configuration"},
                  {"microphone", mic, "recording.invalid_request"},
                  {"system audio", audio, "recording.invalid_request"},
                  {"no source", noSource, "recording.invalid_request"},
                  {"129-byte request id", longID, "recording.invalid_request"},
                  {"no request id", noID, "recording.invalid_request"}};
  for (const auto& c : cases) {
    auto r = svc->Start(c.config);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), c.code) << c.name;
  }
  EXPECT_TRUE(native.ops().empty()) << "no source may be listed for a refused request";
  // Checked apart from the table, after the look at the recorder's requests, so the rule about
  // listing no source is not asserted for folders.
  auto rel = svc->Start(relative);
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().Message(), "recording.invalid_directory");
  // 128 bytes is the longest id accepted, next to the 129 refused above. That this start works
  // also shows that none of the refusals left a session behind.
  EXPECT_TRUE(svc->Start(startConfig(std::string(128, 'x'))));
}

TEST_F(RecordingServiceTest, AnUnlistedSourceIsLostAndANativeListingErrorPassesUnchanged) {
  open();
  auto lost = svc->Start(startConfig("a", "window:1:2"));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().Message(), "recording.source_lost");
  // Every "sources" request fails from here on, and the caller must see the recorder's own code,
  // not "recording.source_lost".
  native.fail("sources", "recording.permission_required");
  auto denied = svc->Start(startConfig("b"));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().Message(), "recording.permission_required");
}

TEST_F(RecordingServiceTest, ASecondStartWhileCountingDownIsBusyAndWorksOnceCancelled) {
  open();
  auto first = svc->Start(startConfig("a"));
  ASSERT_TRUE(first);
  auto busy = svc->Start(startConfig("b"));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().Message(), "recording.busy");

  auto stale = svc->Stop("a");
  ASSERT_FALSE(stale) << "the request id is not accepted by stop";
  EXPECT_EQ(stale.error().Message(), "recording.stale_session");
  ASSERT_TRUE(svc->Status("a").value().has_value()) << "status accepts the request id";

  // Stop takes the session id. No "start" has been sent yet, so the session goes straight to
  // "cancelled" without passing through "stopping".
  auto stopped = svc->Stop(first->id);
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)->phase, "cancelled");
  EXPECT_EQ(journal()["phase"], "cancelled");
  EXPECT_FALSE(fs::exists(fs::path(first->temporary).parent_path())) << "the empty capture folder goes";
  // Eight ticks make 4 s, well past the end of the cancelled countdown.
  ticks(8);
  auto ops = native.ops();
  EXPECT_EQ(std::find(ops.begin(), ops.end(), "start"), ops.end()) << "the recorder is never started";
  // "b" was refused as busy before; the refusal must not have been remembered under that request
  // id.
  EXPECT_TRUE(svc->Start(startConfig("b")));
}

TEST_F(RecordingServiceTest, ACompletedRecordingIsLinkedUnderItsFinalNameAndArchived) {
  open();
  Session done = recordOne("r1");
  EXPECT_EQ(done.phase, "completed");
  EXPECT_TRUE(done.temporary.empty());
  // The size is that of the file, 8 bytes for "mp4 data", and not the 10 in the fake's status
  // reply. The frame count below does come from that reply.
  EXPECT_EQ(done.size, static_cast<int64_t>(native.captureBytes.size()));
  EXPECT_EQ(done.frames, 75);
  std::string base = fs::path(done.path).filename();
  EXPECT_TRUE(std::regex_match(base, std::regex("KYN-\\d{8}-\\d{6}-" + done.id + "\\.mp4"))) << base;
  EXPECT_TRUE(isRecordingFileName(base));
  EXPECT_EQ(fs::path(done.path).parent_path(), root / "videos");
  EXPECT_FALSE(fs::exists(fs::path(native.capturePath).parent_path())) << "the capture folder is removed";
  std::ifstream in(done.path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), native.captureBytes);
  auto record = Json::parse(*ReadFile((root / "store/history" / (done.id + ".json")).string()));
  EXPECT_EQ(record["phase"], "completed");
  struct stat st {};
  ASSERT_EQ(::stat((root / "store/history" / (done.id + ".json")).c_str(), &st), 0);
  // Only the owner may read or write a history record.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(svc->Directory(), (root / "videos").string());
}

TEST_F(RecordingServiceTest, AnExistingFinalFileIsNeverOverwritten) {
  open();
  auto s = svc->Start(startConfig("r1"));
  ASSERT_TRUE(s);
  // The final path is already known when the start is accepted, which lets the test occupy it
  // before the recording ends.
  std::ofstream(s->path) << "someone else's";
  ticks(6);
  native.set("completed");
  ticks(1);
  Session failed = current();
  EXPECT_EQ(failed.phase, "failed");
  EXPECT_EQ(failed.reason, "recording.save_failed");
  std::ifstream in(s->path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
  EXPECT_TRUE(fs::exists(s->temporary)) << "the footage stays in its capture folder";
}

TEST_F(RecordingServiceTest, AnEmptyCaptureFailsAsAnInvalidVideo) {
  open();
  // Must happen before the sixth tick, when the fake writes these bytes as the capture file. The
  // recorder still reports "completed", so the service has to notice the empty file itself.
  native.captureBytes.clear();
  auto s = svc->Start(startConfig("r1"));
  ticks(6);
  native.set("completed");
  ticks(1);
  EXPECT_EQ(current().phase, "failed");
  EXPECT_EQ(current().reason, "recording.invalid_video");
  // Unlike a failed save, which keeps its footage, an empty capture leaves nothing worth keeping.
  EXPECT_FALSE(fs::exists(fs::path(s->temporary).parent_path()));
}

TEST_F(RecordingServiceTest, ALostSourceStopsTheRecordingWhichStillCompletes) {
  open();
  ASSERT_TRUE(svc->Start(startConfig("r1")));
  ticks(7);
  ASSERT_EQ(current().phase, "recording");
  // Only the source check fails; "status" and "stop" go on answering, so the recording can be
  // ended in order.
  native.fail("validate", "recording.source_lost");
  ticks(1);
  EXPECT_EQ(current().phase, "stopping");
  EXPECT_EQ(current().reason, "recording.source_lost");
  EXPECT_EQ(native.ops().back(), "stop");
  native.set("completed");
  ticks(1);
  EXPECT_EQ(current().phase, "completed");
  // The last status reply carries an empty reason, which must not wipe out why the recording was
  // stopped.
  EXPECT_EQ(current().reason, "recording.source_lost");
}

TEST_F(RecordingServiceTest, TheJournalIsRewrittenOnlyWhenThePhaseChanges) {
  open();
  ASSERT_TRUE(svc->Start(startConfig("r1")));
  ticks(7);
  ASSERT_EQ(current().phase, "recording");
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat((root / "store/recording.json").c_str(), &before), 0);
  ticks(4);
  ASSERT_EQ(::stat((root / "store/recording.json").c_str(), &after), 0);
  // Four more polls in the same phase leave the same file in place. The check relies on a journal
  // write putting a new file there, which shows as another inode.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(journal()["phase"], "recording");
}

TEST_F(RecordingServiceTest, ARecordingCutShortIsReportedInterruptedAndBlocksNothing) {
  open();
  auto s = svc->Start(startConfig("r1"));
  ticks(7);
  ASSERT_EQ(journal()["phase"], "recording");
  // The session is dropped while its journal still says "recording", and the next open() reads the
  // same store folder, as a new run of the application would.
  svc.reset();
  open();
  Session restored = current();
  EXPECT_EQ(restored.id, s->id);
  EXPECT_EQ(restored.phase, "interrupted");
  EXPECT_EQ(restored.reason, "recording.app_interrupted");
  EXPECT_EQ(svc->Directory(), s->config.directory);
  EXPECT_TRUE(svc->Start(startConfig("r2")));
}

TEST_F(RecordingServiceTest, ACorruptJournalKeepsTheServiceFromOpening) {
  fs::create_directories(root / "store");
  // JSON that breaks off before its closing brace. Service::New is called directly here because
  // openService() would count the refusal as a test failure.
  std::ofstream(root / "store/recording.json") << "{\"id\": 5";
  auto made = Service::New((root / "store").string(), {.native = native.functions(), .clock = &clock, .watch = false});
  EXPECT_FALSE(made);
}

TEST_F(RecordingServiceTest, CloseStopsARunningRecordingAndWaitsForItsEnd) {
  open(/*watch=*/true);
  ASSERT_TRUE(svc->Start(startConfig("r1")));
  for (int i = 0; i < 7; ++i) {
    clock.Advance(kWatchPeriod);
    ASSERT_TRUE(WaitUntil([&] { return clock.PendingTimers() == 1; }));
  }
  ASSERT_EQ(current().phase, "recording");
  // Close() blocks until the recording ends, so it runs on another thread while this one plays the
  // recorder and moves the clock.
  auto closing = std::async(std::launch::async, [&] { return svc->Close(); });
  // The phase may change only after Close() has asked for the stop; set earlier, the recording
  // could complete by itself and the stop would go untested.
  ASSERT_TRUE(WaitUntil([&] { return current().phase == "stopping"; }));
  native.set("completed");
  while (closing.wait_for(1ms) != std::future_status::ready) clock.Advance(100ms);
  auto st = closing.get();
  EXPECT_TRUE(st) << st.error().Message();
  EXPECT_EQ(current().phase, "completed");
  EXPECT_TRUE(svc->Close()) << "a second close finds nothing to stop";
}

TEST_F(RecordingServiceTest, CloseGivesUpAfterTwelveSeconds) {
  open(/*watch=*/true);
  ASSERT_TRUE(svc->Start(startConfig("r1")));
  for (int i = 0; i < 7; ++i) {
    clock.Advance(kWatchPeriod);
    ASSERT_TRUE(WaitUntil([&] { return clock.PendingTimers() == 1; }));
  }
  // The recorder is never set to "completed" here: after "stop" the fake keeps answering
  // "stopping", so only the twelve-second limit, at least 120 steps of 100 ms, can end the wait.
  auto closing = std::async(std::launch::async, [&] { return svc->Close(); });
  while (closing.wait_for(1ms) != std::future_status::ready) clock.Advance(100ms);
  auto st = closing.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "recording.shutdown_timeout");
}

TEST_F(RecordingServiceTest, KynCoreMayOnlyWriteIntoFoldersTheUserHasUsed) {
  open();
  Config elsewhere = startConfig("a");
  elsewhere.directory = (root / "elsewhere").string();
  auto refused = svc->Start(elsewhere, StartOrigin::Endpoint);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "recording.invalid_directory");
  // The refusal has to come before the folder is created.
  EXPECT_FALSE(fs::exists(root / "elsewhere"));

  auto fromPage = svc->Start(elsewhere);
  ASSERT_TRUE(fromPage);
  // Frees the service for the next start; the folder stays allowed although this recording was
  // cancelled.
  ASSERT_TRUE(svc->Stop(fromPage->id));
  Config again = startConfig("b");
  again.directory = (root / "elsewhere").string();
  EXPECT_TRUE(svc->Start(again, StartOrigin::Endpoint)) << "the folder the user chose";
}

TEST_F(RecordingServiceTest, NativeRequestsCarryTheIdentityOnceSet) {
  open();
  ASSERT_TRUE(svc->Capabilities());
  // Until an identity is set the key is left out altogether, not sent empty.
  EXPECT_FALSE(native.requests.back().contains("host_identity"));
  svc->SetIdentity("com.velmora.kyn-app");
  ASSERT_TRUE(svc->Permission());
  EXPECT_EQ(native.requests.back()["host_identity"], "com.velmora.kyn-app");
  native.fail("capabilities", "recording.identity_mismatch");
  auto refused = svc->Capabilities();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "recording.identity_mismatch");
}

}  // namespace
}  // namespace kyn::app::recording
