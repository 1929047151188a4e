#pragma once
// Standard base64 (RFC 4648: "+" and "/"), read the way Go's decoder reads it: line breaks
// are skipped anywhere, and an error names the input byte where the text went wrong.

#include <string>
#include <string_view>

#include "base/error.h"

namespace kyn {

struct Base64Mode {
  bool padded = true;   // "=" fill completes the last quantum; false: no fill may appear
  bool strict = false;  // bits left over after the last byte must be zero
};

// With "=" fill, without line breaks.
std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text, Base64Mode mode = {});

}  // namespace kyn
