#pragma once
// kyn-core's settings document and permission snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kyn::coreapi {

// Every member is left out when empty. Tri-state flags and the prompt time-out
// are unset when absent, which is not the same as false or zero.
struct Settings {
  std::string PlanPromptStyle;
  std::string PlanBubble;
  std::optional<bool> AutoContext;
  std::optional<bool> DesktopNotifications;
  std::optional<bool> GitCommitReminder;
  int64_t MaxInjectKB = 0;
  std::string WatchMode;
  int64_t WatchDebounceMS = 0;
  int64_t PollIntervalSec = 0;
  std::string Language;
  std::string Theme;
  std::optional<bool> Trusted;
  int64_t MaxTurnTokens = 0;
  int64_t MaxSessionTokens = 0;
  bool MidRiskConfirm = false;
  std::optional<int64_t> PromptTimeoutSecs;

  bool operator==(const Settings&) const = default;
};

struct PermissionSnapshot {
  std::string ExecutionMode;  // omit
  std::string AccessMode;     // omit
  std::string ApprovalMode;   // omit
  std::string SandboxMode;    // omit
  bool AllowAll = false;
  std::vector<std::string> AllowedCategories;  // omit
  bool HasPendingDiff = false;
  std::string PendingDiffPath;          // omit
  std::string LastAuthorization;        // omit
  std::string LastAuthorizationAt;      // omit
  std::string LastAuthorizationKind;    // omit
  std::string LastAuthorizationNote;    // omit
  std::string LastAuthorizationTarget;  // omit

  bool operator==(const PermissionSnapshot&) const = default;
};

void to_json(Json& j, const Settings& v);
void from_json(const Json& j, Settings& v);
void to_json(Json& j, const PermissionSnapshot& v);
void from_json(const Json& j, PermissionSnapshot& v);

}  // namespace kyn::coreapi
