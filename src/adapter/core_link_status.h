#pragma once
// How the link to kyn-core stands, as the page shows it beside the window's title.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace kyn::adapter {

inline constexpr const char* kCoreLinkConnected = "connected";
inline constexpr const char* kCoreLinkNotResponding = "not_responding";
inline constexpr const char* kCoreLinkFailed = "failed";

// Why kyn-core failed, in words the page can put in the user's language; the failure
// text itself is for the log. Blank: no reason the page words (it says only that kyn-core
// failed).
inline constexpr const char* kCoreFailureNotFound = "not_found";
inline constexpr const char* kCoreFailureTimedOut = "timed_out";
inline constexpr const char* kCoreFailureExited = "exited";

// The reason of an error met while finding or starting kyn-core.
std::string CoreFailureReason(const Error& err);

// Codes of the errors a call gets without reaching kyn-core.
inline constexpr const char* kCoreRelaunchPausedCode = "core.relaunch_paused";
inline constexpr const char* kCoreNotRespondingCode = "core.not_responding";
inline constexpr const char* kCoreResolveFailedCode = "core.resolve_failed";

struct CoreLinkStatus {
  std::string State = kCoreLinkConnected;
  // Why no kyn-core serves calls; empty while connected.
  std::string Failure;
  // The last lines the failed kyn-core wrote to its log, oldest first.
  std::vector<std::string> LogTail;
  // How long before a call may start kyn-core again; 0 when the next call does.
  int64_t RetryInMs = 0;
  // Why it failed: one of kCoreFailure*, or blank.
  std::string Reason;

  bool operator==(const CoreLinkStatus&) const = default;
};

}  // namespace kyn::adapter
