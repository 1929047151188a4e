#include "app/automation/records.h"

namespace kyn::app::automation {

void to_json(Json& j, const AutomationTemplateCard& c) {
  j = Json{{"id", c.id},
           {"title", c.title},
           {"description", c.description},
           {"prompt", c.prompt},
           {"schedule", c.schedule},
           {"enabled", c.enabled},
           {"preset", c.preset},
           {"workspacePath", c.workspacePath},
           {"nextRunAt", c.nextRunAt}};
}

void from_json(const Json& j, AutomationSaveRequest& r) {
  if (!j.is_object()) throw Json::type_error::create(302, "the save request is not an object", &j);
  r.originalId = json::String(j, "originalId");
  r.title = json::String(j, "title");
  r.description = json::String(j, "description");
  r.prompt = json::String(j, "prompt");
  r.schedule = json::String(j, "schedule");
  auto en = j.find("enabled");
  r.enabled = en != j.end() && en->is_boolean() && en->get<bool>();
  r.workspacePath = json::String(j, "workspacePath");
}

void to_json(Json& j, const CronVerifyResult& r) {
  j = Json{{"valid", r.valid}, {"nextRun", r.nextRun}, {"error", r.error}};
}

void to_json(Json& j, const AutomationRunCard& c) {
  j = Json{{"id", c.id},         {"templateId", c.templateId}, {"title", c.title},         {"status", c.status},
           {"detail", c.detail}, {"sessionId", c.sessionId},   {"createdAt", c.createdAt}, {"updatedAt", c.updatedAt}};
}

void to_json(Json& j, const CommandAction& a) {
  j = Json{
      {"id", a.id}, {"command", a.command}, {"label", a.label}, {"description", a.description}, {"target", a.target}};
}

void to_json(Json& j, const BashState& b) {
  j = Json{{"command", b.command}, {"output", b.output}, {"status", b.status}, {"updatedAt", b.updatedAt}};
}

}  // namespace kyn::app::automation
