#pragma once
// Params of the core-state, session, workspace and mode requests sent to kyn-core.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "coreapi/session_message.h"

namespace kyn::coreapi {

struct StateSnapshotRequest {
  std::string Source;            // "source", omit
  bool IncludeArchived = false;  // "include_archived", omit

  bool operator==(const StateSnapshotRequest&) const = default;
};

struct ListSessionsRequest {
  std::string WorkspaceRoot;     // "workspace_root", omit: all workspaces
  std::string Source;            // "source", omit
  bool IncludeArchived = false;  // "include_archived", omit

  bool operator==(const ListSessionsRequest&) const = default;
};

struct CreateSessionRequest {
  std::string WorkspaceRoot;             // "workspace_root", omit
  std::string Title;                     // "title", omit
  std::vector<SessionMessage> Messages;  // "messages", omit
  Json Metadata;                         // "metadata", omit when empty

  bool operator==(const CreateSessionRequest&) const = default;
};

// Also the shape of resume, set-current and load requests.
struct SessionRefRequest {
  std::string SessionID;      // "session_id"
  std::string WorkspaceRoot;  // "workspace_root", omit

  bool operator==(const SessionRefRequest&) const = default;
};
using DeleteSessionRequest = SessionRefRequest;
using ResumeSessionRequest = SessionRefRequest;
using SetCurrentSessionRequest = SessionRefRequest;

struct RenameSessionRequest {
  std::string SessionID;      // "session_id"
  std::string WorkspaceRoot;  // "workspace_root", omit
  std::string Title;          // "title", always present

  bool operator==(const RenameSessionRequest&) const = default;
};

struct SetSessionMetaRequest {
  std::string SessionID;      // "session_id"
  std::string WorkspaceRoot;  // "workspace_root", omit
  std::string Key;            // "key"
  std::optional<Json> Value;  // "value": absent clears the key

  bool operator==(const SetSessionMetaRequest&) const = default;
};

struct CurrentSessionRequest {
  std::string WorkspaceRoot;  // "workspace_root", omit

  bool operator==(const CurrentSessionRequest&) const = default;
};

struct ResolveForegroundWorkspaceRequest {
  std::string Preferred;  // "preferred", omit

  bool operator==(const ResolveForegroundWorkspaceRequest&) const = default;
};

struct WorkspaceListRequest {
  std::string Source;  // "source", omit

  bool operator==(const WorkspaceListRequest&) const = default;
};

struct WorkspacePathRequest {
  std::string Path;  // "path", always present

  bool operator==(const WorkspacePathRequest&) const = default;
};

struct RememberWorkspaceRequest {
  std::string Path;         // "path", always present
  bool Foreground = false;  // "foreground", omit

  bool operator==(const RememberWorkspaceRequest&) const = default;
};

// Carries execution, sandbox and approval modes, and the reasoning level.
struct SetModeRequest {
  std::string Mode;  // "mode", always present

  bool operator==(const SetModeRequest&) const = default;
};

// Answer of requests whose only meaning is success; "ok" is not examined.
struct Ack {
  bool OK = false;  // "ok"
};

void to_json(Json& j, const StateSnapshotRequest& v);
void from_json(const Json& j, StateSnapshotRequest& v);
void to_json(Json& j, const ListSessionsRequest& v);
void from_json(const Json& j, ListSessionsRequest& v);
void to_json(Json& j, const CreateSessionRequest& v);
void from_json(const Json& j, CreateSessionRequest& v);
void to_json(Json& j, const SessionRefRequest& v);
void from_json(const Json& j, SessionRefRequest& v);
void to_json(Json& j, const RenameSessionRequest& v);
void from_json(const Json& j, RenameSessionRequest& v);
void to_json(Json& j, const SetSessionMetaRequest& v);
void from_json(const Json& j, SetSessionMetaRequest& v);
void to_json(Json& j, const CurrentSessionRequest& v);
void from_json(const Json& j, CurrentSessionRequest& v);
void to_json(Json& j, const ResolveForegroundWorkspaceRequest& v);
void from_json(const Json& j, ResolveForegroundWorkspaceRequest& v);
void to_json(Json& j, const WorkspaceListRequest& v);
void from_json(const Json& j, WorkspaceListRequest& v);
void to_json(Json& j, const WorkspacePathRequest& v);
void from_json(const Json& j, WorkspacePathRequest& v);
void to_json(Json& j, const RememberWorkspaceRequest& v);
void from_json(const Json& j, RememberWorkspaceRequest& v);
void to_json(Json& j, const SetModeRequest& v);
void from_json(const Json& j, SetModeRequest& v);
void to_json(Json& j, const Ack& v);
void from_json(const Json& j, Ack& v);

}  // namespace kyn::coreapi
