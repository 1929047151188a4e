#pragma once
// JSON for records: one type (member order kept as written) and small helpers for
// optional members and omit-when-empty output.

#include <cmath>
#include <concepts>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/time.h"

namespace kyn {

using Json = nlohmann::ordered_json;

Result<Json> ParseJson(std::string_view text);
// Compact form, as records go over the wire.
std::string DumpJson(const Json& j);
// `s` as a JSON string literal, written as DumpJson writes strings: bytes that are not
// UTF-8 become U+FFFD.
std::string JsonString(std::string_view s);
// True when arrays and objects in the text nest deeper than `depth` levels ("[[1]]" is
// two). Parsing is iterative, but copying and dumping a value recurse: a value read from
// a file that is to be copied or dumped is checked first.
bool JsonNestedDeeperThan(std::string_view text, size_t depth);
// Empties a tree from the leaves up, leaving an empty container or a scalar: nlohmann's
// destructor first moves every node of a tree into a stack on the heap that it grows as
// it goes (so that no depth overflows the call stack), an allocation and a move of each
// node even for a tree of a few. Records holding trees that many are made and dropped
// call it from their destructors; levels below 32 are still left to nlohmann's.
void ReleaseTree(Json& j);

namespace json {

template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, bool>)
    return !v;
  else if constexpr (std::is_arithmetic_v<T>)
    return v == T{};
  else if constexpr (std::is_same_v<T, Time>)
    return false;  // times are never "empty"
  else if constexpr (std::is_same_v<T, Json>)
    return v.is_null();
  else if constexpr (requires { v.has_value(); })
    return !v.has_value();
  else if constexpr (requires { v.empty(); })
    return v.empty();
  else
    return false;
}

// Sets `key` unless the value is empty (zero, false, "", empty container, nullopt).
template <class T>
void PutOmitEmpty(Json& j, const char* key, const T& v) {
  if (IsEmptyValue(v)) return;
  if constexpr (requires { v.has_value(); })
    j[key] = *v;
  else
    j[key] = v;
}

// Sets `key` unless the optional is unset (tri-state values keep false and 0).
template <class T>
void PutOptional(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

// `d` as the integer type T with its fraction cut off; nothing when that does not fit T
// (a plain cast of such a double is undefined).
template <std::integral T>
std::optional<T> Truncated(double d) {
  const double end = std::ldexp(1.0, std::numeric_limits<T>::digits);  // T's max + 1, exact
  const double t = std::trunc(d);
  if (!(t >= (std::is_signed_v<T> ? -end : 0.0) && t < end)) return std::nullopt;  // NaN fails too
  return static_cast<T>(t);
}

// A number read from outside as the integer type T, a fraction cut off; nothing for a
// number beyond T or a value that is no number.
template <std::integral T>
std::optional<T> Integer(const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (!std::in_range<T>(n)) return std::nullopt;
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (!std::in_range<T>(n)) return std::nullopt;
    return static_cast<T>(n);
  }
  if (v.is_number_float()) return Truncated<T>(v.get<double>());
  return std::nullopt;
}

// The same clamped into T, for counts and limits from outside where a number beyond T still
// means "as many as can be": it gives T's nearest end. NaN, infinities and a value that is
// no number give 0.
template <std::integral T>
T SaturatedInteger(const Json& v) {
  if (auto n = Integer<T>(v)) return *n;
  if (!v.is_number() || (v.is_number_float() && !std::isfinite(v.get<double>()))) return 0;
  const bool negative = v.is_number_float() ? v.get<double>() < 0 : !v.is_number_unsigned() && v.get<int64_t>() < 0;
  return negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// The same for decoders that refuse a record with an odd member: throws as get<T>() does
// for a value that is no number, and for a number beyond T.
template <std::integral T>
T IntegerOrThrow(const Json& v) {
  if (auto n = Integer<T>(v)) return *n;
  if (!v.is_number())
    throw Json::type_error::create(302, std::string("type must be number, but is ") + v.type_name(), &v);
  throw Json::out_of_range::create(406, "number out of range", &v);
}

// `v` as T into `out`; false, leaving `out`, when it is null or not a T.
template <class T>
bool GetValue(const Json& v, T& out) {
  if (v.is_null()) return false;
  if constexpr (std::integral<T> && !std::same_as<T, bool>) {
    auto n = Integer<T>(v);
    if (n) out = *n;
    return n.has_value();
  }
  try {
    out = v.template get<T>();
    return true;
  } catch (const std::exception&) {  // type errors and bad embedded values (times)
    return false;
  }
}
template <class T>
bool GetValue(const Json& v, std::optional<T>& out) {
  T value{};
  if (!GetValue(v, value)) return false;
  out = std::move(value);
  return true;
}

// Reads `key` into `out` when present and not null; a value of the wrong type is
// left out (out keeps its value) so that one odd member does not lose the record.
template <class T>
bool Get(const Json& j, const char* key, T& out) {
  if (!j.is_object()) return false;
  auto it = j.find(key);
  return it != j.end() && GetValue(*it, out);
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

// Every file that parses, dumps or copies a Json would otherwise compile its own copy of the
// library's parser, serializer and value code; they are compiled once, in json.cpp. The list
// names the library's internals as 3.11 has them: with another version each file compiles its own.
#if NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR == 11
#define KYN_JSON_INSTANCES(X)                                                                          \
  NLOHMANN_JSON_NAMESPACE_BEGIN                                                                        \
  X class basic_json<ordered_map>;                                                                     \
  namespace detail {                                                                                   \
  X class serializer<::kyn::Json>;                                                                     \
  X class json_sax_dom_parser<::kyn::Json>;                                                            \
  X class json_sax_dom_callback_parser<::kyn::Json>;                                                   \
  X class lexer<::kyn::Json, iterator_input_adapter<const char*>>;                                     \
  X class lexer<::kyn::Json, iterator_input_adapter<std::string::const_iterator>>;                     \
  X class parser<::kyn::Json, iterator_input_adapter<const char*>>;                                    \
  X class parser<::kyn::Json, iterator_input_adapter<std::string::const_iterator>>;                    \
  X bool parser<::kyn::Json, iterator_input_adapter<const char*>>::sax_parse_internal(                 \
      json_sax_dom_parser<::kyn::Json>*);                                                              \
  X bool parser<::kyn::Json, iterator_input_adapter<const char*>>::sax_parse_internal(                 \
      json_sax_dom_callback_parser<::kyn::Json>*);                                                     \
  X bool parser<::kyn::Json, iterator_input_adapter<std::string::const_iterator>>::sax_parse_internal( \
      json_sax_dom_parser<::kyn::Json>*);                                                              \
  X bool parser<::kyn::Json, iterator_input_adapter<std::string::const_iterator>>::sax_parse_internal( \
      json_sax_dom_callback_parser<::kyn::Json>*);                                                     \
  X type_error type_error::create(int, const std::string&, const ::kyn::Json*);                        \
  X type_error type_error::create(int, const std::string&, std::nullptr_t);                            \
  X out_of_range out_of_range::create(int, const std::string&, const ::kyn::Json*);                    \
  X out_of_range out_of_range::create(int, const std::string&, std::nullptr_t);                        \
  X invalid_iterator invalid_iterator::create(int, const std::string&, const ::kyn::Json*);            \
  X invalid_iterator invalid_iterator::create(int, const std::string&, std::nullptr_t);                \
  X parse_error parse_error::create(int, const position_t&, const std::string&, std::nullptr_t);       \
  X parse_error parse_error::create(int, const position_t&, const std::string&, const ::kyn::Json*);   \
  }                                                                                                    \
  NLOHMANN_JSON_NAMESPACE_END                                                                          \
  X class std::vector<::kyn::Json>;

KYN_JSON_INSTANCES(extern template)
#else
#define KYN_JSON_INSTANCES(X)
#endif
