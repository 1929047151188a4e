#include "adapter/records_state.h"

namespace kyn::adapter {

void to_json(Json& j, const SessionMessage& v) {
  j = Json::object();
  j["Role"] = v.Role;
  j["Type"] = v.Type;
  j["Content"] = v.Content;
  j["Time"] = v.Time;
  j["ImagePaths"] = v.ImagePaths.empty() ? Json() : Json(v.ImagePaths);
  if (v.Metadata.is_object() && !v.Metadata.empty()) j["metadata"] = v.Metadata;
}

}  // namespace kyn::adapter
