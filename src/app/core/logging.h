#pragma once
// The app's structured log: JSON lines into "<log folder>/app/kyn-app.log", rotated at
// 10 MB with 7 gzip backups kept for 30 days; a folder under the temporary folder when the
// configured one is unusable, and standard error when both fail.

#include <functional>
#include <string>

#include "base/error.h"
#include "base/log.h"

namespace kyn::app {

inline constexpr const char* kLogFileName = "kyn-app.log";

// KYN_LOG_LEVEL when not blank, else LOG_LEVEL; unknown or unset gives debug.
log::Level logLevel();
// Isolated state: "<state home>/.kyn/logs"; else "$XDG_STATE_HOME/KYN/logs" (~/.local/state).
std::string defaultSystemLogDir();
// The configured log folder (log_dir of the configuration file, or the default).
std::string defaultLogDir();
std::string DefaultLogDir();
// "<temporary folder>/KYN/logs/app"
std::string fallbackLogDir();

// Opens the rotating log in `dir` and installs it as the process-wide sink (closing the
// previous one). Returns the log file path.
Result<std::string> initLoggerIn(const std::string& dir);
// Primary "<log folder>/app", then the fallback folder. On total failure returns the primary
// folder's error and leaves the current sink (standard error at start-up) in place.
Result<std::string> initLogger();
// Start-up and settings-save entry.
Result<std::string> InitLogger();
// Called after every opening of the log, whatever its outcome: the configured log folder may
// have changed, and what is kept beside the log (the crash report) must follow it.
void SetLogFolderListener(std::function<void()> listener);

// Developer state mode: KYN_WORKSPACE_STATE decides when it parses as a boolean
// (or yes/on/no/off); otherwise on exactly when FRONTEND_DEVSERVER_URL is set.
bool UsesWorkspaceState();
// "<working folder>/.tmp/kyn-dev" (the home folder stands in when the working folder is unknown).
std::string DevStateDir();

}  // namespace kyn::app
