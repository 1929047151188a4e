#pragma once
// Encoding rules shared by the kyn-core wire records, and typed decoding of a result.
//
// Decoding is lenient the way kyn-core's clients expect: members are matched by
// name, unknown members are ignored, and a member that is missing or of an odd
// type leaves its field at the zero value. Only a result that is not an object at
// all is an error.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace kyn::coreapi {

namespace wire {

// Times are always written, the zero time as the first instant of year 1.
void PutTime(Json& j, const char* key, const Time& t);
// A bad or missing time leaves `out` unchanged.
bool GetTime(const Json& j, const char* key, Time& out);

// Only an object is taken; anything else leaves `out` unchanged.
bool GetObject(const Json& j, const char* key, Json& out);

// Nested record read only when the member is an object.
template <class T>
bool GetRecord(const Json& j, const char* key, std::optional<T>& out) {
  if (!j.is_object()) return false;
  auto it = j.find(key);
  if (it == j.end() || !it->is_object()) return false;
  T v{};
  from_json(*it, v);
  out = std::move(v);
  return true;
}

}  // namespace wire

// Decodes a result into a record; null gives the zero record.
template <class T>
Result<T> Decode(const Json& j) {
  T out{};
  if (j.is_null()) return out;
  if (!j.is_object()) return Fail("decode result: expected a JSON object, got " + std::string(j.type_name()));
  from_json(j, out);
  return out;
}

// Decodes a list result; null gives an empty list.
template <class T>
Result<std::vector<T>> DecodeList(const Json& j) {
  std::vector<T> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return Fail("decode result: expected a JSON array, got " + std::string(j.type_name()));
  out.reserve(j.size());
  for (const auto& e : j) {
    if (!e.is_object() && !e.is_null())
      return Fail("decode result: expected a JSON object in the list, got " + std::string(e.type_name()));
    T r{};
    from_json(e, r);
    out.push_back(std::move(r));
  }
  return out;
}

template <class T>
Json Encode(const T& v) {
  Json j;
  to_json(j, v);
  return j;
}

}  // namespace kyn::coreapi
