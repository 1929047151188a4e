/*
 * Reads an automation save request out of JSON and throws a type error when the value is not an
 * object.
 */
#include "app/automation/records.h"

namespace kyn::app::automation {

void from_json(const Json& j, AutomationSaveRequest& r) {
  if (!j.is_object()) throw Json::type_error::create(302, "the save request is not an object", &j);
  r.originalId = json::String(j, "originalId");
  r.title = json::String(j, "title");
  r.description = json::String(j, "description");
  r.prompt = json::String(j, "prompt");
  r.schedule = json::String(j, "schedule");
  auto en = j.find("enabled");
  // Only a JSON true switches it on; a missing field, null, 1 or "true" gives false.
  r.enabled = en != j.end() && en->is_boolean() && en->get<bool>();
  r.workspacePath = json::String(j, "workspacePath");
}

}  // namespace kyn::app::automation
