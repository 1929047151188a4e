/*
 * Chooses which kyn-team to start, the explicit one or the one BinaryPath derives, and passes
 * either through the same lookup, so a path that can't be run fails here.
 */
#include "app/team_bridge/team_runtime.h"

#include "base/process.h"
#include "base/text.h"

namespace kyn::teamruntime {

namespace {

std::string dirOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  // "kyn-gui" gives ".", so BinaryPath still returns a text with a slash, which is not searched on
  // PATH.
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Result<std::string> lookCommand(const std::string& name) {
  std::string found = LookPath(name);
  if (found.empty()) return Fail(name + ": executable file not found");
  return found;
}

}  // namespace

std::string BinaryPath(const std::string& executable, const std::string& system) {
  std::string dir = dirOf(executable);
  if (system == "darwin") return dir + "/../Helpers/kyn-team";
  return dir + "/kyn-team" + (system == "windows" ? ".exe" : "");
}

Result<std::string> Resolve(const std::string& executable, const std::string& explicitPath, const std::string& system) {
  std::string chosen = Trim(explicitPath);
  if (chosen.empty()) chosen = BinaryPath(executable, system);
  return lookCommand(chosen);
}

}  // namespace kyn::teamruntime
