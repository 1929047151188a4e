#pragma once
// Standard Base64 with padding, decoded strictly: no line breaks, no non-zero trailing bits.

#include <optional>
#include <string>
#include <string_view>

namespace kyn::desktophost {

std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64DecodeStrict(std::string_view text);

}  // namespace kyn::desktophost
