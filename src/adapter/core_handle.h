#pragma once
// The canonical names of execution and sandbox modes, and the copy of a session
// message's metadata.

#include <string>
#include <string_view>

#include "base/json.h"

namespace kyn::adapter {

// "plan" for "plan", "先出计划" and "计划优先" (any case, trimmed); "auto" otherwise.
std::string normalizeExecutionMode(std::string_view mode);
// One of "read-only", "workspace-write", "danger-full-access"; unknown gives "workspace-write".
std::string normalizeSandboxMode(std::string_view mode);

// Deep copy of a session message's metadata object; null for an absent (null, not an
// object) or empty object. Nested empty objects become null, empty lists stay lists.
Json cloneSessionMessageMetadata(const Json& metadata);
Json cloneSessionMessageMetadataValue(const Json& value);
// What the copy gives, made of `metadata` itself: a record being dropped gives its tree.
Json takeSessionMessageMetadata(Json&& metadata);

}  // namespace kyn::adapter
