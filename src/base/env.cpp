/*
 * Reads and edits environment variables, both the process's own and "KEY=VALUE" lists meant for
 * children. Overrides made for this process alone go into the real environment, while the starting
 * value is kept aside under ownMu so that Environ can put it back into the list it builds.
 */
#include "base/env.h"
#include "base/mutex.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <map>
#include <mutex>

extern char** environ;

namespace kyn::env {

std::optional<std::string> Get(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string GetOr(const std::string& name, std::string_view fallback) {
  auto v = Get(name);
  return v ? *v : std::string(fallback);
}

namespace {

Mutex ownMu;
// name -> the value the process started with (nullopt: unset)
std::map<std::string, std::optional<std::string>>& startValues() KYN_REQUIRES(ownMu) {
  static std::map<std::string, std::optional<std::string>> values;
  return values;
}

}  // namespace

std::vector<std::string> Environ() {
  MutexLock lk(ownMu);
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  for (const auto& [name, value] : startValues()) {
    // The check for '=' keeps a longer name apart: "LANG" must not remove "LANGUAGE=de".
    std::erase_if(out, [&](const std::string& e) {
      return e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=';
    });
    // A variable that was unset at the start is left out altogether, not passed on as empty.
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

void SetForThisProcess(const std::string& name, const std::string& value) {
  MutexLock lk(ownMu);
  // try_emplace keeps the first entry, so a second call for the same name does not record our own
  // override as the starting value.
  startValues().try_emplace(name, Get(name));
  ::setenv(name.c_str(), value.c_str(), 1);
}

void Set(std::vector<std::string>& envList, std::string_view key, std::string_view value) {
  std::string entry = std::string(key) + "=" + std::string(value);
  for (auto& e : envList) {
    if (e.size() > key.size() && e.compare(0, key.size(), key) == 0 && e[key.size()] == '=') {
      e = entry;
      return;
    }
  }
  envList.push_back(std::move(entry));
}

std::optional<std::string> Lookup(const std::vector<std::string>& envList, std::string_view key) {
  for (const auto& e : envList)
    if (e.size() > key.size() && e.compare(0, key.size(), key) == 0 && e[key.size()] == '=')
      return e.substr(key.size() + 1);
  return std::nullopt;
}

std::string HomeDir() {
  // An empty HOME counts as unset.
  if (auto h = Get("HOME"); h && !h->empty()) return *h;
  struct passwd pw {};
  struct passwd* res = nullptr;
  char buf[4096];
  // A user without an entry gives 0 with res null, so both are checked. pw_dir points into buf and
  // is copied into the returned string.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) return res->pw_dir;
  return {};
}

std::string DataHomeDir() {
  std::string dir = GetOr("XDG_DATA_HOME");
  if (dir.empty() || dir[0] != '/') dir = HomeDir() + "/.local/share";
  return dir;
}

}  // namespace kyn::env
