/*
 * Writes time members and reads time and object members of a JSON object. Each getter checks the
 * container, the key, the type and, for times, the parse before it assigns, so false means `out`
 * was not touched.
 */
#include "coreapi/codec.h"

namespace kyn::coreapi::wire {

void PutTime(Json& j, const char* key, const Time& t) {
  j[key] = FormatRFC3339Nano(t);
}

bool GetTime(const Json& j, const char* key, Time& out) {
  if (!j.is_object()) return false;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return false;
  auto t = ParseRFC3339(it->get_ref<const std::string&>());
  if (!t) return false;
  out = *t;
  return true;
}

bool GetObject(const Json& j, const char* key, Json& out) {
  if (!j.is_object()) return false;
  auto it = j.find(key);
  if (it == j.end() || !it->is_object()) return false;
  out = *it;
  return true;
}

}  // namespace kyn::coreapi::wire
