/*
 * Turns loosely typed event payloads into ids, texts and question lists, and writes approval state
 * onto the items of a chat message. Payload texts come out trimmed, and a missing or mistyped one
 * reads as empty, so callers test for emptiness instead of handling errors. Both id readers prefer
 * an id in the payload over the event's request id. Of these functions only markItemApproval
 * changes its argument.
 */
#include "app/conversation/conversation_prompts.h"

#include "app/conversation/conversation_items.h"
#include "app/conversation/conversation_readers.h"
#include "app/core/path_text.h"

namespace kyn::app::conv {
namespace {

std::string trimmedText(const Json& object, std::string_view key) {
  const Json& v = member(object, key);
  // The type check must come first, because get_ref throws when the value is not a string. A
  // number such as 5 therefore reads as "".
  return v.is_string() ? trimSpace(v.get_ref<const std::string&>()) : std::string();
}

}  // namespace

std::string approvalIDFromEvent(const adapter::Event& event) {
  std::string id = trimmedText(event.payloadMap(), "approval_id");
  return id.empty() ? event.EffectiveRequestID() : id;
}

std::pair<std::string, std::string> approvalPreviewFromEvent(const adapter::Event& event) {
  const Json& preview = member(event.payloadMap(), "preview");
  if (!preview.is_object()) return {};
  return {trimmedText(preview, "level"), trimmedText(preview, "reason")};
}

std::vector<bridgeRequestUserInputQuestion> parseRequestUserInputQuestions(const Json& payload) {
  std::vector<bridgeRequestUserInputQuestion> out;
  const Json& questions = member(payload, "questions");
  if (!questions.is_array()) return out;
  for (const auto& q : questions) {
    // Only non-objects are dropped. An empty object still yields a question with blank fields, so
    // the result can hold entries without an id.
    if (!q.is_object()) continue;
    bridgeRequestUserInputQuestion question{
        .ID = trimmedText(q, "id"), .Header = trimmedText(q, "header"), .Question = trimmedText(q, "question")};
    const Json& options = member(q, "options");
    if (options.is_array()) {
      for (const auto& o : options) {
        if (!o.is_object()) continue;
        question.Options.push_back({.Label = trimmedText(o, "label"), .Description = trimmedText(o, "description")});
      }
    }
    out.push_back(std::move(question));
  }
  return out;
}

bool isApprovalPromptKind(std::string_view eventType) {
  std::string t = trimSpace(eventType);
  return t == "tool.approval_required" || t == "approval.required";
}

bool isPromptResolvedEvent(std::string_view eventType) {
  std::string t = trimSpace(eventType);
  return t == "tool.approval_approved" || t == "tool.approval_rejected" || t == "approval.responded" ||
         t == "inquiry.responded";
}

std::string resolutionApprovalID(const adapter::Event& event) {
  // The keys are tried in order and a blank one is passed over: "approval_id" " " with
  // "inquiry_id" " i " gives "i".
  std::string id = runtimeStringValue(event.payloadMap(), {"approval_id", "inquiry_id"});
  if (!id.empty()) return id;
  return trimSpace(event.EffectiveRequestID());
}

std::string approvalStateForResolution(const promptState& prompt, std::string_view level) {
  // Questions are settled before the level is read, so "warning" on one gives "answered", not
  // "denied".
  if (prompt.Card.Kind == "request_user_input") return "answered";
  std::string l = toLowerASCII(trimSpace(level));
  if (l == "success") return "approved";
  if (l == "warning") return "denied";
  return "processed";
}

std::optional<ThreadItem> markItemApproval(ChatMessage& message, std::string_view itemID, std::string_view toolName,
                                           const ItemApprovalState& approval) {
  std::string id = trimSpace(itemID);
  if (id.empty()) return std::nullopt;
  auto idx = findItemIndex(message.Items, id);
  if (idx == kNoIndex) {
    std::string name = trimSpace(toolName);
    message.Items.push_back(
        {.ID = id, .Kind = "tool_call", .ToolName = name.empty() ? "tool" : name, .Status = "waiting"});
    idx = static_cast<std::ptrdiff_t>(message.Items.size() - 1);
  }
  // Bound only after the push_back above, which may reallocate Items and leave an earlier
  // reference dangling.
  ThreadItem& item = message.Items[static_cast<size_t>(idx)];
  // Only id and state count as a repeat; a new title or diff alone does not replace the stored
  // approval.
  if (item.Approval && item.Approval->ApprovalID == approval.ApprovalID && item.Approval->State == approval.State) {
    return std::nullopt;
  }
  item.Approval = approval;
  // Any other status stays, so an item that is already "completed" does not go back to waiting.
  if (trimSpace(item.Status).empty() || item.Status == "streaming") item.Status = "waiting";
  message.IsPlaceholder = false;
  return item;
}

}  // namespace kyn::app::conv
