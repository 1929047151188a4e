#pragma once
// The skins the program carries, in the store's own layout (<id>/<version>/...),
// copied into the store at start-up without ever overwriting what is there.

#include <string>
#include <string_view>
#include <vector>

namespace kyn::skins {

struct EmbeddedFile {
  std::string_view path;  // "kyn.nord/1.0.0/theme.json"
  std::string_view data;
};

const std::vector<EmbeddedFile>& builtinThemeFiles();
// The built-in ids, in name order.
std::vector<std::string> builtinThemeSkinIDs();
bool isBuiltinThemeSkin(std::string_view id);
// The highest version this build carries of a built-in skin; "" for any other id.
std::string builtinThemeSkinVersion(std::string_view id);

struct MaterializeResult {
  int files = 0;      // files written
  std::string error;  // set when the walk stopped
};
// Logs what it did; a file that cannot be written is skipped.
MaterializeResult materializeBuiltinThemeSkins(const std::string& root);

}  // namespace kyn::skins
