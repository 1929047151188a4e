#pragma once
// Release versions: comparison and the names release assets carry.

#include <optional>
#include <string>
#include <string_view>

namespace kyn::update {

// Trimmed, one leading lower-case "v" removed.
std::string trimTagPrefix(std::string_view text);
// Three numeric fields then an optional pre-release after the first "-"; a release is
// newer than its own pre-releases, pre-release identifiers compare numerically when
// both are numbers.
bool isNewerVersion(std::string_view current, std::string_view latest);
// The file a release of `tag` is published under for that system, or none.
std::optional<std::string> desktopAssetName(std::string_view tag, std::string_view os, std::string_view arch);
// A name a catalogue offers may only name one file in our cache folder.
bool isSafeAssetName(std::string_view name, std::string_view requiredSuffix);

}  // namespace kyn::update
