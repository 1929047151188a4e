/*
 * Reduces loosely written mode names to a fixed few and deep-copies metadata; an unknown mode
 * falls back to a default instead of failing.
 */
#include "adapter/mapping_modes.h"

#include "coreapi/text.h"

namespace kyn::adapter::mapping_detail {

namespace {

// Lowers ASCII letters only, so the bytes of the Chinese names stay intact for the comparisons.
std::string lowerTrim(std::string_view s) {
  std::string out = coreapi::Trim(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Json cloneValue(const Json& v) {
  if (v.is_object()) return cloneMetadata(v);
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(cloneValue(e));
    return out;
  }
  return v;
}

}  // namespace

std::string executionMode(std::string_view mode) {
  std::string m = lowerTrim(mode);
  if (m == "plan" || m == "先出计划" || m == "计划优先") return "plan";
  return "auto";
}

// Underscores become hyphens before comparing: " Full_Access " turns into "full-access" and gives
// "danger-full-access".
std::string sandboxMode(std::string_view mode) {
  std::string m = lowerTrim(mode);
  for (auto& c : m)
    if (c == '_') c = '-';
  if (m == "ro" || m == "readonly" || m == "read-only") return "read-only";
  if (m == "full" || m == "danger" || m == "allow-all" || m == "fullaccess" || m == "full-access" ||
      m == "dangerfullaccess" || m == "danger-full-access" || m == "完全访问" || m == "完全访问权限")
    return "danger-full-access";
  return "workspace-write";
}

// Gives null for an empty object or any other type, and cloneValue applies the same to nested
// empty objects.
Json cloneMetadata(const Json& metadata) {
  if (!metadata.is_object() || metadata.empty()) return Json();
  Json out = Json::object();
  for (auto it = metadata.begin(); it != metadata.end(); ++it) out[it.key()] = cloneValue(it.value());
  return out;
}

}  // namespace kyn::adapter::mapping_detail
