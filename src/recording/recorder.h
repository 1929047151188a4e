#pragma once
// One recording: a steady 30 Hz timer takes the latest captured frame to the encoder, so
// the file has a constant frame rate however still the source is. A tick at which the
// encoder is still busy with the previous frame is counted as dropped, never queued.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"

namespace kyn::recording {

// A BGRA picture owned by whoever hands it out; valid until their next call.
struct FrameView {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// The capture source; used only from the recorder's timer thread.
class Capture {
 public:
  virtual ~Capture() = default;
  // Refreshes the kept frame. An error (its text is the reason code) means the source is gone;
  // the kept frame stays.
  virtual Status Grab() = 0;
  // The kept frame, or null before the first one.
  virtual const FrameView* Latest() = 0;
};

// The file writer. Append, Finish and Cancel are called from the timer thread only.
class Encoder {
 public:
  virtual ~Encoder() = default;
  // True when the encoder can take a frame without waiting.
  virtual bool Ready() = 0;
  // True once writing has failed; the file cannot be completed.
  virtual bool Failed() = 0;
  // Takes the frame (copying what it needs) at `pts` seconds.
  virtual Status Append(const FrameView& frame, double pts) = 0;
  // Drains the encoder, ends the file at `duration` seconds and closes it.
  virtual Status Finish(double duration) = 0;
  // Abandons the file and removes it.
  virtual void Cancel() = 0;
};

// Output size: the source scaled down (never up) to fit the limits, sides even and at least 2.
struct Size {
  int64_t width = 0;
  int64_t height = 0;
};
Size OutputSize(int64_t sourceWidth, int64_t sourceHeight, double maxWidth, double maxHeight);

// How long the system has been suspended since it booted.
std::chrono::nanoseconds SuspendedTime();

class Recorder {
 public:
  static constexpr auto kPeriod = std::chrono::nanoseconds(33'333'333);

  // A suspend of the system ends the recording as a lost source does: the picture after it
  // is not a continuation. `suspended` tells the time spent suspended so far.
  Recorder(std::unique_ptr<Capture> capture, std::unique_ptr<Encoder> encoder, std::string path, Size size,
           Clock& clock = Clock::Real(), std::function<std::chrono::nanoseconds()> suspended = SuspendedTime);
  // Finishes the recording and waits for its file to be closed.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts the timer thread; the first tick is immediate.
  void Begin();
  // Asks the recording to end; idempotent, from any thread.
  void Finish();
  // Sets the reason and finishes (the source went away, the capture could not start).
  void Interrupt(std::string reason);
  // Waits until the timer thread has closed the file (no-op when it never began).
  void Join();

  // The status object: phase, reason, duration, size, width, height, frames, dropped_frames.
  Json Status();
  bool Active();

  // One timer tick and the end stage; the timer thread runs these, tests call them directly.
  void Tick();
  void FinishStage();
  // Counts ticks the timer could not run because a tick overran.
  void CountMissedTicks(int64_t missed);

 private:
  void finishLocked() KYN_REQUIRES(mu_);
  void encodeFrameLocked() KYN_REQUIRES(mu_);
  void loop(std::stop_token stop);

  Clock& clock_;
  std::function<std::chrono::nanoseconds()> suspended_;
  std::chrono::nanoseconds suspendedAtLastTick_;  // timer thread only
  std::unique_ptr<Capture> capture_;              // timer thread only
  std::unique_ptr<Encoder> encoder_;              // timer thread only (Ready/Failed under mu_)

  Mutex mu_;
  std::condition_variable_any wake_;
  bool finishRequested_ KYN_GUARDED_BY(mu_) = false;
  bool finished_ KYN_GUARDED_BY(mu_) = false;
  bool refused_ KYN_GUARDED_BY(mu_) = false;
  std::string phase_ KYN_GUARDED_BY(mu_) = "starting";
  std::string reason_ KYN_GUARDED_BY(mu_);
  const std::string path_;
  const Size size_;
  std::chrono::steady_clock::time_point startTime_ KYN_GUARDED_BY(mu_){};
  double duration_ KYN_GUARDED_BY(mu_) = 0;
  int64_t frames_ KYN_GUARDED_BY(mu_) = 0;
  int64_t dropped_ KYN_GUARDED_BY(mu_) = 0;

  Mutex joinMu_;
  std::jthread timer_ KYN_GUARDED_BY(joinMu_);
};

}  // namespace kyn::recording
