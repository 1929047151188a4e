#pragma once
// H.264 (libx264 through libavcodec) into an MP4 file (libavformat), fed BGRA frames that
// swscale turns into YUV420P at the output size. Encoding and writing run on the encoder's
// own thread so the timer thread only converts and hands over.

#include <memory>
#include <string>

#include "base/error.h"
#include "recording/recorder.h"

namespace kyn::recording {

// Opens `path` for writing. Errors: "recording.save_failed" (the file cannot be created or its
// header written), "recording.encoder_unavailable" (no H.264 encoder could be opened).
Result<std::unique_ptr<Encoder>> OpenMP4Encoder(const std::string& path, Size size, int bitRate = 6'000'000);

// A BGRA picture scaled to fit within `maxWidth` x `maxHeight` (aspect kept) as a PNG
// "data:image/png;base64," URL; "" when it cannot be made.
std::string PNGThumbnail(const FrameView& frame, int maxWidth, int maxHeight);

}  // namespace kyn::recording
