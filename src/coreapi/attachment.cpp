/*
 * Converts an attachment to and from JSON, writing path even when it is empty but leaving out an
 * empty name, mime or kind.
 */
#include "coreapi/attachment.h"

namespace kyn::coreapi {

void to_json(Json& j, const Attachment& v) {
  j = Json::object();
  json::PutOmitEmpty(j, "name", v.Name);
  j["path"] = v.Path;
  json::PutOmitEmpty(j, "mime", v.MIME);
  json::PutOmitEmpty(j, "kind", v.Kind);
}

void from_json(const Json& j, Attachment& v) {
  json::Get(j, "name", v.Name);
  json::Get(j, "path", v.Path);
  json::Get(j, "mime", v.MIME);
  json::Get(j, "kind", v.Kind);
}

}  // namespace kyn::coreapi
