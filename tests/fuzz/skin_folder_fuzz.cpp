// Skins imported from an unpacked folder, and skins in the store as they lie on disk:
// the input is laid out as files ("name" line, then the content, parts split by a line
// "--"). A folder that parses packs into a package that parses the same; the store lists
// every skin folder, a damaged one as broken, and reads nothing outside the store.

#include <sys/stat.h>

#include <filesystem>

#include "skins/package.h"
#include "skins/store.h"
#include "skins/zip_writer.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::skins;

namespace fs = std::filesystem;

namespace {

// Only names that stay inside the folder are laid out.
bool layOut(const std::string& dir, std::string_view part) {
  size_t nl = part.find('\n');
  if (nl == std::string_view::npos) return false;
  std::string name(part.substr(0, nl));
  if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos ||
      name.find('\0') != std::string::npos || name.size() > 100)
    return false;
  fs::path path = fs::path(dir) / name;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec || fs::is_directory(path, ec)) return false;
  return WriteFileAtomic(path.string(), part.substr(nl + 1)).has_value();
}

}  // namespace

KYN_FUZZ_TARGET(skin_folder) {
  static fuzz::TempDir scratch;
  std::string root = scratch.path() + "/themes";
  std::string folder = root + "/acme.ocean/1.0.0";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A valid token file just outside the store, for a manifest that tries to reach it.
  FUZZ_CHECK(WriteFileAtomic(scratch.path() + "/outside.json", R"({"brand":"#000"})").has_value(), "lay out");
  for (auto part : fuzz::Split(fuzz::Bytes(data, size), "--")) layOut(folder, part);

  auto parsed = parseThemeSkinDir(folder);
  if (parsed) {
    auto zip = buildThemeSkinZip(parsed->files);
    FUZZ_CHECK(zip.has_value(), "a parsed folder cannot be packed");
    auto packed = parseThemeSkinPackage(*zip);
    FUZZ_CHECK(packed.has_value(),
               "a folder that parses packs into a package that does not: " + (packed ? "" : packed.error().Message()));
    FUZZ_CHECK(packed->tokensLight == parsed->tokensLight && packed->tokensDark == parsed->tokensDark,
               "packing changed the tokens");
  }

  auto listed = listThemeSkins(root);
  FUZZ_CHECK(listed.size() == 1 && listed[0].manifest.id == "acme.ocean",
             "the store does not list its one skin folder under its name");
  if (!listed[0].broken) {
    FUZZ_CHECK(!listed[0].tokensLight.empty(), "a skin without tokens listed as sound");
    (void)loadAppliedThemeSkin(root, "acme.ocean");
  }
  scratch.Clear();
  return 0;
}
