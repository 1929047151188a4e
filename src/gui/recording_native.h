#pragma once
// Starts the recording host over this program's native recorder.

#include <functional>
#include <string>

namespace kyn::gui {

// The stop function, empty when recording is not available (the reason is logged).
std::function<void()> StartRecording(const std::string& identity);

}  // namespace kyn::gui
