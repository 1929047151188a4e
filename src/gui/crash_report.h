#pragma once
// The one crash file, <log folder>/crashes/last_crash.json: written when kyn-gui
// dies of a fault, offered at the next start until the user acknowledges it.

#include <optional>
#include <string>

#include "app/core/buildinfo.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace kyn::gui {

struct CrashReport {
  Time Timestamp;
  std::string Panic;
  std::string Stack;
  app::BuildMetadata Build;
  bool Acknowledged = false;
  std::string Path;  // not stored: where the record was read from
};

// The file's JSON: every member, in declared order.
Json EncodeCrashReport(const CrashReport& r);
Result<CrashReport> DecodeCrashReport(const Json& j);

// Read from the configuration at each call.
std::string crashReportDir();
std::string crashReportPath();

Result<std::string> saveCrashReport(const CrashReport& record);
// No record and no error when the file does not exist.
Result<std::optional<CrashReport>> loadCrashReport();
// Only a record that is not acknowledged.
Result<std::optional<CrashReport>> LoadPendingCrashReport();
Status MarkCrashReportAcknowledged();

// Builds and saves the report of a fault described by `value`; `stack` is the
// failing thread's trace.
Result<std::string> WriteCrashReport(const std::string& value, const std::string& stack);

// Installs handlers for fatal signals and for uncaught exceptions. Everything a
// handler needs (path, build metadata) is prepared here, because a signal handler
// may only make async-signal-safe calls. Call again after the log folder changes.
void InstallCrashHandler();

}  // namespace kyn::gui
