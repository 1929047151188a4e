#pragma once
// The request dispatcher behind KYNRecordingCall, free of any display or codec so that its
// order of checks can be tested against a scripted platform.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace kyn::recording {

// One capture source as listed; `handle` is the platform's own reference (a RandR output or
// an X window), kept so a start records exactly the source that was matched.
struct Source {
  std::string id;
  std::string kind;  // "screen" or "window"
  std::string name;
  unsigned long handle = 0;
};

// The "start" request past its source lookup. Recordings run at a fixed 30 frames a second.
struct StartRequest {
  std::string path;
  bool cursor = false;
  double maxWidth = 1920;
  double maxHeight = 1080;
};

// What the dispatcher needs from the desktop. Errors carry the reply's code as their text.
class Platform {
 public:
  virtual ~Platform() = default;
  // False when there is no display to capture from.
  virtual bool Available() = 0;
  virtual bool PermissionGranted() = 0;
  virtual Status Validate(std::string_view sourceID) = 0;
  virtual Result<std::vector<Source>> Enumerate() = 0;
  // A "data:image/png;base64," URL fitting 320x200, or "" when none could be taken.
  virtual std::string Thumbnail(const Source& source) = 0;
  virtual Status Start(const Source& source, const StartRequest& request) = 0;
  // The current recorder's status object; none before the first successful start.
  virtual std::optional<Json> RecorderStatus() = 0;
  virtual std::optional<Json> StopRecorder() = 0;
};

// Answers one request text; never throws. `identity` is the running application's identity
// (empty when unknown).
std::string Dispatch(std::string_view request, std::string_view identity, Platform& platform);

// "Display %u · W × H" and "App — Title".
std::string DisplayName(unsigned id, long width, long height);
std::string WindowName(std::string_view app, std::string_view title);

}  // namespace kyn::recording

namespace kyn::recording {
// "data:image/png;base64," followed by the bytes in Base64 without line breaks.
std::string PNGDataURL(std::string_view png);
}  // namespace kyn::recording
