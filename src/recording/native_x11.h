#pragma once
// The recording platform on X11: displays are RandR outputs, windows are the managed
// top-level windows that carry a process id.

#include <memory>
#include <mutex>

#include "base/mutex.h"
#include "recording/protocol.h"

struct _XDisplay;

namespace kyn::recording {

class Recorder;

class X11Platform : public Platform {
 public:
  // The process-wide platform behind KYNRecordingCall.
  static X11Platform& Shared();

  bool Available() override;
  bool PermissionGranted() override;
  kyn::Status Validate(std::string_view sourceID) override;
  Result<std::vector<Source>> Enumerate() override;
  std::string Thumbnail(const Source& source) override;
  kyn::Status Start(const Source& source, const StartRequest& request) override;
  std::optional<Json> RecorderStatus() override;
  std::optional<Json> StopRecorder() override;

 private:
  // The connection for listing, checking and thumbnails, opened on first use and kept: opening
  // one per request is slow on a busy server. Each recording opens its own for its thread.
  Mutex displayMu_;
  _XDisplay* display_ KYN_GUARDED_BY(displayMu_) = nullptr;
  _XDisplay* displayLocked() KYN_REQUIRES(displayMu_);

  Mutex mu_;
  std::shared_ptr<Recorder> current_ KYN_GUARDED_BY(mu_);
};

}  // namespace kyn::recording
