#pragma once
// Params of the core-state, session, workspace and mode requests sent to kyn-core.

#include <optional>
#include <string>
#include <vector>

#include "base/record_fields.h"
#include "coreapi/session_message.h"

namespace kyn::coreapi {

struct StateSnapshotRequest {
  std::string Source;            // "source", omit
  bool IncludeArchived = false;  // "include_archived", omit

  bool operator==(const StateSnapshotRequest&) const = default;
};
KYN_RECORD_FIELDS(StateSnapshotRequest, json::Field("source", &Self::Source, json::Emit::OmitEmpty),
                  json::Field("include_archived", &Self::IncludeArchived, json::Emit::OmitEmpty));

struct ListSessionsRequest {
  std::string WorkspaceRoot;     // "workspace_root", omit: all workspaces
  std::string Source;            // "source", omit
  bool IncludeArchived = false;  // "include_archived", omit

  bool operator==(const ListSessionsRequest&) const = default;
};
KYN_RECORD_FIELDS(ListSessionsRequest, json::Field("workspace_root", &Self::WorkspaceRoot, json::Emit::OmitEmpty),
                  json::Field("source", &Self::Source, json::Emit::OmitEmpty),
                  json::Field("include_archived", &Self::IncludeArchived, json::Emit::OmitEmpty));

struct CreateSessionRequest {
  std::string WorkspaceRoot;             // "workspace_root", omit
  std::string Title;                     // "title", omit
  std::vector<SessionMessage> Messages;  // "messages", omit
  Json Metadata;                         // "metadata", omit when empty

  bool operator==(const CreateSessionRequest&) const = default;
};
KYN_RECORD_FIELDS(CreateSessionRequest, json::Field("workspace_root", &Self::WorkspaceRoot, json::Emit::OmitEmpty),
                  json::Field("title", &Self::Title, json::Emit::OmitEmpty),
                  json::Field("messages", &Self::Messages, json::Emit::OmitEmpty),
                  json::Field("metadata", &Self::Metadata, json::Emit::OmitUnlessObject));

// Also the shape of resume, set-current and load requests.
struct SessionRefRequest {
  std::string SessionID;      // "session_id"
  std::string WorkspaceRoot;  // "workspace_root", omit

  bool operator==(const SessionRefRequest&) const = default;
};
KYN_RECORD_FIELDS(SessionRefRequest, json::Field("session_id", &Self::SessionID),
                  json::Field("workspace_root", &Self::WorkspaceRoot, json::Emit::OmitEmpty));
using DeleteSessionRequest = SessionRefRequest;
using ResumeSessionRequest = SessionRefRequest;
using SetCurrentSessionRequest = SessionRefRequest;

struct RenameSessionRequest {
  std::string SessionID;      // "session_id"
  std::string WorkspaceRoot;  // "workspace_root", omit
  std::string Title;          // "title", always present

  bool operator==(const RenameSessionRequest&) const = default;
};
KYN_RECORD_FIELDS(RenameSessionRequest, json::Field("session_id", &Self::SessionID),
                  json::Field("workspace_root", &Self::WorkspaceRoot, json::Emit::OmitEmpty),
                  json::Field("title", &Self::Title));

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
KYN_RECORD_FIELDS(CurrentSessionRequest, json::Field("workspace_root", &Self::WorkspaceRoot, json::Emit::OmitEmpty));

struct ResolveForegroundWorkspaceRequest {
  std::string Preferred;  // "preferred", omit

  bool operator==(const ResolveForegroundWorkspaceRequest&) const = default;
};
KYN_RECORD_FIELDS(ResolveForegroundWorkspaceRequest, json::Field("preferred", &Self::Preferred, json::Emit::OmitEmpty));

struct WorkspaceListRequest {
  std::string Source;  // "source", omit

  bool operator==(const WorkspaceListRequest&) const = default;
};
KYN_RECORD_FIELDS(WorkspaceListRequest, json::Field("source", &Self::Source, json::Emit::OmitEmpty));

struct WorkspacePathRequest {
  std::string Path;  // "path", always present

  bool operator==(const WorkspacePathRequest&) const = default;
};
KYN_RECORD_FIELDS(WorkspacePathRequest, json::Field("path", &Self::Path));

struct RememberWorkspaceRequest {
  std::string Path;         // "path", always present
  bool Foreground = false;  // "foreground", omit

  bool operator==(const RememberWorkspaceRequest&) const = default;
};
KYN_RECORD_FIELDS(RememberWorkspaceRequest, json::Field("path", &Self::Path),
                  json::Field("foreground", &Self::Foreground, json::Emit::OmitEmpty));

// Carries execution, sandbox and approval modes, and the reasoning level.
struct SetModeRequest {
  std::string Mode;  // "mode", always present

  bool operator==(const SetModeRequest&) const = default;
};
KYN_RECORD_FIELDS(SetModeRequest, json::Field("mode", &Self::Mode));

// Answer of requests whose only meaning is success; "ok" is not examined.
struct Ack {
  bool OK = false;  // "ok"
};
KYN_RECORD_FIELDS(Ack, json::Field("ok", &Self::OK));

// By hand: a null "value" is read as a value to set, where a field list reads it as absent.
void to_json(Json& j, const SetSessionMetaRequest& v);
void from_json(const Json& j, SetSessionMetaRequest& v);

}  // namespace kyn::coreapi
