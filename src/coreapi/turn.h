#pragma once
// Turns and event subscriptions as exchanged with kyn-core.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "coreapi/attachment.h"

namespace kyn::coreapi {

struct EventSubscribeRequest {
  std::vector<std::string> EventTypes;  // "event_types", omit: all types
  std::string SessionID;                // "session_id", omit
  std::string TurnID;                   // "turn_id", omit
  std::string AgentID;                  // "agent_id", omit
  Json Filter;                          // "filter", omit when null

  bool operator==(const EventSubscribeRequest&) const = default;
};

struct EventSubscribeResult {
  std::string ID;              // "id"
  std::string SubscriptionID;  // "subscription_id"

  // "subscription_id" when set, else "id"; both trimmed.
  std::string Effective() const;
};

struct EventUnsubscribeRequest {
  std::string ID;  // "id", always present

  bool operator==(const EventUnsubscribeRequest&) const = default;
};

struct CollaborationModeSettings {
  std::string Model;                  // "model", omit
  std::string ReasoningEffort;        // "reasoning_effort", omit
  std::string DeveloperInstructions;  // "developer_instructions", omit

  bool operator==(const CollaborationModeSettings&) const = default;
};

struct CollaborationMode {
  std::string Mode;                    // "mode", always present
  CollaborationModeSettings Settings;  // "settings", always written

  bool operator==(const CollaborationMode&) const = default;
};

struct StartTurnRequest {
  std::string SessionID;                           // "session_id", always present
  std::string TurnID;                              // "turn_id", omit
  std::string Input;                               // "input", always present
  std::vector<std::string> ImagePaths;             // "image_paths", omit
  std::vector<Attachment> Attachments;             // "attachments", omit
  Json Options;                                    // "options", omit when null; passed through
  std::optional<CollaborationMode> Collaboration;  // "collaboration_mode", omit when absent
  std::optional<bool> UseMemory;                   // "use_memory": a present false is sent

  bool operator==(const StartTurnRequest&) const = default;
};

struct Turn {
  std::string ID;         // "id"
  std::string SessionID;  // "session_id"
  std::string Status;     // "status"
  kyn::Time StartedAt;    // "started_at"
  kyn::Time UpdatedAt;    // "updated_at"

  bool operator==(const Turn&) const = default;
};

struct TurnRef {
  std::string SessionID;  // "session_id", always present
  std::string TurnID;     // "turn_id", always present

  bool operator==(const TurnRef&) const = default;
};

void to_json(Json& j, const EventSubscribeRequest& v);
void from_json(const Json& j, EventSubscribeRequest& v);
void to_json(Json& j, const EventSubscribeResult& v);
void from_json(const Json& j, EventSubscribeResult& v);
void to_json(Json& j, const EventUnsubscribeRequest& v);
void from_json(const Json& j, EventUnsubscribeRequest& v);
void to_json(Json& j, const CollaborationModeSettings& v);
void from_json(const Json& j, CollaborationModeSettings& v);
void to_json(Json& j, const CollaborationMode& v);
void from_json(const Json& j, CollaborationMode& v);
void to_json(Json& j, const StartTurnRequest& v);
void from_json(const Json& j, StartTurnRequest& v);
void to_json(Json& j, const Turn& v);
void from_json(const Json& j, Turn& v);
void to_json(Json& j, const TurnRef& v);
void from_json(const Json& j, TurnRef& v);

}  // namespace kyn::coreapi
