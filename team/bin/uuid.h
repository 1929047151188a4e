#pragma once
// Team session ids: random version-4 UUIDs.

#include <string>
#include <string_view>

namespace kyn::team {

// A fresh random UUID (version 4), hyphenated, lower case.
std::string NewUuidV4();
// True when the text reads as a UUID: hyphenated, plain hexadecimal, braced or
// "urn:uuid:" form, in any letter case.
bool IsUuid(std::string_view text);

}  // namespace kyn::team
