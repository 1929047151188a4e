#pragma once
// The large kyn-core answers (a session's transcript, the state snapshot) decoded
// straight from the result bytes into records, in one pass of a parser made for
// speed. Same records, same leniency and same errors as Decode/DecodeList on a parsed
// tree (codec.h), which stays the way for every small answer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "coreapi/session_message.h"
#include "coreapi/state.h"

namespace simdjson::dom {
class element;
}

namespace kyn::coreapi {

// `json` is the raw result; empty means absent and decodes like null. Bytes that keep
// 64 bytes of spare capacity (as frames read from the link do) are parsed in place.
Result<std::vector<SessionMessage>> DecodeSessionMessages(const std::string& json);
Result<StateSnapshot> DecodeStateSnapshot(const std::string& json);
// The same, from the tree the frame's own parse built of the result.
Result<std::vector<SessionMessage>> DecodeSessionMessages(const simdjson::dom::element& result);
Result<StateSnapshot> DecodeStateSnapshot(const simdjson::dom::element& result);

// The tree nlohmann's parse of `json` gives (member order kept, the last duplicate
// winning, non-negative integers unsigned), built by the faster parser. nullopt when
// that parser refuses the text (not JSON, or a number beyond 64 bits): the caller's own
// parse then gives its verdict and its error.
std::optional<Json> FastParseTree(std::string_view json);
// That tree, of a value already parsed. An object is given room for `spareMembers` more,
// for a caller that adds some: adding to a full one moves every member.
Json TreeOf(const simdjson::dom::element& value, size_t spareMembers = 0);

}  // namespace kyn::coreapi
