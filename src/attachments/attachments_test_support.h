#pragma once

#include <string>

namespace kyn::attachments {

// The first bytes of a PNG file: enough for every sniffer to call it one.
inline const std::string kPNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

}  // namespace kyn::attachments
