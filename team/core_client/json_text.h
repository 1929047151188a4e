#pragma once
// JSON as kyn-team reads and writes it: members sorted by name, compact on the
// wire, and reader errors that end with the line and column.

#include <string_view>

#include "base/error.h"
#include "base/frame_nesting.h"
#include "base/json.h"

namespace kyn::team::core_client {

// Nesting deeper than this is refused, so that outside input cannot exhaust the
// stack of the code that later walks the value.
inline constexpr int kMaxJsonDepth = static_cast<int>(kMaxFrameNesting);

// One JSON text, surrounding white space allowed. Errors read
// "<reason> at line L column C".
Result<Json> ParseJsonText(std::string_view text);

// A copy with every object's members in byte order of their names.
Json Sorted(const Json& value);

// Compact text of the value, members sorted by name.
std::string CompactSorted(const Json& value);

}  // namespace kyn::team::core_client
