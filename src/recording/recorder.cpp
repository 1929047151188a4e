/*
 * Runs one recording on a timer thread: a tick refreshes the captured frame and hands it to the
 * encoder with a time taken from the steady clock. Ending takes two steps. A stop, a lost source
 * or an encoder failure first marks the recording as "stopping" and wakes the timer; the thread
 * then leaves its loop, and FinishStage closes or discards the file. `mu_` guards the state that
 * other threads read through Status, while `joinMu_` covers just the thread handle.
 */
#include "recording/recorder.h"
#include "base/mutex.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cmath>

namespace kyn::recording {
namespace {

// Frame times are rounded to this many units a second, in which 1/30 s is exactly 2000. A tick at
// 0.033333333 s comes to 1999.99998 units and is stored as 2000.
constexpr double kTimescale = 60000;

bool isEnded(const std::string& phase) {
  return phase == "stopping" || phase == "finalizing" || phase == "completed" || phase == "failed" ||
         phase == "cancelled";
}

int64_t evenSide(double scaled) {
  auto side = static_cast<int64_t>(scaled);  // toward zero
  side -= side % 2;
  return side < 3 ? 2 : side;
}

}  // namespace

// A source side below 1 counts as 1, which avoids dividing by zero. For 1080 x 1920 within 1920 x
// 1080 the factor is 0.5625: the width 607.5 is cut to 607 and then 606, the height is 1080.
Size OutputSize(int64_t sourceWidth, int64_t sourceHeight, double maxWidth, double maxHeight) {
  double pw = static_cast<double>(std::max<int64_t>(sourceWidth, 1));
  double ph = static_cast<double>(std::max<int64_t>(sourceHeight, 1));
  double k = std::min({maxWidth / pw, maxHeight / ph, 1.0});
  if (!(k > 0)) k = 1;  // limits that are zero, negative or not numbers do not shrink to nothing
  return Size{evenSide(pw * k), evenSide(ph * k)};
}

// Both clocks run from boot, but only CLOCK_BOOTTIME advances during a suspend. They are read one
// after the other, so the difference jitters slightly.
std::chrono::nanoseconds SuspendedTime() {
  timespec boot{}, mono{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  auto ns = [](const timespec& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec); };
  return ns(boot) - ns(mono);
}

// `suspended_` must stay declared before `suspendedAtLastTick_`, whose initializer calls it.
Recorder::Recorder(std::unique_ptr<Capture> capture, std::unique_ptr<Encoder> encoder, std::string path, Size size,
                   Clock& clock, std::function<std::chrono::nanoseconds()> suspended)
    : clock_(clock),
      suspended_(std::move(suspended)),
      suspendedAtLastTick_(suspended_()),
      capture_(std::move(capture)),
      encoder_(std::move(encoder)),
      path_(std::move(path)),
      size_(size) {}

Recorder::~Recorder() {
  Finish();
  if (timer_.joinable()) {
    Join();
  } else {
    FinishStage();  // never began: the file still has to be closed or removed
  }
}

void Recorder::Begin() {
  MutexLock lock(joinMu_);
  timer_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

void Recorder::Join() {
  MutexLock lock(joinMu_);  // two callers may wait for the same recorder
  if (timer_.joinable()) timer_.join();
}

void Recorder::loop(std::stop_token stop) {
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    {
      MutexLock lock(mu_);
      lock.WaitUntil(wake_, stop, next, [this]() KYN_REQUIRES(mu_) { return finishRequested_; });
      if (stop.stop_requested()) finishLocked();
      if (finishRequested_) break;
    }
    // Called without `mu_`, because Tick takes it itself; a slow grab therefore does not block
    // Status.
    Tick();
    next += kPeriod;
    // A tick that overran (a slow grab) does not make the timer race to catch up: the ticks
    // it missed count as dropped and the schedule skips past them.
    auto now = std::chrono::steady_clock::now();
    // If the tick ends 80 ms past `next`, two periods are counted as missed and `next` moves on by
    // 66.7 ms, so the following tick runs at once.
    if (now >= next + kPeriod) {
      auto missed = (now - next) / kPeriod;
      CountMissedTicks(missed);
      next += missed * kPeriod;
    }
  }
  FinishStage();
}

void Recorder::Tick() {
  auto suspended = suspended_();
  if (suspended - suspendedAtLastTick_ > std::chrono::seconds(1)) {
    Interrupt("recording.source_interrupted");
    return;
  }
  // Moving the reference on each tick keeps small jitter from adding up to the one-second limit.
  suspendedAtLastTick_ = suspended;
  if (capture_) {
    if (auto grabbed = capture_->Grab(); !grabbed) {
      Interrupt(grabbed.error().Text());
      return;
    }
  }
  MutexLock lock(mu_);
  encodeFrameLocked();
}

void Recorder::CountMissedTicks(int64_t missed) {
  MutexLock lock(mu_);
  if (phase_ == "starting" || phase_ == "recording") dropped_ += missed;
}

void Recorder::encodeFrameLocked() {
  const FrameView* frame = capture_ ? capture_->Latest() : nullptr;
  // Ticks before the first picture count neither as frames nor as dropped.
  if (frame == nullptr) return;
  if (phase_ != "starting" && phase_ != "recording") return;
  if (encoder_->Failed()) {
    reason_ = "recording.encoding_failed";
    finishLocked();
    return;
  }
  if (!encoder_->Ready()) {
    ++dropped_;
    return;
  }
  auto now = clock_.Steady();
  if (frames_ == 0) startTime_ = now;
  double elapsed = std::chrono::duration<double>(now - startTime_).count();
  double pts = std::round(elapsed * kTimescale) / kTimescale;
  if (!encoder_->Append(*frame, pts)) {
    refused_ = true;  // the file is missing a frame: it is not completed
    reason_ = "recording.encoding_failed";
    finishLocked();
    return;
  }
  ++frames_;
  // The last frame is shown for one more period: a frame at 0.1 s gives about 0.133 s.
  duration_ = pts + 1.0 / 30;
  phase_ = "recording";
}

void Recorder::Finish() {
  MutexLock lock(mu_);
  finishLocked();
}

void Recorder::Interrupt(std::string reason) {
  MutexLock lock(mu_);
  // Until FinishStage has begun, a reason is still accepted, even after a stop request.
  if (finished_) return;
  reason_ = std::move(reason);
  finishLocked();
}

void Recorder::finishLocked() {
  if (isEnded(phase_)) return;
  phase_ = "stopping";
  finishRequested_ = true;
  wake_.notify_all();
}

void Recorder::FinishStage() {
  MutexLock lock(mu_);
  if (finished_) return;
  // Set before the lock is released for the drain, so a second call returns at once and a late
  // Interrupt cannot change the reason.
  finished_ = true;
  if (refused_ || encoder_->Failed()) {
    phase_ = "failed";
    reason_ = "recording.encoding_failed";
  } else if (frames_ > 0) {
    phase_ = "finalizing";
    double duration = duration_;
    // The drain can take a while; status keeps answering "finalizing" meanwhile.
    lock.Unlock();
    auto done = encoder_->Finish(duration);
    lock.Lock();
    if (done) {
      phase_ = "completed";
    } else {
      phase_ = "failed";
      reason_ = "recording.encoding_failed";
    }
  } else {
    encoder_->Cancel();
    phase_ = "cancelled";
    reason_.clear();
  }
  lock.Unlock();
  capture_.reset();  // the display connection and shared memory are not needed any more
}

Json Recorder::Status() {
  MutexLock lock(mu_);
  // A file that does not exist reports size 0.
  struct stat st {};
  int64_t size = ::stat(path_.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  return Json{{"phase", phase_},      {"reason", reason_},      {"duration", duration_}, {"size", size},
              {"width", size_.width}, {"height", size_.height}, {"frames", frames_},     {"dropped_frames", dropped_}};
}

bool Recorder::Active() {
  MutexLock lock(mu_);
  return phase_ == "starting" || phase_ == "recording" || phase_ == "stopping" || phase_ == "finalizing";
}

}  // namespace kyn::recording
