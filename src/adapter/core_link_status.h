#pragma once
// How the link to kyn-core stands, as the page shows it beside the window's title.

#include <cstdint>
#include <string>
#include <vector>

namespace kyn::adapter {

inline constexpr const char* kCoreLinkConnected = "connected";
inline constexpr const char* kCoreLinkNotResponding = "not_responding";
inline constexpr const char* kCoreLinkFailed = "failed";

// Codes of the errors a call gets without reaching kyn-core.
inline constexpr const char* kCoreRelaunchPausedCode = "core.relaunch_paused";
inline constexpr const char* kCoreNotRespondingCode = "core.not_responding";

struct CoreLinkStatus {
  std::string State = kCoreLinkConnected;
  // Why no kyn-core serves calls; empty while connected.
  std::string Failure;
  // The last lines the failed kyn-core wrote to its log, oldest first.
  std::vector<std::string> LogTail;
  // How long before a call may start kyn-core again; 0 when the next call does.
  int64_t RetryInMs = 0;

  bool operator==(const CoreLinkStatus&) const = default;
};

}  // namespace kyn::adapter
