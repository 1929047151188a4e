#pragma once
// Readers of approval, question and resolution events, and the item side of a
// prompt: the approval state that waits on a tool-call item. Pure; callers hold
// the state lock when they pass a message of the store.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/event.h"
#include "app/conversation/conversation_records.h"
#include "app/conversation/session_rekey.h"
#include "base/json.h"

namespace kyn::app::conv {

// The payload's "approval_id", else the event's effective request id.
std::string approvalIDFromEvent(const adapter::Event& event);
// (risk level, reason) from the payload's "preview" object.
std::pair<std::string, std::string> approvalPreviewFromEvent(const adapter::Event& event);
std::vector<bridgeRequestUserInputQuestion> parseRequestUserInputQuestions(const Json& payload);
// "tool.approval_required" or "approval.required".
bool isApprovalPromptKind(std::string_view eventType);
// One of the four events that report a prompt as answered.
bool isPromptResolvedEvent(std::string_view eventType);
// The prompt a resolution event names: "approval_id", "inquiry_id", the request id; "" for none.
std::string resolutionApprovalID(const adapter::Event& event);
// "answered" for questions; else by level: "approved", "denied" or "processed".
std::string approvalStateForResolution(const promptState& prompt, std::string_view level);

// Puts `approval` on the item `itemID` of the message, creating a waiting tool-call
// item when there is none. nullopt (and no change) for a blank id or when the item
// already carries an approval with the same id and state; else a copy of the item.
std::optional<ThreadItem> markItemApproval(ChatMessage& message, std::string_view itemID, std::string_view toolName,
                                           const ItemApprovalState& approval);

}  // namespace kyn::app::conv
