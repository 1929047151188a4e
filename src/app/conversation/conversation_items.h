#pragma once
// The items of an assistant reply as kyn-core's item events start, grow and
// complete them, and the status lines that say what the reply is doing or
// waiting for. Callers hold the state lock for writing; nothing here emits
// events or calls kyn-core.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/conversation/conversation_records.h"
#include "base/clock.h"
#include "base/json.h"

namespace kyn::app::conv {

inline constexpr std::ptrdiff_t kNoIndex = -1;

// Item events; `payload` is the event payload. A null message does nothing.
void applyItemStarted(ChatMessage* message, const Json& payload, const Clock& clock = Clock::Real());
// Only an empty delta is dropped: white space such as "\n\n" is text.
void applyItemDelta(ChatMessage* message, const Json& payload);
void applyItemCompleted(ChatMessage* message, const Json& payload, const Clock& clock = Clock::Real());
// Completes every item still empty or streaming; waiting and failed items stay.
void finalizeMessageItems(ChatMessage* message, const Clock& clock = Clock::Real());

// One item object; nullopt when `value` is not an object.
std::optional<ThreadItem> extractThreadItem(const Json& value);
// extractItemToolResult is shared with the transcript decoder (transcript_codec.h).
std::string formatToolResultOutput(const Json& object);
std::string joinStringSlice(const Json& value);
// Sets a blank start time to now, in UTC with nanoseconds.
void stampItemStarted(ThreadItem& item, const Clock& clock = Clock::Real());
void settleItemDuration(ThreadItem& item, const ThreadItem* previous, const Clock& clock = Clock::Real());
// First item whose id equals `id` exactly.
std::ptrdiff_t findItemIndex(const std::vector<ThreadItem>& items, std::string_view id);

// Status lines.
// Adds or updates a status line of an assistant reply, reusing the open line.
void appendStatusItemWithID(ChatMessage& message, std::string_view id, std::string_view text, std::string_view level,
                            std::string_view status, const Clock& clock = Clock::Real());
// "waiting" or "streaming": the line or reply is still open.
bool isOpenStatus(std::string_view status);
void appendStatusItem(ChatMessage* message, std::string_view text, std::string_view level, std::string_view status,
                      const Clock& clock = Clock::Real());
std::ptrdiff_t findStatusItemIndex(const std::vector<ThreadItem>& items, std::string_view id);
// The last status item that is exactly "waiting".
std::ptrdiff_t findPendingStatusIndex(const std::vector<ThreadItem>& items);
// "prompt:<id>", or "" for a blank id.
std::string promptStatusKey(std::string_view promptID);

// The first message of the session with exactly this id; null without a session or match.
ChatMessage* findSessionMessageByID(sessionState* session, std::string_view messageID);
const ChatMessage* findSessionMessageByID(const sessionState* session, std::string_view messageID);

// Message state and status line; nothing happens without the session or message.
void setMessageStatusWithItemStateKey(sessionState* session, std::string_view messageID, std::string_view key,
                                      std::string_view text, std::string_view level, std::string_view state,
                                      std::string_view itemState, const Clock& clock = Clock::Real());
void beginMessageStatusWithKey(sessionState* session, std::string_view messageID, std::string_view key,
                               std::string_view text, std::string_view level, const Clock& clock = Clock::Real());
void completeAssistantMessage(sessionState* session, std::string_view messageID, const Clock& clock = Clock::Real());

}  // namespace kyn::app::conv
