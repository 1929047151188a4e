#pragma once
// Mode names and metadata copies as the record mapping needs them.
// TODO(core handle): these forward to the core-handle normalisers once those exist;
// until then the mapping keeps its own copies here.

#include <string>
#include <string_view>

#include "base/json.h"

namespace kyn::adapter::mapping_detail {

// "plan" or "auto".
std::string executionMode(std::string_view mode);
// "read-only", "workspace-write" or "danger-full-access".
std::string sandboxMode(std::string_view mode);
// Deep copy in which empty objects become null; null for an absent or empty object.
Json cloneMetadata(const Json& metadata);

}  // namespace kyn::adapter::mapping_detail
