/*
 * Answers which skins and versions are compiled into the program, and copies their files into the
 * store folder. All of it is derived from the paths in builtinThemeFiles, whose first segment is
 * the id and second the version, so there is no separate list to keep in step.
 */
#include "skins/builtin.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "base/files.h"
#include "base/log.h"
#include "skins/package.h"
#include "skins/store.h"

namespace kyn::skins {

// The set folds the many files and versions of one skin into a single id and gives the name order.
// A first segment that is not a valid id is passed over.
std::vector<std::string> builtinThemeSkinIDs() {
  std::set<std::string> ids;
  for (const auto& f : builtinThemeFiles()) {
    std::string id(f.path.substr(0, f.path.find('/')));
    if (isThemeSkinID(id)) ids.insert(id);
  }
  return {ids.begin(), ids.end()};
}

bool isBuiltinThemeSkin(std::string_view id) {
  auto ids = builtinThemeSkinIDs();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string builtinThemeSkinVersion(std::string_view id) {
  std::string best;
  for (const auto& f : builtinThemeFiles()) {
    std::string_view path = f.path;
    auto slash = path.find('/');
    if (slash == std::string_view::npos || path.substr(0, slash) != id) continue;
    // For "kyn.mocha/1.1.0/theme.json" rest is "1.1.0/theme.json" and the version is "1.1.0".
    auto rest = path.substr(slash + 1);
    auto next = rest.find('/');
    if (next == std::string_view::npos) continue;
    std::string version(rest.substr(0, next));
    if (isStrictSemver(version) && (best.empty() || compareSemverNumeric(version, best) > 0)) best = version;
  }
  return best;
}

MaterializeResult materializeBuiltinThemeSkins(const std::string& root) {
  MaterializeResult out;
  std::set<std::string> dirs;
  for (const auto& f : builtinThemeFiles()) {
    std::string rel(f.path);
    // Folders first, as a walk meets them; one that cannot be made ends the walk.
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
      std::string dir = root + "/" + rel.substr(0, slash);
      // Each folder is handled once per run, however many files share it.
      if (!dirs.insert(dir).second || IsDir(dir)) continue;
      if (auto st = MakeDirs(dir, 0755); !st) {
        out.error = st.error().Message();
        break;
      }
    }
    // The break above leaves only the folder loop; this one ends the walk.
    if (!out.error.empty()) break;
    std::string target = root + "/" + rel;
    struct stat sb {};
    // lstat does not follow links, so even a dangling link counts as present and is left alone.
    // Any error except "does not exist" also skips the file.
    if (lstat(target.c_str(), &sb) == 0 || errno != ENOENT) continue;
    if (WriteFileAtomic(target, f.data, 0644)) ++out.files;
  }
  if (!out.error.empty()) {
    log::Warn("bridge.builtin_themes.materialize_failed", {{"error", out.error}});
  } else if (out.files > 0) {
    std::string skins;
    for (const auto& id : builtinThemeSkinIDs()) skins += (skins.empty() ? "" : ",") + id;
    log::Info("bridge.builtin_themes.materialized", {{"files", out.files}, {"skins", skins}});
  }
  return out;
}

}  // namespace kyn::skins
