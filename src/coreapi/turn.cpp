#include "coreapi/turn.h"

#include "coreapi/codec.h"
#include "coreapi/text.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;

std::string EventSubscribeResult::Effective() const {
  std::string id = Trim(SubscriptionID);
  return id.empty() ? Trim(ID) : id;
}

void to_json(Json& j, const EventSubscribeRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "event_types", v.EventTypes);
  PutOmitEmpty(j, "session_id", v.SessionID);
  PutOmitEmpty(j, "turn_id", v.TurnID);
  PutOmitEmpty(j, "agent_id", v.AgentID);
  if (!v.Filter.is_null()) j["filter"] = v.Filter;
}

void from_json(const Json& j, EventSubscribeRequest& v) {
  Get(j, "event_types", v.EventTypes);
  Get(j, "session_id", v.SessionID);
  Get(j, "turn_id", v.TurnID);
  Get(j, "agent_id", v.AgentID);
  if (j.is_object() && j.contains("filter")) v.Filter = j.at("filter");
}

void to_json(Json& j, const EventSubscribeResult& v) {
  j = Json::object();
  j["id"] = v.ID;
  j["subscription_id"] = v.SubscriptionID;
}

void from_json(const Json& j, EventSubscribeResult& v) {
  Get(j, "id", v.ID);
  Get(j, "subscription_id", v.SubscriptionID);
}

void to_json(Json& j, const EventUnsubscribeRequest& v) {
  j = Json::object();
  j["id"] = v.ID;
}

void from_json(const Json& j, EventUnsubscribeRequest& v) {
  Get(j, "id", v.ID);
}

void to_json(Json& j, const CollaborationModeSettings& v) {
  j = Json::object();
  PutOmitEmpty(j, "model", v.Model);
  PutOmitEmpty(j, "reasoning_effort", v.ReasoningEffort);
  PutOmitEmpty(j, "developer_instructions", v.DeveloperInstructions);
}

void from_json(const Json& j, CollaborationModeSettings& v) {
  Get(j, "model", v.Model);
  Get(j, "reasoning_effort", v.ReasoningEffort);
  Get(j, "developer_instructions", v.DeveloperInstructions);
}

void to_json(Json& j, const CollaborationMode& v) {
  j = Json::object();
  j["mode"] = v.Mode;
  to_json(j["settings"], v.Settings);
}

void from_json(const Json& j, CollaborationMode& v) {
  Get(j, "mode", v.Mode);
  if (j.is_object() && j.contains("settings") && j.at("settings").is_object()) from_json(j.at("settings"), v.Settings);
}

void to_json(Json& j, const StartTurnRequest& v) {
  j = Json::object();
  j["session_id"] = v.SessionID;
  PutOmitEmpty(j, "turn_id", v.TurnID);
  j["input"] = v.Input;
  PutOmitEmpty(j, "image_paths", v.ImagePaths);
  wire::PutRecordsOmit(j, "attachments", v.Attachments);
  if (!v.Options.is_null()) j["options"] = v.Options;
  if (v.Collaboration) to_json(j["collaboration_mode"], *v.Collaboration);
  json::PutOptional(j, "use_memory", v.UseMemory);
}

void from_json(const Json& j, StartTurnRequest& v) {
  Get(j, "session_id", v.SessionID);
  Get(j, "turn_id", v.TurnID);
  Get(j, "input", v.Input);
  Get(j, "image_paths", v.ImagePaths);
  wire::GetRecords(j, "attachments", v.Attachments);
  if (j.is_object() && j.contains("options")) v.Options = j.at("options");
  wire::GetRecord(j, "collaboration_mode", v.Collaboration);
  Get(j, "use_memory", v.UseMemory);
}

void to_json(Json& j, const Turn& v) {
  j = Json::object();
  j["id"] = v.ID;
  j["session_id"] = v.SessionID;
  j["status"] = v.Status;
  wire::PutTime(j, "started_at", v.StartedAt);
  wire::PutTime(j, "updated_at", v.UpdatedAt);
}

void from_json(const Json& j, Turn& v) {
  Get(j, "id", v.ID);
  Get(j, "session_id", v.SessionID);
  Get(j, "status", v.Status);
  wire::GetTime(j, "started_at", v.StartedAt);
  wire::GetTime(j, "updated_at", v.UpdatedAt);
}

void to_json(Json& j, const TurnRef& v) {
  j = Json::object();
  j["session_id"] = v.SessionID;
  j["turn_id"] = v.TurnID;
}

void from_json(const Json& j, TurnRef& v) {
  Get(j, "session_id", v.SessionID);
  Get(j, "turn_id", v.TurnID);
}

}  // namespace kyn::coreapi
