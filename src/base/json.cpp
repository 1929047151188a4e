/*
 * Parses and dumps Json, turning a parse exception into a Result, and reads members with a
 * fallback. JsonNestedDeeperThan scans raw text before a value is built, while ReleaseTree takes a
 * built one apart. The last line compiles the library templates that json.h declares extern.
 */
#include "base/json.h"

namespace kyn {

Result<Json> ParseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string("invalid JSON: ") + e.what());
  }
}

std::string DumpJson(const Json& j) {
  // The library's default handler throws on bytes that are not UTF-8; `replace` lets the dump go
  // on.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonString(std::string_view s) {
  return DumpJson(Json(std::string(s)));
}

bool JsonNestedDeeperThan(std::string_view text, size_t depth) {
  size_t level = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Brackets inside a string do not count. A backslash skips the next character, so an escaped
    // quote does not end the string.
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '[' || c == '{') {
      if (++level > depth) return true;
    } else if ((c == ']' || c == '}') && level > 0) {
      // The text may be malformed: without the test, a stray "]" would wrap the unsigned level.
      --level;
    }
  }
  return false;
}

namespace {

// Levels below `depth` are left to nlohmann's destructor, so the recursion stays bounded.
void releaseTree(Json& j, int depth) {
  if (depth == 0) return;
  if (j.is_object()) {
    auto& members = j.get_ref<Json::object_t&>();
    // Children are emptied before clear() destroys them, leaving their destructors little to do.
    for (auto& m : members) releaseTree(m.second, depth - 1);
    members.clear();
  } else if (j.is_array()) {
    auto& items = j.get_ref<Json::array_t&>();
    for (auto& v : items) releaseTree(v, depth - 1);
    items.clear();
  }
}

}  // namespace

void ReleaseTree(Json& j) {
  releaseTree(j, 32);
}

namespace json {

std::string String(const Json& j, const char* key, std::string_view fallback) {
  std::string out(fallback);
  Get(j, key, out);
  return out;
}

int64_t Int(const Json& j, const char* key, int64_t fallback) {
  int64_t out = fallback;
  if (!j.is_object()) return out;
  auto it = j.find(key);
  if (it == j.end()) return out;
  return Integer<int64_t>(*it).value_or(out);
}

bool Bool(const Json& j, const char* key, bool fallback) {
  bool out = fallback;
  if (!j.is_object()) return out;
  auto it = j.find(key);
  if (it != j.end() && it->is_boolean()) out = it->get<bool>();
  return out;
}

}  // namespace json
}  // namespace kyn

KYN_JSON_INSTANCES(template)
