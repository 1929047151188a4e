/*
 * Defines plain value records with their JSON field lists, plus the in-memory session that owns
 * the messages. A session holds ChatMessages, a message holds its ThreadItems and PromptCards, and
 * an item can carry a tool result and an approval. The delta and usage payloads stand apart and
 * name their session and message by id. Each record's field list sits right after the struct and
 * decides which members appear in JSON and under which key, so struct and list have to be changed
 * together. MessageIndex speeds up finding a message by id within a session and guards its own
 * cache with a lock.
 */
#pragma once
// The records that carry a conversation between kyn-core's events, the session
// store and the front end. They live in `conv` because the snapshot still holds
// messages as JSON under the same names; to_json gives the front end's shape.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/id/id.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/record_fields.h"
#include "base/time.h"
#include "coreapi/session_message.h"

namespace kyn::app::conv {

using ChangedFile = coreapi::ChangedFile;
using MessageChangeSet = coreapi::MessageChangeSet;
using RollbackFileSnapshot = coreapi::RollbackFileSnapshot;
using TurnRollback = coreapi::TurnRollback;

// Equality is memberwise, as in the other records here that default it. A new member takes part at
// once and needs a comparable type, or the operator is deleted.
struct AttachmentRef {
  std::string Name;
  std::string Path;
  std::string MIME;
  std::string Kind;
  std::string WorkspacePath;
  std::string OriginalPath;
  bool Copied = false;
  bool operator==(const AttachmentRef&) const = default;
};
// The name and path are written even when empty; the members marked OmitEmpty may be missing, so a
// reader of this JSON must cope with their absence.
KYN_RECORD_FIELDS(AttachmentRef, json::Field("name", &Self::Name), json::Field("path", &Self::Path),
                  json::Field("mime", &Self::MIME, json::Emit::OmitEmpty),
                  json::Field("kind", &Self::Kind, json::Emit::OmitEmpty),
                  json::Field("workspacePath", &Self::WorkspacePath, json::Emit::OmitEmpty),
                  json::Field("originalPath", &Self::OriginalPath, json::Emit::OmitEmpty),
                  json::Field("copied", &Self::Copied, json::Emit::OmitEmpty));
KYN_RECORD_OBJECT(AttachmentRef, "attachment must be an object");

struct RuntimeEvent {
  std::string ID;
  std::string Type;
  std::string Title;
  std::string Detail;
  std::string Status;
  std::string Timestamp;
  // The initializer matters: runtimeEventFromMetadata and similar code declare a record without
  // braces, which would leave a bare integer indeterminate.
  int64_t DurationMS = 0;
  bool operator==(const RuntimeEvent&) const = default;
};
KYN_RECORD_FIELDS(RuntimeEvent, json::Field("id", &Self::ID), json::Field("type", &Self::Type),
                  json::Field("title", &Self::Title), json::Field("detail", &Self::Detail),
                  json::Field("status", &Self::Status), json::Field("timestamp", &Self::Timestamp),
                  json::Field("durationMs", &Self::DurationMS));

// Status, output, error and duration are all marked OmitEmpty, so a result without content has no
// member that is sure to be written.
struct ItemToolResult {
  std::string Status;
  std::string Output;
  std::string Error;
  int64_t DurationMS = 0;
  bool operator==(const ItemToolResult&) const = default;
};
KYN_RECORD_FIELDS(ItemToolResult, json::Field("status", &Self::Status, json::Emit::OmitEmpty),
                  json::Field("output", &Self::Output, json::Emit::OmitEmpty),
                  json::Field("error", &Self::Error, json::Emit::OmitEmpty),
                  json::Field("durationMs", &Self::DurationMS, json::Emit::OmitEmpty));

struct bridgeRequestUserInputOption {
  std::string Label;
  std::string Description;
  bool operator==(const bridgeRequestUserInputOption&) const = default;
};
KYN_RECORD_FIELDS(bridgeRequestUserInputOption, json::Field("label", &Self::Label),
                  json::Field("description", &Self::Description, json::Emit::OmitEmpty));

// parseRequestUserInputQuestions fills this without checking for content, so the id and the
// question text may both be blank. Code that uses the id as a key has to allow for that.
struct bridgeRequestUserInputQuestion {
  std::string ID;
  std::string Header;
  std::string Question;
  // Empty when the payload had no option list or none of its entries was an object; the two cases
  // cannot be told apart here.
  std::vector<bridgeRequestUserInputOption> Options;
  bool operator==(const bridgeRequestUserInputQuestion&) const = default;
};
KYN_RECORD_FIELDS(bridgeRequestUserInputQuestion, json::Field("id", &Self::ID), json::Field("header", &Self::Header),
                  json::Field("question", &Self::Question),
                  json::Field("options", &Self::Options, json::Emit::OmitEmpty));

// The approval as shown on a tool-call item. markItemApproval stores it as a whole, so fields left
// blank in a newer approval also blank the older values.
struct ItemApprovalState {
  // Together with State this decides whether markItemApproval sees a repeat. An update that
  // changes only other fields under the same pair is ignored.
  std::string ApprovalID;
  std::string Kind;
  // approvalStateForResolution supplies the words for a settled prompt: "answered", "approved",
  // "denied" or "processed". Since State is plain text, a new word compiles everywhere and has to
  // be checked by hand wherever states are compared.
  std::string State;
  std::string Title;
  std::string Message;
  std::string RiskLevel;
  std::string Reason;
  std::string Diff;
  std::string DiffPath;
  std::vector<bridgeRequestUserInputQuestion> Questions;
  std::string ResolvedAt;
  bool operator==(const ItemApprovalState&) const = default;
};
KYN_RECORD_FIELDS(ItemApprovalState, json::Field("approvalId", &Self::ApprovalID), json::Field("kind", &Self::Kind),
                  json::Field("state", &Self::State), json::Field("title", &Self::Title, json::Emit::OmitEmpty),
                  json::Field("message", &Self::Message, json::Emit::OmitEmpty),
                  json::Field("riskLevel", &Self::RiskLevel, json::Emit::OmitEmpty),
                  json::Field("reason", &Self::Reason, json::Emit::OmitEmpty),
                  json::Field("diff", &Self::Diff, json::Emit::OmitEmpty),
                  json::Field("diffPath", &Self::DiffPath, json::Emit::OmitEmpty),
                  json::Field("questions", &Self::Questions, json::Emit::OmitEmpty),
                  json::Field("resolvedAt", &Self::ResolvedAt, json::Emit::OmitEmpty));

// Items are built with designated initializers, for example ID, Kind, ToolName, Status. C++ wants
// those in declaration order, so moving members around or adding a constructor breaks such code.
struct ThreadItem {
  std::string ID;
  std::string Kind;
  std::string Text;
  std::string Reasoning;
  // markItemApproval fills in "tool" when it creates an item and is given a blank name; for an
  // existing item it leaves the name alone.
  std::string ToolName;
  std::string ToolArgs;
  // Absent is different from a result whose fields are all empty, so test the optional before
  // reading the status or output.
  std::optional<ItemToolResult> ToolResult;
  std::string Category;
  std::string Level;
  // An approval moves a blank or "streaming" status to "waiting" and leaves others alone. The
  // "streaming" comparison is exact, without trimming or case folding.
  std::string Status;
  std::string StartedAt;
  int64_t DurationMS = 0;
  // Holds one approval at a time: marking the item with a different approval id overwrites the
  // former one.
  std::optional<ItemApprovalState> Approval;
  bool operator==(const ThreadItem&) const = default;
};
KYN_RECORD_FIELDS(ThreadItem, json::Field("id", &Self::ID), json::Field("kind", &Self::Kind),
                  json::Field("text", &Self::Text, json::Emit::OmitEmpty),
                  json::Field("reasoning", &Self::Reasoning, json::Emit::OmitEmpty),
                  json::Field("toolName", &Self::ToolName, json::Emit::OmitEmpty),
                  json::Field("toolArgs", &Self::ToolArgs, json::Emit::OmitEmpty),
                  json::Field("toolResult", &Self::ToolResult, json::Emit::OmitEmpty),
                  json::Field("category", &Self::Category, json::Emit::OmitEmpty),
                  json::Field("level", &Self::Level, json::Emit::OmitEmpty),
                  json::Field("status", &Self::Status, json::Emit::OmitEmpty),
                  json::Field("startedAt", &Self::StartedAt, json::Emit::OmitEmpty),
                  json::Field("durationMs", &Self::DurationMS, json::Emit::OmitEmpty),
                  json::Field("approval", &Self::Approval, json::Emit::OmitEmpty));

struct PromptCard {
  std::string ID;
  // "request_user_input" marks a question, and approvalStateForResolution then returns "answered"
  // whatever the level. Other kinds are resolved by level.
  std::string Kind;
  std::string Title;
  std::string Message;
  bool AllowText = false;
  Id SessionID;
  std::string AssistantMessageID;
  std::string WorkspacePath;
  std::string DiffPath;
  std::string Diff;
  std::string Status;
  std::string ResolvedAt;
  std::string CreatedAt;
  std::string RiskLevel;
  std::vector<bridgeRequestUserInputQuestion> Questions;
  std::string CallID;
  bool operator==(const PromptCard&) const = default;
};
// Unlike the optional details, "allowText" and the ids have no OmitEmpty, so false and blank
// values are written too.
KYN_RECORD_FIELDS(PromptCard, json::Field("id", &Self::ID), json::Field("kind", &Self::Kind),
                  json::Field("title", &Self::Title), json::Field("message", &Self::Message),
                  json::Field("allowText", &Self::AllowText), json::Field("sessionId", &Self::SessionID),
                  json::Field("assistantMessageId", &Self::AssistantMessageID),
                  json::Field("workspacePath", &Self::WorkspacePath),
                  json::Field("diffPath", &Self::DiffPath, json::Emit::OmitEmpty),
                  json::Field("diff", &Self::Diff, json::Emit::OmitEmpty),
                  json::Field("status", &Self::Status, json::Emit::OmitEmpty),
                  json::Field("resolvedAt", &Self::ResolvedAt, json::Emit::OmitEmpty),
                  json::Field("createdAt", &Self::CreatedAt),
                  json::Field("riskLevel", &Self::RiskLevel, json::Emit::OmitEmpty),
                  json::Field("questions", &Self::Questions, json::Emit::OmitEmpty),
                  json::Field("callId", &Self::CallID, json::Emit::OmitEmpty));

// Equality also covers Rollback, turnID and retryStart, which the field list leaves out. Two
// messages can thus give the same JSON and still compare unequal.
struct ChatMessage {
  std::string ID;
  std::string Role;
  std::string Content;
  std::string State;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::vector<AttachmentRef> Attachments;
  std::vector<RuntimeEvent> RuntimeEvents;
  std::string RuntimeSummary;
  std::string ImplementationResult;
  std::string VerificationResult;
  std::string VerificationVerdict;
  std::string VerificationSummary;
  std::vector<std::string> VerificationCovered;
  std::vector<std::string> VerificationOpenRisks;
  std::vector<std::string> VerificationEvidence;
  std::vector<PromptCard> Prompts;
  std::optional<MessageChangeSet> ChangeSet;
  // markItemApproval clears this once an approval lands on an item, as the message then has
  // something to show.
  bool IsPlaceholder = false;
  // New items go to the end, and adding one may move the others in memory. Keep an index or an id
  // across a push_back, not a reference.
  std::vector<ThreadItem> Items;
  // Kept out of the front end's JSON; the transcript codec stores what it needs.
  std::optional<TurnRollback> Rollback;
  // This and retryStart are absent from the field list below, so they do not reach the front end;
  // adding them there would expose them.
  std::string turnID;
  bool retryStart = false;
  bool operator==(const ChatMessage&) const = default;
};
// The change set goes to the page in full: every member, "files" a list even when empty.
KYN_RECORD_FIELDS(ChatMessage, json::Field("id", &Self::ID), json::Field("role", &Self::Role),
                  json::Field("content", &Self::Content), json::Field("state", &Self::State),
                  json::Field("createdAt", &Self::CreatedAt), json::Field("updatedAt", &Self::UpdatedAt),
                  json::Field("attachments", &Self::Attachments, json::Emit::OmitEmpty),
                  json::Field("runtimeEvents", &Self::RuntimeEvents, json::Emit::OmitEmpty),
                  json::Field("runtimeSummary", &Self::RuntimeSummary),
                  json::Field("implementationResult", &Self::ImplementationResult, json::Emit::OmitEmpty),
                  json::Field("verificationResult", &Self::VerificationResult, json::Emit::OmitEmpty),
                  json::Field("verificationVerdict", &Self::VerificationVerdict, json::Emit::OmitEmpty),
                  json::Field("verificationSummary", &Self::VerificationSummary, json::Emit::OmitEmpty),
                  json::Field("verificationCoveredChecks", &Self::VerificationCovered, json::Emit::OmitEmpty),
                  json::Field("verificationOpenRisks", &Self::VerificationOpenRisks, json::Emit::OmitEmpty),
                  json::Field("verificationEvidence", &Self::VerificationEvidence, json::Emit::OmitEmpty),
                  json::Field("prompts", &Self::Prompts, json::Emit::OmitEmpty),
                  json::Field("changeSet", &Self::ChangeSet, json::Emit::Whole),
                  json::Field("isPlaceholder", &Self::IsPlaceholder, json::Emit::OmitEmpty),
                  json::Field("items", &Self::Items, json::Emit::OmitEmpty));

// The zero defaults let metadataBreakdown start from a bare declaration. No total is stored, and
// nothing here ties the parts to the token counts of TurnUsagePayload.
struct ContextBreakdown {
  int64_t Messages = 0;
  int64_t SystemTools = 0;
  int64_t McpTools = 0;
  int64_t Skills = 0;
  int64_t SystemPrompt = 0;
  int64_t Other = 0;
  bool operator==(const ContextBreakdown&) const = default;
};
KYN_RECORD_FIELDS(ContextBreakdown, json::Field("messages", &Self::Messages),
                  json::Field("systemTools", &Self::SystemTools), json::Field("mcpTools", &Self::McpTools),
                  json::Field("skills", &Self::Skills), json::Field("systemPrompt", &Self::SystemPrompt),
                  json::Field("other", &Self::Other));

// Carries a text delta and, optionally, a full item. Only "item" may be left out of the JSON; the
// string members are written even when blank.
struct ConversationDeltaPayload {
  std::string SessionID;
  std::string MessageID;
  std::string ItemID;
  std::string Kind;
  std::string DeltaType;
  std::string Delta;
  std::string Status;
  std::optional<ThreadItem> Item;
  bool operator==(const ConversationDeltaPayload&) const = default;
};
KYN_RECORD_FIELDS(ConversationDeltaPayload, json::Field("sessionId", &Self::SessionID),
                  json::Field("messageId", &Self::MessageID), json::Field("itemId", &Self::ItemID),
                  json::Field("kind", &Self::Kind), json::Field("deltaType", &Self::DeltaType),
                  json::Field("delta", &Self::Delta), json::Field("status", &Self::Status),
                  json::Field("item", &Self::Item, json::Emit::OmitEmpty));

// Ids are plain strings here, whereas sessionState and PromptCard hold the session as an Id, so
// filling this record takes a conversion.
struct TurnUsagePayload {
  std::string SessionID;
  std::string MessageID;
  std::string TurnID;
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  int64_t TotalTokens = 0;
  int64_t LastPromptTokens = 0;
  // The member has the same name as its type, so the type is spelled from the global namespace. An
  // unqualified name would change meaning inside the class and make the declaration ill-formed.
  std::optional<::kyn::app::conv::ContextBreakdown> ContextBreakdown;
  bool operator==(const TurnUsagePayload&) const = default;
};
KYN_RECORD_FIELDS(TurnUsagePayload, json::Field("sessionId", &Self::SessionID),
                  json::Field("messageId", &Self::MessageID), json::Field("turnId", &Self::TurnID),
                  json::Field("promptTokens", &Self::PromptTokens),
                  json::Field("completionTokens", &Self::CompletionTokens),
                  json::Field("totalTokens", &Self::TotalTokens),
                  json::Field("lastPromptTokens", &Self::LastPromptTokens),
                  json::Field("contextBreakdown", &Self::ContextBreakdown, json::Emit::OmitEmpty));

// Message ids to positions, so that a turn's events find their message without a
// scan from the front. The list stays a plain vector that code changes freely: the
// index notices a list of another size or buffer, checks the id at every hit, and
// scans before it answers "none", so an append, a truncation or a new transcript
// needs no call here. Its own lock lets readers under the shared state lock use it.
class MessageIndex {
 public:
  // Starts with a null buffer and size 0, so the first lookup in a list that has messages sees a
  // mismatch and builds the map.
  MessageIndex() = default;
  // A copy belongs to another list and starts empty.
  MessageIndex(const MessageIndex&) {}
  // Empties this index instead of taking over the other's entries, whose buffer pointer belongs to
  // another vector. With copying declared there is no implicit move, so moving a session resets
  // its index too.
  MessageIndex& operator=(const MessageIndex&);

  // The first message with exactly this id, or null.
  ChatMessage* find(std::vector<ChatMessage>& messages, std::string_view id);

 private:
  // is_transparent here and equal_to<> on the map are both needed for lookup by string_view; with
  // only one of them, find would demand a std::string key.
  struct hash {
    using is_transparent = void;
    // The standard guarantees equal hashes for a string and a string_view of the same characters,
    // so stored keys and lookups agree.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Does not lock by itself: find already holds mu_ when it calls this.
  void rebuild(const std::vector<ChatMessage>& messages) KYN_REQUIRES(mu_);

  Mutex mu_;
  // Stores positions, not pointers. With duplicate ids the lowest position is kept, so a rebuilt
  // map agrees with a scan from the front.
  std::unordered_map<std::string, size_t, hash, std::equal_to<>> at_ KYN_GUARDED_BY(mu_);
  // Only compared, never dereferenced, so it may outlive the buffer it once pointed to.
  const ChatMessage* data_ KYN_GUARDED_BY(mu_) = nullptr;
  // Catches what the pointer cannot: growing from 3 to 4 messages within spare capacity keeps the
  // buffer but changes the size.
  size_t size_ KYN_GUARDED_BY(mu_) = 0;
};

// One chat session as the application holds it.
struct sessionState {
  Id ID;
  std::string Title;
  Id WorkspacePath;
  // Pointers returned by the index point into this vector. An append may reallocate it and an
  // erase shifts later messages, so look the message up again afterwards.
  std::vector<ChatMessage> Messages;
  bool Running = false;
  bool Persisted = false;
  bool NeedsAttention = false;
  // kyn-core is restoring the files of a rollback; the transcript is cut after it.
  bool RollingBack = false;
  // A Time value, while the timestamps inside the messages are strings, so the two cannot be
  // compared directly.
  Time UpdatedAt;
  // Lookups through findSessionMessageByID keep it; nothing else touches it.
  mutable MessageIndex messageIndex;
};

}  // namespace kyn::app::conv
