#pragma once
// The application's records of kyn-core's state: snapshot, sessions, transcript
// messages, tasks, agents, workspaces and worktrees. They carry no JSON names of
// their own, except SessionMessage. Lists of texts are empty where kyn-core sent
// none.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/record_members.h"
#include "base/time.h"
#include "coreapi/session_message.h"

namespace kyn::adapter {

struct WorkspaceSnapshot {
  std::string Path;
  std::string Name;
  bool Trusted = false;
  bool Active = false;
  int64_t SessionCount = 0;
  std::string CurrentSessionID;

  bool operator==(const WorkspaceSnapshot&) const = default;
};

struct SessionSnapshot {
  std::string ID;
  std::string WorkspacePath;
  std::string Title;
  std::string Preview;
  std::string Source;
  bool Archived = false;
  kyn::Time UpdatedAt;
  bool Running = false;
  bool NeedsAttention = false;
  int64_t MessageCount = 0;
  int64_t PendingPrompts = 0;
  bool Active = false;

  bool operator==(const SessionSnapshot&) const = default;
};

struct AgentSnapshot {
  std::string ID;
  std::string ParentAgentID;
  std::string RoleID;
  std::string Task;
  std::string Status;
  kyn::Time CreatedAt;
  kyn::Time UpdatedAt;

  bool operator==(const AgentSnapshot&) const = default;
};

struct BackgroundTask {
  std::string ID;
  std::string Status;
  kyn::Time StartedAt;
  std::string Label;
  bool CanKill = false;
  std::vector<std::string> Logs;  // never filled from kyn-core's task list
  std::string Workspace;

  bool operator==(const BackgroundTask&) const = default;
};

// One transcript message. Serialised with its field names, except Metadata as
// "metadata" (left out when empty, shared values in place); ChangeSet and Rollback are
// never written.
struct SessionMessage {
  KYN_RECORD_MEMBERS(SessionMessage);  // the destructor frees Metadata from the leaves up
  std::string Role;
  std::string Type;
  std::string Content;
  kyn::Time Time;
  std::vector<std::string> ImagePaths;
  Json Metadata;  // object, or null when absent
  // As the wire record's: values of Metadata's null members, held once for the messages
  // that carry them alike.
  std::shared_ptr<const Json> SharedMetadata;
  // Shared with the wire record, not copied.
  std::shared_ptr<coreapi::MessageChangeSet> ChangeSet;
  std::shared_ptr<coreapi::TurnRollback> Rollback;

  bool operator==(const SessionMessage&) const;
};

// By hand: no images are written as null and metadata with its shared values in place,
// neither of which a field list knows.
void to_json(Json& j, const SessionMessage& v);

struct RuntimeSnapshot {
  KYN_RECORD_MEMBERS(RuntimeSnapshot);
  std::string ForegroundWorkspace;
  std::vector<WorkspaceSnapshot> Workspaces;
  std::vector<SessionSnapshot> Sessions;
  std::optional<SessionSnapshot> CurrentSession;
  std::vector<SessionMessage> Messages;
  std::vector<BackgroundTask> Tasks;
  std::vector<AgentSnapshot> Agents;

  bool operator==(const RuntimeSnapshot&) const;
};

// Session summary derived from kyn-core's session and its metadata.
struct SessionMeta {
  std::string ID;
  kyn::Time SavedAt;
  std::string Model;
  std::string Summary;
  std::string Preview;
  std::string Title;
  int64_t Rounds = 0;
  int64_t Tokens = 0;
  std::string SandboxMode;

  bool operator==(const SessionMeta&) const = default;
};

struct Workspace {
  std::string Path;
  bool Trusted = false;
  bool Active = false;

  bool operator==(const Workspace&) const = default;
};

struct Worktree {
  std::string Name;
  std::string Path;
  std::string Branch;
  std::string Head;
  bool Active = false;
  bool Removable = false;

  bool operator==(const Worktree&) const = default;
};

// A file the user attached to a turn.
struct Attachment {
  std::string Name;
  std::string Path;
  std::string MIME;
  std::string Kind;

  bool operator==(const Attachment&) const = default;
};

}  // namespace kyn::adapter
