/*
 * Plain string work with no state and no toolkit calls, so the functions can be called in any
 * order. A scheme made by urlSchemeFor is what isAccountReturn expects as its second argument, and
 * that comparison is byte for byte.
 */
#include "gui/entry.h"

#include <algorithm>

namespace kyn::gui {

namespace {
std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}
}  // namespace

std::string resolveStartupWorkspace(const std::vector<std::string>& args) {
  constexpr std::string_view kFlag = "--workspace";
  for (size_t i = 1; i < args.size(); ++i) {
    std::string a = trim(args[i]);
    if (a.empty()) continue;
    // The first flag with a value ends the search, even when that value is blank: "--workspace", "
    // ", "--workspace=/x" gives "". A bare flag in last place has no value and matches neither
    // form.
    if (a == kFlag && i + 1 < args.size()) return trim(args[i + 1]);
    if (a.starts_with("--workspace=")) return trim(std::string_view(a).substr(kFlag.size() + 1));
  }
  return "";
}

std::string urlSchemeFor(std::string_view bundleID) {
  constexpr std::string_view kPrefix = "com.velmora.kyn-app";
  // The dot after the prefix stays in `rest`, so ".beta" becomes "-beta".
  std::string rest(bundleID.starts_with(kPrefix) ? bundleID.substr(kPrefix.size()) : bundleID);
  std::string scheme = "kynagent" + rest;
  std::replace(scheme.begin(), scheme.end(), '.', '-');
  return scheme;
}

bool isAccountReturn(std::string_view url, std::string_view scheme) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(0, colon) != scheme) return false;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  // Authority only: no path, query, fragment or user information may follow.
  return rest.substr(2) == "login-done";
}

std::string linuxApplicationID(std::string_view bundleID) {
  std::string id(bundleID);
  std::replace(id.begin(), id.end(), '.', '-');
  return id;
}

}  // namespace kyn::gui
