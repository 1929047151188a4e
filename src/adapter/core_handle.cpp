/*
 * Maps loose spellings of mode names onto fixed ones and copies message metadata with its empty
 * objects turned into null. Both mode functions clean the text with canonical and then compare
 * whole strings, so unknown or empty input falls to the default. The clone functions change only
 * their copy, while takeSessionMessageMetadata moves the tree out of its argument.
 */
#include "adapter/core_handle.h"
#include "base/text.h"

#include <algorithm>

namespace kyn::adapter {

namespace {

// Trimmed and lower-cased (ASCII only; the Chinese forms have no case), "_" as "-".
std::string canonical(std::string_view s, bool underscores) {
  size_t b = 0, e = s.size();
  while (b < e && IsAsciiSpace(s[b])) ++b;
  while (e > b && IsAsciiSpace(s[e - 1])) --e;
  std::string out(s.substr(b, e - b));
  for (auto& c : out) {
    c = AsciiLower(c);
    if (underscores && c == '_') c = '-';
  }
  return out;
}

bool oneOf(const std::string& v, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

}  // namespace

std::string normalizeExecutionMode(std::string_view mode) {
  std::string m = canonical(mode, false);
  return oneOf(m, {"plan", "先出计划", "计划优先"}) ? "plan" : "auto";
}

std::string normalizeSandboxMode(std::string_view mode) {
  // Underscores become dashes, so "Read_Only" matches "read-only" and the lists need no underscore
  // forms.
  std::string m = canonical(mode, true);
  if (oneOf(m, {"ro", "readonly", "read-only"})) return "read-only";
  if (oneOf(m, {"full", "danger", "allow-all", "fullaccess", "full-access", "dangerfullaccess", "danger-full-access",
                "完全访问", "完全访问权限"}))
    return "danger-full-access";
  return "workspace-write";
}

namespace {

// Empty objects become null, at every depth; lists stay lists.
void dropEmptyObjects(Json& value) {
  if (value.is_object()) {
    if (value.empty()) {
      value = nullptr;
      return;
    }
    // Only objects that arrive empty change: {"a":{"b":{}}} becomes {"a":{"b":null}}, and "a"
    // stays an object.
    for (auto& m : value.get_ref<Json::object_t&>()) dropEmptyObjects(m.second);
  } else if (value.is_array()) {
    for (auto& v : value.get_ref<Json::array_t&>()) dropEmptyObjects(v);
  }
}

}  // namespace

Json cloneSessionMessageMetadata(const Json& metadata) {
  return takeSessionMessageMetadata(Json(metadata));
}

Json cloneSessionMessageMetadataValue(const Json& value) {
  Json out = value;
  // Unlike the metadata version, a scalar or a list at the top is kept; an empty object still
  // gives null.
  dropEmptyObjects(out);
  return out;
}

Json takeSessionMessageMetadata(Json&& metadata) {
  if (!metadata.is_object() || metadata.empty()) return nullptr;
  Json out = std::move(metadata);
  dropEmptyObjects(out);
  return out;
}

}  // namespace kyn::adapter
