#pragma once
// A member of a frame as the frame's one validating parse left it: decoders of large
// results and of events read it here instead of parsing the member's bytes again.

#include <simdjson.h>

namespace kyn::jsonrpc {

// Its owner keeps the frame's document alive (a RawMessage's shared pointer to it).
class ParsedJSON {
 public:
  ParsedJSON() = default;
  explicit ParsedJSON(simdjson::dom::element value) : value_(value) {}
  // May be read from any thread.
  simdjson::dom::element Value() const { return value_; }

 private:
  simdjson::dom::element value_;
};

}  // namespace kyn::jsonrpc
