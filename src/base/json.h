#pragma once
// JSON for records: one type (member order kept as written) and small helpers for
// optional members and omit-when-empty output.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace kyn {

using Json = nlohmann::ordered_json;

Result<Json> ParseJson(std::string_view text);
// Compact form, as records go over the wire.
std::string DumpJson(const Json& j);

namespace json {

template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<T>) return v == T{};
  else if constexpr (std::is_same_v<T, Time>) return false;  // times are never "empty"
  else if constexpr (std::is_same_v<T, Json>) return v.is_null();
  else if constexpr (requires { v.has_value(); }) return !v.has_value();
  else if constexpr (requires { v.empty(); }) return v.empty();
  else return false;
}

// Sets `key` unless the value is empty (zero, false, "", empty container, nullopt).
template <class T>
void PutOmitEmpty(Json& j, const char* key, const T& v) {
  if (IsEmptyValue(v)) return;
  if constexpr (requires { v.has_value(); }) j[key] = *v;
  else j[key] = v;
}

// Sets `key` unless the optional is unset (tri-state values keep false and 0).
template <class T>
void PutOptional(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

// Reads `key` into `out` when present and not null; a value of the wrong type is
// left out (out keeps its value) so that one odd member does not lose the record.
template <class T>
bool Get(const Json& j, const char* key, T& out) {
  if (!j.is_object()) return false;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return false;
  try {
    out = it->template get<T>();
    return true;
  } catch (const std::exception&) {  // type errors and bad embedded values (times)
    return false;
  }
}
template <class T>
bool Get(const Json& j, const char* key, std::optional<T>& out) {
  T v{};
  if (!Get(j, key, v)) return false;
  out = std::move(v);
  return true;
}

// Convenience readers with a fallback.
std::string String(const Json& j, const char* key, std::string_view fallback = {});
int64_t Int(const Json& j, const char* key, int64_t fallback = 0);
bool Bool(const Json& j, const char* key, bool fallback = false);

}  // namespace json
}  // namespace kyn

// Times as RFC 3339 strings with nanoseconds; the zero time as "0001-01-01T00:00:00Z".
namespace nlohmann {
template <>
struct adl_serializer<kyn::Time> {
  static void to_json(ordered_json& j, const kyn::Time& t) { j = kyn::FormatRFC3339Nano(t); }
  static void to_json(json& j, const kyn::Time& t) { j = kyn::FormatRFC3339Nano(t); }
  template <class J>
  static void from_json(const J& j, kyn::Time& t) {
    auto r = kyn::ParseRFC3339(j.template get<std::string>());
    if (!r) throw std::invalid_argument(r.error().Message());
    t = *r;
  }
};
}  // namespace nlohmann
