/*
 * Converts SetSessionMetaRequest so that a missing value and a null one stay distinct: an engaged
 * Value is written even when it holds null.
 */
#include "coreapi/session_requests.h"

#include "coreapi/codec.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;

void to_json(Json& j, const SetSessionMetaRequest& v) {
  j = Json::object();
  j["session_id"] = v.SessionID;
  PutOmitEmpty(j, "workspace_root", v.WorkspaceRoot);
  j["key"] = v.Key;
  if (v.Value) j["value"] = *v.Value;
}

void from_json(const Json& j, SetSessionMetaRequest& v) {
  Get(j, "session_id", v.SessionID);
  Get(j, "workspace_root", v.WorkspaceRoot);
  Get(j, "key", v.Key);
  // Without the key, Value keeps what it held before.
  if (j.is_object() && j.contains("value")) v.Value = j.at("value");
}

}  // namespace kyn::coreapi
