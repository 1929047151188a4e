#pragma once
// Transcript entries as kyn-core stores them, with the file changes of a turn and
// what is needed to roll them back.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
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

struct RollbackFileSnapshot {
  std::string Path;
  bool ExistedBefore = false;
  std::string ContentBase64;      // omit
  std::string ContentHash;        // omit
  std::string PostHash;           // omit
  std::string UnsupportedReason;  // omit

  bool operator==(const RollbackFileSnapshot&) const = default;
};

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
// Frees a message's metadata tree from the leaves up, leaving an empty container or a
// scalar: nlohmann's destructor first moves every node of a tree into a stack on the heap
// that it grows as it goes (so that no depth overflows the call stack), several
// allocations and a move of each node for a tree of a dozen. The messages' destructors
// call it; deep levels are still left to nlohmann's.
void ReleaseMessageMetadata(Json& metadata);

struct LoadSessionMessagesRequest {
  std::string SessionID;      // "session_id"
  std::string WorkspaceRoot;  // "workspace_root", omit

  bool operator==(const LoadSessionMessagesRequest&) const = default;
};

struct SaveSessionMessagesRequest {
  std::string SessionID;                 // "session_id", omit
  std::string WorkspaceRoot;             // "workspace_root", omit
  std::vector<SessionMessage> Messages;  // "messages", omit

  bool operator==(const SaveSessionMessagesRequest&) const = default;
};

void to_json(Json& j, const ChangedFile& v);
void from_json(const Json& j, ChangedFile& v);
void to_json(Json& j, const MessageChangeSet& v);
void from_json(const Json& j, MessageChangeSet& v);
void to_json(Json& j, const RollbackFileSnapshot& v);
void from_json(const Json& j, RollbackFileSnapshot& v);
void to_json(Json& j, const TurnRollback& v);
void from_json(const Json& j, TurnRollback& v);
void to_json(Json& j, const SessionMessage& v);
void from_json(const Json& j, SessionMessage& v);
void to_json(Json& j, const LoadSessionMessagesRequest& v);
void from_json(const Json& j, LoadSessionMessagesRequest& v);
void to_json(Json& j, const SaveSessionMessagesRequest& v);
void from_json(const Json& j, SaveSessionMessagesRequest& v);

}  // namespace kyn::coreapi
