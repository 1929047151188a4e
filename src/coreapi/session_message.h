#pragma once
// Transcript entries as kyn-core stores them, with the file changes of a turn and
// what is needed to roll them back.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/record_fields.h"
#include "base/record_members.h"
#include "base/time.h"

namespace kyn::coreapi {

struct ChangedFile {
  std::string Path;
  std::string Status;  // omit
  int64_t Additions = 0;
  int64_t Deletions = 0;
  std::string Diff;  // always written
  bool Truncated = false;

  bool operator==(const ChangedFile&) const = default;
};
KYN_RECORD_FIELDS(ChangedFile, json::Field("path", &Self::Path),
                  json::Field("status", &Self::Status, json::Emit::OmitEmpty),
                  json::Field("additions", &Self::Additions), json::Field("deletions", &Self::Deletions),
                  json::Field("diff", &Self::Diff), json::Field("truncated", &Self::Truncated));

struct MessageChangeSet {
  std::string ID;             // omit
  std::string WorkspacePath;  // omit
  std::string CreatedAt;      // omit; kept as kyn-core writes it
  std::string Summary;        // omit
  int64_t Additions = 0;
  int64_t Deletions = 0;
  bool Truncated = false;
  std::vector<ChangedFile> Files;  // omit

  bool operator==(const MessageChangeSet&) const = default;
};
KYN_RECORD_FIELDS(MessageChangeSet, json::Field("id", &Self::ID, json::Emit::OmitEmpty),
                  json::Field("workspacePath", &Self::WorkspacePath, json::Emit::OmitEmpty),
                  json::Field("createdAt", &Self::CreatedAt, json::Emit::OmitEmpty),
                  json::Field("summary", &Self::Summary, json::Emit::OmitEmpty),
                  json::Field("additions", &Self::Additions), json::Field("deletions", &Self::Deletions),
                  json::Field("truncated", &Self::Truncated),
                  json::Field("files", &Self::Files, json::Emit::OmitEmpty));

struct RollbackFileSnapshot {
  std::string Path;
  bool ExistedBefore = false;
  std::string ContentBase64;      // omit
  std::string ContentHash;        // omit
  std::string PostHash;           // omit
  std::string UnsupportedReason;  // omit

  bool operator==(const RollbackFileSnapshot&) const = default;
};
KYN_RECORD_FIELDS(RollbackFileSnapshot, json::Field("path", &Self::Path),
                  json::Field("existedBefore", &Self::ExistedBefore),
                  json::Field("contentBase64", &Self::ContentBase64, json::Emit::OmitEmpty),
                  json::Field("contentHash", &Self::ContentHash, json::Emit::OmitEmpty),
                  json::Field("postHash", &Self::PostHash, json::Emit::OmitEmpty),
                  json::Field("unsupportedReason", &Self::UnsupportedReason, json::Emit::OmitEmpty));

struct TurnRollback {
  std::string UserMessageID;       // omit
  std::string AssistantMessageID;  // omit
  std::string WorkspacePath;       // omit
  std::string CreatedAt;           // omit
  bool Unsupported = false;
  std::string UnsupportedReason;            // omit
  std::vector<RollbackFileSnapshot> Files;  // omit

  bool operator==(const TurnRollback&) const = default;
};
KYN_RECORD_FIELDS(TurnRollback, json::Field("userMessageId", &Self::UserMessageID, json::Emit::OmitEmpty),
                  json::Field("assistantMessageId", &Self::AssistantMessageID, json::Emit::OmitEmpty),
                  json::Field("workspacePath", &Self::WorkspacePath, json::Emit::OmitEmpty),
                  json::Field("createdAt", &Self::CreatedAt, json::Emit::OmitEmpty),
                  json::Field("unsupported", &Self::Unsupported),
                  json::Field("unsupportedReason", &Self::UnsupportedReason, json::Emit::OmitEmpty),
                  json::Field("files", &Self::Files, json::Emit::OmitEmpty));

struct SessionMessage {
  KYN_RECORD_MEMBERS(SessionMessage);   // the destructor frees Metadata from the leaves up
  std::string Role;                     // "role"
  std::string Type;                     // "type", omit
  std::string Content;                  // "content", omit
  kyn::Time Time;                       // "time", always written
  std::vector<std::string> ImagePaths;  // "image_paths", omit
  Json Metadata;                        // "metadata": object or null, omit when empty
  // Member values that several messages carry alike (every item of a chat message
  // carries its "kyn_gui"), held once: a member that is null in Metadata and present
  // here is written with the value here, in its place. Never changed once shared.
  std::shared_ptr<const Json> SharedMetadata;
  // Shared, not copied, when records are mapped.
  std::shared_ptr<MessageChangeSet> ChangeSet;  // "changeSet", omit
  std::shared_ptr<TurnRollback> Rollback;       // "rollback", omit

  // Equal as written: shared and inline metadata values compare by value.
  bool operator==(const SessionMessage&) const;
};

// A metadata member's value as written, looking through to the shared values; null
// when absent.
const Json& MetadataMember(const Json& metadata, const std::shared_ptr<const Json>& shared, std::string_view key);
// The metadata as written, shared values copied into place.
Json ResolvedMetadata(const Json& metadata, const std::shared_ptr<const Json>& shared);
bool SameMetadata(const Json& a, const std::shared_ptr<const Json>& sharedA, const Json& b,
                  const std::shared_ptr<const Json>& sharedB);

struct LoadSessionMessagesRequest {
  std::string SessionID;      // "session_id"
  std::string WorkspaceRoot;  // "workspace_root", omit

  bool operator==(const LoadSessionMessagesRequest&) const = default;
};
KYN_RECORD_FIELDS(LoadSessionMessagesRequest, json::Field("session_id", &Self::SessionID),
                  json::Field("workspace_root", &Self::WorkspaceRoot, json::Emit::OmitEmpty));

struct SaveSessionMessagesRequest {
  std::string SessionID;                 // "session_id", omit
  std::string WorkspaceRoot;             // "workspace_root", omit
  std::vector<SessionMessage> Messages;  // "messages", omit

  bool operator==(const SaveSessionMessagesRequest&) const = default;
};
KYN_RECORD_FIELDS(SaveSessionMessagesRequest, json::Field("session_id", &Self::SessionID, json::Emit::OmitEmpty),
                  json::Field("workspace_root", &Self::WorkspaceRoot, json::Emit::OmitEmpty),
                  json::Field("messages", &Self::Messages, json::Emit::OmitEmpty));

// By hand: metadata is written with its shared values in place, and the change set and
// rollback are shared records, neither of which a field list knows.
void to_json(Json& j, const SessionMessage& v);
void from_json(const Json& j, SessionMessage& v);

}  // namespace kyn::coreapi
