#pragma once
// kyn-core's runtime snapshot ("state/snapshot") and its parts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/record_members.h"
#include "base/time.h"
#include "coreapi/session_message.h"

namespace kyn::coreapi {

struct WorkspaceSnapshot {
  std::string Path;  // "path"
  std::string Name;  // "name", omit
  bool Trusted = false;
  bool Active = false;
  int64_t SessionCount = 0;      // "session_count"
  std::string CurrentSessionID;  // "current_session_id", omit

  bool operator==(const WorkspaceSnapshot&) const = default;
};

struct SessionSnapshot {
  std::string ID;
  std::string WorkspacePath;  // omit
  std::string Title;          // omit
  std::string Preview;        // omit
  std::string Source;         // omit: label of the client that created it
  bool Archived = false;      // omit
  kyn::Time UpdatedAt;
  bool Running = false;
  bool NeedsAttention = false;
  int64_t MessageCount = 0;
  int64_t PendingPrompts = 0;
  bool Active = false;

  bool operator==(const SessionSnapshot&) const = default;
};

struct TaskSnapshot {
  std::string ID;
  std::string Kind;  // omit
  std::string Status;
  kyn::Time StartedAt;
  kyn::Time UpdatedAt;
  kyn::Time EndedAt;
  std::string Label;    // omit
  std::string Summary;  // omit
  bool CanKill = false;
  bool CanResume = false;  // omit
  bool CanClose = false;   // omit
  std::string Workspace;   // omit
  Json Metadata;           // omit when empty

  bool operator==(const TaskSnapshot&) const = default;
};

struct Agent {
  std::string ID;
  std::string ParentAgentID;  // omit
  std::string RoleID;
  std::string Task;  // omit
  std::string Status;
  kyn::Time CreatedAt;
  kyn::Time UpdatedAt;

  bool operator==(const Agent&) const = default;
};

struct StateSnapshot {
  KYN_RECORD_MEMBERS(StateSnapshot);
  std::string ForegroundWorkspace;                // omit
  std::vector<WorkspaceSnapshot> Workspaces;      // omit
  std::vector<SessionSnapshot> Sessions;          // omit
  std::optional<SessionSnapshot> CurrentSession;  // omit: absent when none
  std::vector<SessionMessage> Messages;           // omit
  std::vector<TaskSnapshot> Tasks;                // omit
  std::vector<Agent> Agents;                      // omit

  bool operator==(const StateSnapshot&) const;
};

void to_json(Json& j, const WorkspaceSnapshot& v);
void from_json(const Json& j, WorkspaceSnapshot& v);
void to_json(Json& j, const SessionSnapshot& v);
void from_json(const Json& j, SessionSnapshot& v);
void to_json(Json& j, const TaskSnapshot& v);
void from_json(const Json& j, TaskSnapshot& v);
void to_json(Json& j, const Agent& v);
void from_json(const Json& j, Agent& v);
void to_json(Json& j, const StateSnapshot& v);
void from_json(const Json& j, StateSnapshot& v);

}  // namespace kyn::coreapi
