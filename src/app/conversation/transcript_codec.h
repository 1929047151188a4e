#pragma once
// The transcript as kyn-core stores it: each chat message becomes session
// messages, and the state only the application needs rides in their metadata
// ("kyn_gui" per message, plain keys per item, "kyn_gui_tool_result" per tool
// result). The format outlives the process, so keys and their conditions are fixed.
// Pure functions; decoding never fails.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/records_state.h"
#include "app/conversation/conversation_records.h"
#include "base/clock.h"
#include "base/json.h"

namespace kyn::app::conv {

using adapter::SessionMessage;

// A transcript as it stood at one moment. Messages are immutable once taken, so
// snapshots share the ones that did not change between them.
using TranscriptSnapshot = std::vector<std::shared_ptr<const ChatMessage>>;

// Encoding.
std::vector<SessionMessage> sessionMessagesFromChatMessage(const ChatMessage& message,
                                                           const Clock& clock = Clock::Real());
// A whole transcript, message after message.
std::vector<SessionMessage> sessionMessagesFromChatMessages(const std::vector<ChatMessage>& messages,
                                                            const Clock& clock = Clock::Real());
// `messages` as they are now: a message equal to the one `previous` holds at its place
// (or under its id) is shared with it, only the others are copied.
TranscriptSnapshot snapshotTranscript(const std::vector<ChatMessage>& messages, const TranscriptSnapshot& previous);

// A session's transcript encoded save after save: a message equal to the one encoded
// last time keeps that encoding, so a save re-encodes only what changed. One save at a
// time per encoder.
class TranscriptEncoder {
 public:
  // As sessionMessagesFromChatMessages; valid until the next call.
  const std::vector<SessionMessage>& encode(const std::vector<ChatMessage>& messages,
                                            const Clock& clock = Clock::Real());
  // The same for a snapshot: a message shared with the last one encoded is not compared.
  const std::vector<SessionMessage>& encode(const TranscriptSnapshot& messages, const Clock& clock = Clock::Real());

 private:
  TranscriptSnapshot sources_;  // as last encoded
  std::vector<bool> stable_;    // its encoding does not depend on the clock
  std::vector<size_t> starts_;  // where each one's encoding begins, plus the end
  std::vector<SessionMessage> encoded_;
};

SessionMessage sessionMessageContentFromChat(const ChatMessage& message, const Clock& clock = Clock::Real());
// The items of one message share its "kyn_gui" (from runtimeMetadataFromChatMessage):
// null when it has none.
std::shared_ptr<const Json> sharedItemMetadata(const Json& messageMetadata);
SessionMessage sessionMessageFromThreadItem(std::string_view turnID, const ThreadItem& item, std::string_view createdAt,
                                            std::shared_ptr<const Json> shared,
                                            std::shared_ptr<coreapi::MessageChangeSet> changeSet,
                                            std::shared_ptr<coreapi::TurnRollback> rollback,
                                            const Clock& clock = Clock::Real());
Json buildItemMetadata(std::string_view turnID, const ThreadItem& item, const std::shared_ptr<const Json>& shared);
SessionMessage sessionMessageToolResult(std::string_view turnID, const ThreadItem& item, std::string_view createdAt,
                                        const Clock& clock = Clock::Real());
// {"kyn_gui": {...}}, or null when nothing is worth storing.
Json runtimeMetadataFromChatMessage(const ChatMessage& message);
Json runtimeEventsToMetadata(const std::vector<RuntimeEvent>& events);
std::shared_ptr<coreapi::MessageChangeSet> coreAPIChangeSetFromChatMessage(const std::optional<MessageChangeSet>& cs);
std::shared_ptr<coreapi::TurnRollback> coreAPITurnRollbackFromChatMessage(const std::optional<TurnRollback>& rb);

// Decoding.
// Stored messages without an id of ours get one that every reading of the same list repeats.
std::vector<ChatMessage> chatMessagesFromRuntime(const std::vector<SessionMessage>& messages);
ChatMessage chatMessageFromTurnGroup(const std::vector<const SessionMessage*>& group,
                                     const Clock& clock = Clock::Real());
ChatMessage chatMessageFromRuntime(const SessionMessage& message, const Clock& clock = Clock::Real());
std::optional<ThreadItem> threadItemFromSessionMessage(const SessionMessage& message);
void populateApprovalFromMetadata(ThreadItem& item, const Json& value);
std::vector<bridgeRequestUserInputQuestion> requestUserInputQuestionsFromAny(const Json& list);
void applyRuntimeMetadataToChatMessage(ChatMessage& message, const Json& metadata);
void backfillToolResults(const std::vector<const SessionMessage*>& group, std::vector<ThreadItem>& items);
std::string metadataTurnID(const Json& metadata);
ItemToolResult extractItemToolResult(const Json& object);
std::optional<MessageChangeSet> chatMessageChangeSetFromCoreAPI(const std::shared_ptr<coreapi::MessageChangeSet>& cs);
std::optional<TurnRollback> chatMessageTurnRollbackFromCoreAPI(const std::shared_ptr<coreapi::TurnRollback>& rb);

}  // namespace kyn::app::conv
