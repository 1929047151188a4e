/*
 * Tests the recorder with a fake capture and a fake encoder that report into a shared Log. Tests
 * built on Fixture call Tick and FinishStage themselves on a manual clock, so frame times are
 * exact and no thread runs. The last two tests start the real timer thread on the real clock and
 * wait for frames to arrive. The Log is held by shared pointers, so it can still be read once the
 * recorder and its fakes are gone.
 */
#include "recording/recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <vector>

#include "base/mutex.h"
#include "base/testing/temp_dir.h"
#include "base/wait_until.h"

namespace kyn::recording {
namespace {

using std::chrono::milliseconds;

// What the fakes saw, shared with the test after the recorder has taken them over.
struct Log {
  // Needed where the timer thread writes the plain fields. The Fixture tests tick on their own
  // thread and read them without it.
  Mutex mu;
  std::vector<double> appended;
  std::optional<double> finishedAt;
  bool cancelled = false;
  // These switches are atomic because the fakes read them without taking `mu`.
  std::atomic<bool> ready{true};
  std::atomic<bool> failed{false};
  std::atomic<bool> refuse{false};
  std::atomic<bool> finishFails{false};
  std::atomic<bool> haveFrame{true};
  std::string grabError;  // set before the tick that should see it
};

class FakeCapture : public Capture {
 public:
  explicit FakeCapture(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  kyn::Status Grab() override {
    MutexLock lock(log_->mu);
    if (!log_->grabError.empty()) return Fail(log_->grabError);
    return Ok();
  }
  // Null stands for a source that has not delivered its first picture.
  const FrameView* Latest() override { return log_->haveFrame ? &frame_ : nullptr; }

 private:
  std::shared_ptr<Log> log_;
  // Two rows of two pixels at four bytes each, which gives the stride of 8.
  uint8_t pixels_[16] = {};
  FrameView frame_{pixels_, 2, 2, 8};
};

class FakeEncoder : public Encoder {
 public:
  explicit FakeEncoder(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  bool Ready() override { return log_->ready; }
  bool Failed() override { return log_->failed; }
  kyn::Status Append(const FrameView&, double pts) override {
    // Refused before anything is logged, so `appended` holds accepted frames only.
    if (log_->refuse) return Fail("refused");
    MutexLock lock(log_->mu);
    log_->appended.push_back(pts);
    return Ok();
  }
  kyn::Status Finish(double duration) override {
    MutexLock lock(log_->mu);
    // Stored even when the call then fails, so a value means that closing the file was attempted.
    log_->finishedAt = duration;
    if (log_->finishFails) return Fail("trailer");
    return Ok();
  }
  void Cancel() override {
    MutexLock lock(log_->mu);
    log_->cancelled = true;
  }

 private:
  std::shared_ptr<Log> log_;
};

// The recorder keeps a reference to `clock`, and its callback reads `suspended`. Both are declared
// before it and so outlive it when the fixture is destroyed. The default path does not exist,
// which makes the reported size 0.
struct Fixture {
  std::shared_ptr<Log> log = std::make_shared<Log>();
  ManualClock clock;
  std::chrono::nanoseconds suspended{};  // time the "system" has slept
  std::unique_ptr<Recorder> recorder;
  explicit Fixture(std::string path = "/nonexistent/capture.mp4") {
    recorder = std::make_unique<Recorder>(std::make_unique<FakeCapture>(log), std::make_unique<FakeEncoder>(log),
                                          std::move(path), Size{640, 360}, clock, [this] { return suspended; });
  }
  // One timer tick, then the clock moves on by one period.
  void tick() {
    // The clock moves after the tick, so tick number n, counted from zero, runs at n periods.
    recorder->Tick();
    clock.Advance(Recorder::kPeriod);
  }
  Json status() { return recorder->Status(); }
};

// Worked cases: 3840 x 2160 within 1280 x 1280 scales by 1/3 to 1280 x 720. For 640 x 1 the factor
// stays 1, and the height is rounded down to 0 and then raised to 2.
TEST(RecordingOutputSize, ScalesDownToFitWithEvenSidesOfAtLeastTwo) {
  struct Case {
    int64_t w, h;
    double maxW, maxH;
    int64_t outW, outH;
  } cases[] = {
      {2560, 1440, 1920, 1080, 1920, 1080},
      {2000, 1000, 1920, 1080, 1920, 960},  // a 1000 x 500 point window at scale 2
      {1001, 501, 1920, 1080, 1000, 500},   // never enlarged, only made even
      {640, 1, 1920, 1080, 640, 2},
      {1, 1, 1920, 1080, 2, 2},
      {3840, 2160, 1280, 1280, 1280, 720},
      {1080, 1920, 1920, 1080, 606, 1080},  // portrait: height limits, width truncated then even
  };
  for (const auto& c : cases) {
    Size s = OutputSize(c.w, c.h, c.maxW, c.maxH);
    EXPECT_EQ(s.width, c.outW) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.outH) << c.w << "x" << c.h;
  }
}

TEST(RecordingRecorder, StatusObjectHasTheEightKeys) {
  Fixture f;
  Json s = f.status();
  EXPECT_EQ(s, Json::parse(R"({"phase":"starting","reason":"","duration":0.0,"size":0,"width":640,
      "height":360,"frames":0,"dropped_frames":0})"));
}

TEST(RecordingRecorder, EveryTickAppendsTheKeptFrameAtItsTime) {
  Fixture f;
  f.log->haveFrame = false;
  f.tick();  // nothing captured yet: nothing to append, still starting
  EXPECT_EQ(f.status()["phase"], "starting");
  f.log->haveFrame = true;
  for (int i = 0; i < 4; ++i) f.tick();
  Json s = f.status();
  EXPECT_EQ(s["phase"], "recording");
  EXPECT_EQ(s["frames"], 4);
  EXPECT_EQ(s["dropped_frames"], 0);
  // The first appended frame is time zero; the same still frame is appended every tick.
  ASSERT_EQ(f.log->appended.size(), 4u);
  EXPECT_DOUBLE_EQ(f.log->appended[0], 0);
  // Three periods are 0.099999999 s, which rounds to 0.1; the tolerance is one unit of the
  // recorder's time scale.
  EXPECT_NEAR(f.log->appended[3], 0.1, 1.0 / 60000);
  EXPECT_NEAR(s["duration"].get<double>(), f.log->appended[3] + 1.0 / 30, 1e-9);
}

TEST(RecordingRecorder, ABusyEncoderDropsTheTickInsteadOfQueueing) {
  Fixture f;
  f.tick();
  // The second and third ticks are dropped. The fourth runs three periods after the first, so its
  // frame is stamped 0.1 s and not 0.033 s.
  f.log->ready = false;
  f.tick();
  f.tick();
  f.log->ready = true;
  f.tick();
  Json s = f.status();
  EXPECT_EQ(s["frames"], 2);
  EXPECT_EQ(s["dropped_frames"], 2);
  EXPECT_EQ(f.log->appended.size(), 2u);
  // The frame after the gap carries its real time, not the next slot.
  EXPECT_NEAR(f.log->appended[1], 0.1, 1.0 / 60000);
}

TEST(RecordingRecorder, StopBeforeTheFirstFrameCancelsAndDiscardsTheFile) {
  Fixture f;
  f.log->haveFrame = false;
  f.tick();
  f.recorder->Interrupt("recording.start_failed");
  EXPECT_EQ(f.status()["phase"], "stopping");
  f.recorder->FinishStage();
  Json s = f.status();
  EXPECT_EQ(s["phase"], "cancelled");
  // The reason given to Interrupt is cleared, since a recording without frames ends as cancelled
  // and not as failed.
  EXPECT_EQ(s["reason"], "");
  EXPECT_EQ(s["frames"], 0);
  EXPECT_TRUE(f.log->cancelled);
  EXPECT_FALSE(f.log->finishedAt);
}

TEST(RecordingRecorder, StopAfterFramesCompletesTheFileAtItsDuration) {
  Fixture f;
  for (int i = 0; i < 3; ++i) f.tick();
  f.recorder->Finish();
  EXPECT_EQ(f.status()["phase"], "stopping");
  f.tick();  // a tick after the stop request appends nothing
  EXPECT_EQ(f.status()["frames"], 3);
  f.recorder->FinishStage();
  Json s = f.status();
  EXPECT_EQ(s["phase"], "completed");
  EXPECT_EQ(s["reason"], "");
  ASSERT_TRUE(f.log->finishedAt);
  // The third frame is at about 0.067 s, so the file ends at about 0.1 s.
  EXPECT_NEAR(*f.log->finishedAt, f.log->appended.back() + 1.0 / 30, 1e-9);
  EXPECT_FALSE(f.log->cancelled);
}

TEST(RecordingRecorder, FinishingAgainChangesNothing) {
  // Both outcomes are tried because they take different branches in FinishStage, one closing the
  // file and the other removing it.
  for (bool withFrames : {true, false}) {
    Fixture f;
    f.log->haveFrame = withFrames;
    f.tick();
    f.recorder->Finish();
    f.recorder->FinishStage();
    Json first = f.status();
    f.recorder->Finish();
    f.recorder->Interrupt("recording.source_interrupted");
    f.recorder->FinishStage();
    EXPECT_EQ(f.status(), first) << withFrames;
    EXPECT_EQ(first["phase"], withFrames ? "completed" : "cancelled");
  }
}

TEST(RecordingRecorder, ALostSourceOrASuspendEndsTheRecordingKeepingWhatWasRecorded) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> interrupt;
  } cases[] = {
      {"the source went away",
       [](Fixture& f) {
         MutexLock lock(f.log->mu);
         f.log->grabError = "recording.source_interrupted";
       }},
      {"the system was suspended", [](Fixture& f) { f.suspended += std::chrono::minutes(5); }},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.tick();
    // Below the one-second limit, and it becomes the new reference for the next tick.
    f.suspended += std::chrono::milliseconds(300);  // clock jitter and short stalls are no suspend
    f.tick();
    c.interrupt(f);
    f.tick();
    EXPECT_EQ(f.status()["phase"], "stopping") << c.name;
    f.recorder->FinishStage();
    Json s = f.status();
    EXPECT_EQ(s["phase"], "completed") << c.name;
    EXPECT_EQ(s["reason"], "recording.source_interrupted") << c.name;
    // The interrupted tick returns before encoding, so only the two earlier frames count. The file
    // is still completed, and the reason stays to tell why it ended.
    EXPECT_EQ(s["frames"], 2) << c.name;
  }
}

// The three cases fail at different points: the first is noticed before the second frame is
// appended, the second by the append itself, and the third only in FinishStage, after the second
// tick has gone well.
TEST(RecordingRecorder, EncoderFailuresEndInFailed) {
  struct Case {
    const char* name;
    std::function<void(Log&)> breakIt;
  } cases[] = {
      {"writer failed while recording", [](Log& l) { l.failed = true; }},
      {"frame refused", [](Log& l) { l.refuse = true; }},
      {"file cannot be completed", [](Log& l) { l.finishFails = true; }},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.tick();
    c.breakIt(*f.log);
    f.tick();
    // Changes nothing in the first two cases, where the failed tick has already begun the stop;
    // the third needs it.
    f.recorder->Finish();
    f.recorder->FinishStage();
    Json s = f.status();
    EXPECT_EQ(s["phase"], "failed") << c.name;
    EXPECT_EQ(s["reason"], "recording.encoding_failed") << c.name;
  }
}

TEST(RecordingRecorder, SizeIsTheFileOnDisk) {
  kyn::testing::TempDir tmp;
  std::string path = tmp / "recorder_size.mp4";
  Fixture f(path);
  EXPECT_EQ(f.status()["size"], 0);
  // The temporary stream is destroyed at the end of this statement, so the bytes are in the file
  // before the size is read.
  std::ofstream(path) << std::string(1234, 'x');
  EXPECT_EQ(f.status()["size"], 1234);
}

TEST(RecordingRecorder, TimerThreadRecordsUntilStoppedFromAnotherThread) {
  auto log = std::make_shared<Log>();
  auto recorder = std::make_unique<Recorder>(std::make_unique<FakeCapture>(log), std::make_unique<FakeEncoder>(log),
                                             "/nonexistent/x.mp4", Size{2, 2});
  recorder->Begin();
  ASSERT_TRUE(WaitUntil([&] { return recorder->Status()["frames"].get<int64_t>() >= 3; }));
  // Stop requests race with each other and with the timer; only one takes effect.
  std::vector<std::jthread> stoppers;
  for (int i = 0; i < 4; ++i) stoppers.emplace_back([&] { recorder->Finish(); });
  // Destroying the threads joins them, so all four stop requests have been made before the
  // recorder is joined.
  stoppers.clear();
  recorder->Join();
  Json s = recorder->Status();
  EXPECT_EQ(s["phase"], "completed");
  EXPECT_FALSE(recorder->Active());
  MutexLock lock(log->mu);
  // No frame may be counted without having reached the encoder, or the other way round, even with
  // a stop arriving in the middle of a tick.
  EXPECT_EQ(s["frames"].get<size_t>(), log->appended.size());
  EXPECT_TRUE(log->finishedAt);
}

TEST(RecordingRecorder, DestroyingARunningRecorderClosesItsFile) {
  auto log = std::make_shared<Log>();
  {
    Recorder recorder(std::make_unique<FakeCapture>(log), std::make_unique<FakeEncoder>(log), "/nonexistent/x.mp4",
                      Size{2, 2});
    recorder.Begin();
    // At least one frame is needed, because a recorder without frames would cancel the file and
    // leave `finishedAt` empty.
    ASSERT_TRUE(WaitUntil([&] { return recorder.Status()["frames"].get<int64_t>() >= 1; }));
  }
  MutexLock lock(log->mu);
  // The destructor waits for the timer thread, so the file has been closed by the time the block
  // ends.
  EXPECT_TRUE(log->finishedAt);
}

}  // namespace
}  // namespace kyn::recording
