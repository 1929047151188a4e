// The parts of a skin read on their own: theme.json, a token file and a colour value.
// A token file that reads holds only colours that validate; a manifest that reads names
// only paths inside the package.

#include "skins/package.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::skins;

namespace {

bool leaves(std::string_view path) {
  if (path.front() == '/' || path.front() == '\\') return true;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

KYN_FUZZ_TARGET(skin_values) {
  std::string_view input = fuzz::Bytes(data, size);
  (void)validateThemeSkinColorLiteral(input);
  (void)isStrictSemver(input);
  (void)isThemeSkinID(input);
  (void)safeThemeSkinEntryName(input);

  if (auto tokens = parseThemeSkinTokens(input, "light")) {
    for (const auto& [name, value] : *tokens)
      FUZZ_CHECK(validateThemeSkinColorLiteral(value), "a token holds a value that is no colour: " + value);
  }
  if (auto m = parseThemeSkinManifest(input)) {
    std::vector<std::string> paths = themeSkinWallpaperPaths(*m);
    paths.push_back(m->appearance.light);
    paths.push_back(m->appearance.dark);
    paths.push_back(m->preview);
    for (const auto& p : paths) {
      if (p.empty()) continue;
      FUZZ_CHECK(!leaves(p), "a manifest names a path outside: " + p);
    }
  }
  return 0;
}
