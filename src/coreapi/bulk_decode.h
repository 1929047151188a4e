#pragma once
// The large kyn-core answers (a session's transcript, the state snapshot) decoded
// straight from the result bytes into records, in one pass of a parser made for
// speed. Same records, same leniency and same errors as Decode/DecodeList on a parsed
// tree (codec.h), which stays the way for every small answer.

#include <string>
#include <vector>

#include "base/error.h"
#include "coreapi/session_message.h"
#include "coreapi/state.h"

namespace kyn::coreapi {

// `json` is the raw result; empty means absent and decodes like null. Bytes that keep
// 64 bytes of spare capacity (as frames read from the link do) are parsed in place.
Result<std::vector<SessionMessage>> DecodeSessionMessages(const std::string& json);
Result<StateSnapshot> DecodeStateSnapshot(const std::string& json);

}  // namespace kyn::coreapi
