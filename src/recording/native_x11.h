#pragma once
// The recording platform on X11: displays are RandR outputs, windows are the managed
// top-level windows that carry a process id.

#include <memory>
#include <mutex>

#include "recording/protocol.h"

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
  std::mutex mu_;
  std::shared_ptr<Recorder> current_;
};

}  // namespace kyn::recording
