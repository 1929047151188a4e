#pragma once
// The FFmpeg side of recording is a module of its own (kyn-recording-codec.so), loaded
// with the first recording or thumbnail: linked into kyn-gui, FFmpeg's libraries add some
// sixty shared objects to every start. Both sides are built together; the number below
// changes with any change to this table.

#include <memory>
#include <string>

#include "base/error.h"
#include "recording/recorder.h"

namespace kyn::recording {

inline constexpr int kCodecInterface = 1;

struct CodecModule {
  int interfaceVersion;
  Result<std::unique_ptr<Encoder>> (*openMP4)(const std::string& path, Size size, int bitRate);
  // The frame scaled to fit within the box, as PNG bytes; "" when it cannot be made.
  std::string (*png)(const FrameView& frame, int maxWidth, int maxHeight);
};

inline constexpr const char* kCodecEntry = "kyn_recording_codec";
using CodecEntryFn = const CodecModule* (*)();

}  // namespace kyn::recording
