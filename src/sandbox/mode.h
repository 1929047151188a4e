#pragma once
// Canonical sandbox-mode names as the policy operations use them.

#include <string>
#include <string_view>

namespace kyn::sandbox {

using Mode = std::string;

inline constexpr std::string_view ModeReadOnly = "read-only";
inline constexpr std::string_view ModeWorkspaceWrite = "workspace-write";
inline constexpr std::string_view ModeDangerFullAccess = "danger-full-access";

// Trimmed, lower-cased, "_" read as "-"; unknown names give "workspace-write". Its
// table is narrower than the adapter's and accepts "full-access-mode".
Mode NormalizeMode(std::string_view mode);

}  // namespace kyn::sandbox
