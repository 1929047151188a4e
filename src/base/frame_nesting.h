#pragma once
// How deep a value from kyn-core may nest, in both programs.

#include <cstddef>

namespace kyn {

// Deeper input is refused whole, so outside input does not choose how deep the code
// that walks a value recurses.
inline constexpr size_t kMaxFrameNesting = 128;

}  // namespace kyn
