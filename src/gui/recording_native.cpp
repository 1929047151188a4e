/*
 * Connects the recording host to the native recorder's C functions by wrapping them in callables
 * that return C++ strings. StartRecording() sets the application identity first, then starts the
 * host with those wrappers.
 */
#include "gui/recording_native.h"

#include <cstdlib>

#include "app/recording/recording_host.h"
#include "app/recording/recording_service.h"
#include "base/log.h"
#include "recording/native_protocol.h"

namespace kyn::gui {

namespace {

// Takes ownership: the text is copied, then released with free(), so the pointer must come from
// malloc and not be used again. Null gives an empty string.
std::string take(char* text) {
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

app::recording::NativeFunctions nativeRecorder() {
  app::recording::NativeFunctions n;
  n.call = [](const std::string& request) { return take(KYNRecordingCall(request.c_str())); };
  n.trash = [](const std::string& path) {
    char* error = nullptr;
    char* moved = KYNRecordingTrashFile(path.c_str(), &error);
    std::optional<std::string> movedText, errorText;
    // Testing for null here keeps "no value" apart from an empty text, which take() alone would
    // merge.
    if (moved) movedText = take(moved);
    if (error) errorText = take(error);
    return std::make_pair(movedText, errorText);
  };
  return n;
}

}  // namespace

std::function<void()> StartRecording(const std::string& identity) {
  recording::SetApplicationIdentity(identity);
  auto stop = app::recording::StartRecordingHost(identity, nativeRecorder());
  if (!stop) {
    log::Warn("recording.host.unavailable", {{"error", stop.error().Message()}});
    return {};
  }
  return *stop;
}

}  // namespace kyn::gui
