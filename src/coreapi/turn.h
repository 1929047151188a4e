#pragma once
// Turns and event subscriptions as exchanged with kyn-core.

#include <optional>
#include <string>
#include <vector>

#include "base/record_fields.h"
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
KYN_RECORD_FIELDS(EventSubscribeRequest, json::Field("event_types", &Self::EventTypes, json::Emit::OmitEmpty),
                  json::Field("session_id", &Self::SessionID, json::Emit::OmitEmpty),
                  json::Field("turn_id", &Self::TurnID, json::Emit::OmitEmpty),
                  json::Field("agent_id", &Self::AgentID, json::Emit::OmitEmpty),
                  json::Field("filter", &Self::Filter, json::Emit::OmitEmpty));

struct EventSubscribeResult {
  std::string ID;              // "id"
  std::string SubscriptionID;  // "subscription_id"

  // "subscription_id" when set, else "id"; both trimmed.
  std::string Effective() const;
};
KYN_RECORD_FIELDS(EventSubscribeResult, json::Field("id", &Self::ID),
                  json::Field("subscription_id", &Self::SubscriptionID));

struct EventUnsubscribeRequest {
  std::string ID;  // "id", always present

  bool operator==(const EventUnsubscribeRequest&) const = default;
};
KYN_RECORD_FIELDS(EventUnsubscribeRequest, json::Field("id", &Self::ID));

struct CollaborationModeSettings {
  std::string Model;                  // "model", omit
  std::string ReasoningEffort;        // "reasoning_effort", omit
  std::string DeveloperInstructions;  // "developer_instructions", omit

  bool operator==(const CollaborationModeSettings&) const = default;
};
KYN_RECORD_FIELDS(CollaborationModeSettings, json::Field("model", &Self::Model, json::Emit::OmitEmpty),
                  json::Field("reasoning_effort", &Self::ReasoningEffort, json::Emit::OmitEmpty),
                  json::Field("developer_instructions", &Self::DeveloperInstructions, json::Emit::OmitEmpty));

struct CollaborationMode {
  std::string Mode;                    // "mode", always present
  CollaborationModeSettings Settings;  // "settings", always written

  bool operator==(const CollaborationMode&) const = default;
};
KYN_RECORD_FIELDS(CollaborationMode, json::Field("mode", &Self::Mode), json::Field("settings", &Self::Settings));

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
KYN_RECORD_FIELDS(StartTurnRequest, json::Field("session_id", &Self::SessionID),
                  json::Field("turn_id", &Self::TurnID, json::Emit::OmitEmpty), json::Field("input", &Self::Input),
                  json::Field("image_paths", &Self::ImagePaths, json::Emit::OmitEmpty),
                  json::Field("attachments", &Self::Attachments, json::Emit::OmitEmpty),
                  json::Field("options", &Self::Options, json::Emit::OmitEmpty),
                  json::Field("collaboration_mode", &Self::Collaboration, json::Emit::OmitAbsent),
                  json::Field("use_memory", &Self::UseMemory, json::Emit::OmitAbsent));

struct Turn {
  std::string ID;         // "id"
  std::string SessionID;  // "session_id"
  std::string Status;     // "status"
  kyn::Time StartedAt;    // "started_at"
  kyn::Time UpdatedAt;    // "updated_at"

  bool operator==(const Turn&) const = default;
};
KYN_RECORD_FIELDS(Turn, json::Field("id", &Self::ID), json::Field("session_id", &Self::SessionID),
                  json::Field("status", &Self::Status), json::Field("started_at", &Self::StartedAt),
                  json::Field("updated_at", &Self::UpdatedAt));

struct TurnRef {
  std::string SessionID;  // "session_id", always present
  std::string TurnID;     // "turn_id", always present

  bool operator==(const TurnRef&) const = default;
};
KYN_RECORD_FIELDS(TurnRef, json::Field("session_id", &Self::SessionID), json::Field("turn_id", &Self::TurnID));

}  // namespace kyn::coreapi
