// Imported skin packages (zip archives): a package that parses is installed and read back
// from the store with the same manifest and tokens, and repacked parses the same; one
// that takes a built-in skin's id is refused and leaves nothing in the store.

#include "base/json.h"
#include "skins/builtin.h"
#include "skins/package.h"
#include "skins/store.h"
#include "skins/zip_writer.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::skins;

namespace {

std::string describe(const Manifest& m, const TokenMap& light, const std::optional<TokenMap>& dark) {
  Json j = {{"id", m.id}, {"version", m.version}, {"name", m.name}, {"light", light}};
  if (dark) j["dark"] = *dark;
  return j.dump();
}

}  // namespace

KYN_FUZZ_TARGET(skin_package) {
  auto parsed = parseThemeSkinPackage(fuzz::Bytes(data, size));
  if (!parsed) return 0;
  std::string want = describe(parsed->manifest, parsed->tokensLight, parsed->tokensDark);

  auto zip = buildThemeSkinZip(parsed->files);
  FUZZ_CHECK(zip.has_value(), "a parsed package cannot be packed again");
  auto repacked = parseThemeSkinPackage(*zip);
  FUZZ_CHECK(repacked.has_value(), "a repacked package is refused: " + (repacked ? "" : repacked.error().Message()));
  FUZZ_CHECK(repacked->files == parsed->files, "repacking changed the files");

  static fuzz::TempDir root;
  if (isBuiltinThemeSkin(parsed->manifest.id)) {
    FUZZ_CHECK(!installThemeSkin(root.path(), *parsed).has_value(), "a package took a built-in skin's id");
    FUZZ_CHECK(listThemeSkins(root.path()).empty(), "a refused package left a skin behind");
    root.Clear();
    return 0;
  }
  FUZZ_CHECK(installThemeSkin(root.path(), *parsed).has_value(), "a parsed package cannot be installed");
  auto stored = findThemeSkinRecord(root.path(), parsed->manifest.id);
  FUZZ_CHECK(stored.has_value(), "an installed skin does not read back: " + (stored ? "" : stored.error().Message()));
  FUZZ_CHECK(describe(stored->manifest, stored->tokensLight, stored->tokensDark) == want,
             "install -> read changed the skin");
  FUZZ_CHECK(loadAppliedThemeSkin(root.path(), parsed->manifest.id).has_value(), "an installed skin cannot be applied");
  root.Clear();
  return 0;
}
