#pragma once
// The crash file as the diagnostics see it. The program entry writes and acknowledges
// it; here it is only read, to show a pending report and to put it into the bundle.

#include <optional>
#include <string>

namespace kyn::app {

// "<log folder>/crashes/last_crash.json", the log folder read from the configuration.
std::string crashFilePath();

struct PendingCrash {
  std::string path;
  std::string panic;
};
// The report while it is not acknowledged; a missing or unreadable file counts as none.
std::optional<PendingCrash> loadPendingCrash();

}  // namespace kyn::app
