#pragma once
// Keeps secret values of the environment out of texts that reach the store.

#include <string>
#include <string_view>
#include <vector>

namespace kyn::team {

// Replaces, in environment order, every value of at least 8 bytes whose variable
// name (ASCII upper-cased) holds TOKEN, KEY, SECRET or PASSWORD by "[REDACTED]".
std::string redact(std::string_view text);
// The same over an explicit "NAME=VALUE" list.
std::string redact(std::string_view text, const std::vector<std::string>& environ);

}  // namespace kyn::team
