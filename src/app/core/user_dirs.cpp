/*
 * Works out the per-user base folders: an XDG variable wins when it holds an absolute path,
 * otherwise the matching fallback is joined to the home folder.
 */
#include "app/core/user_dirs.h"

#include "app/core/path_text.h"
#include "base/env.h"

namespace kyn::app {

namespace {
Result<std::string> xdgDir(const char* var, std::string_view fallbackUnderHome) {
  std::string v = env::GetOr(var);
  if (isAbsPath(v)) return cleanPath(v);
  // Home is looked up only after the variable proved unusable, so a missing $HOME is no error
  // while, say, XDG_CACHE_HOME is absolute.
  auto home = userHomeDir();
  if (!home) return Fail(home.error().Wrap(std::string("neither $") + var + " nor the home folder is available"));
  return joinPath(*home, fallbackUnderHome);
}
}  // namespace

Result<std::string> userHomeDir() {
  std::string home = env::HomeDir();
  if (trimSpace(home).empty()) return Fail("$HOME is not defined");
  return home;
}

Result<std::string> userConfigDir() {
  return xdgDir("XDG_CONFIG_HOME", ".config");
}
Result<std::string> userCacheDir() {
  return xdgDir("XDG_CACHE_HOME", ".cache");
}
Result<std::string> userStateDir() {
  return xdgDir("XDG_STATE_HOME", ".local/state");
}

std::string tempDir() {
  std::string t = env::GetOr("TMPDIR");
  return t.empty() ? std::string("/tmp") : t;
}

}  // namespace kyn::app
