/*
 * Reads the settings shared with kyn-core and writes back only the keys the desktop app owns.
 * Reading goes from path lookup through a size-limited read and a tolerant decoder to a view that
 * adds environment values and resolved folders; failures along the way end in empty values or
 * defaults. Writing is strict instead: an unknown key or an unreadable document stops it before
 * the file is touched. Nothing read from the file is cached between calls.
 */
#include "app/core/config.h"

#include <algorithm>
#include <filesystem>

#include "app/core/channel.h"
#include "app/core/json_document.h"
#include "app/core/logging.h"
#include "app/core/path_text.h"
#include "app/core/user_dirs.h"
#include "base/env.h"
#include "base/files.h"

namespace kyn::app {

namespace {

std::string stringMember(const Json& j, const char* key) {
  std::string out;
  json::Get(j, key, out);
  return out;
}

// Lists keep their length when an element has the wrong type; that element stays empty.
std::vector<std::string> stringList(const Json& j, const char* key) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it) out.push_back(v.is_string() ? v.get<std::string>() : std::string());
  return out;
}

// Gives "." for a bare file name and "/" for a file directly under the root, so the result is
// never empty and can go straight to MakeDirs.
std::string parentDir(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string configPath() {
  std::string fromEnv = trimSpace(env::GetOr("KYN_CONFIG_PATH"));
  if (!fromEnv.empty()) return fromEnv;
  auto home = channelStateHomeDir();
  // An error from the state home is not reported here. Beta with a relative data folder, for
  // example, ends up with ".kyn.json" in the working folder.
  if (!home || trimSpace(*home).empty()) return ".kyn.json";
  return joinPath(*home, ".kyn.json");
}

std::string resolveGlobalConfigPath(std::string_view path) {
  std::string p = trimSpace(path);
  return p.empty() ? configPath() : p;
}

std::string defaultWorkspacePathFromEnvironment() {
  std::string home;
  if (auto stateHome = channelStateHomeDir(); stateHome) home = trimSpace(*stateHome);
  if (home.empty()) home = trimSpace(env::GetOr("HOME"));
  if (home.empty()) home = trimSpace(env::GetOr("USERPROFILE"));
  if (home.empty()) return ".kyn/workspace";
  return (std::filesystem::path(home) / ".kyn" / "workspace").string();
}

std::string ResolveNoProjectWorkspace(std::string_view configured) {
  // Only trimmed and cleaned; the variable and "~" expansion of resolveDirectoryPath is not
  // applied.
  std::string c = trimSpace(configured);
  if (!c.empty()) return cleanPath(c);
  return defaultWorkspacePathFromEnvironment();
}

std::string LoadNoProjectWorkspaceConfigured(const std::string& configPathArg) {
  auto doc = loadJSONDocument(resolveGlobalConfigPath(configPathArg));
  if (!doc) return "";
  return loadJSONString(*doc, "no_project_workspace", "");
}

// After the exact words, only the first two letters count, in either case: "EN-us" gives "en" and
// "zh-Hans" gives "zh". The fallback is returned as passed, without normalizing it.
std::string normalizeGUILanguageValue(std::string_view value, const std::string& fallback) {
  std::string v = toLowerASCII(trimSpace(value));
  if (v == "auto" || v == "system") return "auto";
  if (v.starts_with("en")) return "en";
  if (v.starts_with("zh")) return "zh";
  return fallback;
}

coreConfig decodeCoreConfig(std::string_view text) {
  coreConfig c;
  auto parsed = ParseJson(text);
  if (!parsed || !parsed->is_object()) return c;
  const Json& j = *parsed;
  (void)decodeStoragePaths(j, c.StoragePaths);  // a bad member only loses itself
  if (auto it = j.find("models"); it != j.end() && it->is_array()) {
    for (const auto& m : *it) {
      // Built before the type test so that an element that is not an object still takes a place.
      // In [{...}, 7, {...}] the third model keeps index 2.
      coreModelConfig mc;
      if (m.is_object()) {
        mc.Name = stringMember(m, "name");
        mc.APIBase = stringMember(m, "api_base");
        mc.APIKey = stringMember(m, "api_key");
        mc.Model = stringMember(m, "model");
      }
      c.Models.push_back(std::move(mc));
    }
  }
  // Texts are kept as written; loadCoreConfig trims the language and resolves the log folder.
  c.ActiveModel = stringMember(j, "active_model");
  c.Language = stringMember(j, "language");
  c.LogDir = stringMember(j, "log_dir");
  c.TrustedWorkspaces = stringList(j, "trusted_workspaces");
  return c;
}

coreConfig readCoreConfig(const std::string& path) {
  auto text = ReadFile(path, kSettingsDocumentLimit);
  // A failed read looks the same to callers as an empty or invalid document.
  if (!text) return {};
  return decodeCoreConfig(*text);
}

coreConfigView loadCoreConfig() {
  coreConfigView v;
  v.ConfigPath = configPath();
  coreConfig c = readCoreConfig(v.ConfigPath);
  v.StoragePaths = c.StoragePaths;
  // Base address, key and model come from the environment alone; the models decoded from the file
  // are not consulted for this view.
  v.APIBase = trimSpace(env::GetOr("KYN_API_BASE"));
  v.APIKeyMasked = maskKey(env::GetOr("KYN_API_KEY"));
  v.Model = trimSpace(env::GetOr("KYN_MODEL"));
  v.Language = trimSpace(c.Language);
  if (v.Language.empty()) v.Language = "zh";
  v.LogDir = resolveLogDir(c.LogDir);
  v.TrustedWorkspaces = c.TrustedWorkspaces;
  return v;
}

std::string configuredLogDir() {
  return loadCoreConfig().LogDir;
}

std::string resolveDirectoryPath(std::string_view value) {
  // Variables are expanded before "~" is examined, so a variable whose value starts with "~/" also
  // leads to the home folder.
  std::string p = trimSpace(expandEnv(value));
  if (!p.empty() && p[0] == '~') {
    auto home = userHomeDir();
    if (home && !trimSpace(*home).empty()) {
      // Only "~" alone or followed by a slash or backslash means home. "~other/x" stays an
      // ordinary relative name and lands under the working folder.
      if (p.size() == 1)
        p = *home;
      else if (p[1] == '/' || p[1] == '\\')
        p = joinPath(*home, p.substr(2));
    }
  }
  if (!isAbsPath(p)) {
    if (auto abs = absPath(p)) p = *abs;
  }
  return cleanPath(p);
}

std::string resolveLogDir(std::string_view value) {
  std::string p = trimSpace(expandEnv(value));
  // Blank has to be caught here, because resolveDirectoryPath would turn an empty text into the
  // working folder.
  if (p.empty()) return defaultSystemLogDir();
  return resolveDirectoryPath(p);
}

std::string maskKey(std::string_view key) {
  std::string k = trimSpace(key);
  if (k.empty()) return {};
  // Up to four bytes, showing the tail would reveal the whole key. The number of stars is fixed,
  // so it does not tell the length.
  if (k.size() <= 4) return "****";
  return "****" + k.substr(k.size() - 4);
}

const std::vector<std::string>& appConfigKeys() {
  static const std::vector<std::string> keys = {
      "gui_storage_paths", "gui_theme_skin",       "gui_language",     "log_dir", "no_project_workspace",
      "default_open_app",  "update_proxy_enabled", "update_proxy_url", "persona",
  };
  return keys;
}

Status writeAppConfigKeys(const std::string& path, const Json& changes) {
  if (!changes.is_object()) return Fail("config changes must be a JSON object");
  const auto& own = appConfigKeys();
  // All keys are checked before the file is loaded, so one foreign key rejects the whole change
  // and no part of it is applied.
  for (auto it = changes.begin(); it != changes.end(); ++it)
    if (std::find(own.begin(), own.end(), it.key()) == own.end())
      return Fail("not a desktop configuration key: " + it.key());

  auto loaded = loadJSONDocument(path);
  if (!loaded) return Fail(loaded.error().Wrap("config file " + path + " left unchanged"));
  JSONDocument doc = std::move(*loaded);
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    if (it.value().is_null())
      doc.erase(it.key());
    else
      setJSONValue(doc, it.key(), it.value());
  }
  // A first write may come before the folder exists. The modes are for new entries: an existing
  // file keeps its own.
  KYN_TRY(MakeDirs(parentDir(path), 0700));
  return writeJSONDocument(path, doc, 0600);
}

}  // namespace kyn::app
