/*
 * Repairs stored assistant messages whose turn was cut off: open ones end as failed with a status
 * line, and approvals still pending are cancelled, also in messages that had already finished.
 */
#include "app/session/session_repair.h"

#include "app/conversation/conversation_items.h"
#include "app/conversation/session_title.h"
#include "app/core/bridge_shared.h"
#include "app/core/path_text.h"
#include "app/id/id.h"

namespace kyn::app::conv {

bool normalizeInterruptedAssistantMessagesExcept(std::vector<ChatMessage>& messages, std::string_view text,
                                                 const std::set<std::string>& spared, const Clock& clock) {
  bool changed = false;
  // Taken once, so approvals cancelled in one pass share the same ResolvedAt.
  std::string now = FormatRFC3339(localTime(clock.Now()));
  auto cancelPending = [&](ThreadItem& item) {
    if (!item.Approval || toLowerASCII(trimSpace(item.Approval->State)) != "pending") return false;
    item.Approval->State = "cancelled";
    item.Approval->ResolvedAt = now;
    return true;
  };
  for (auto& m : messages) {
    if (m.Role != "assistant") continue;
    bool live = false;
    for (const auto& item : m.Items) {
      if (item.Approval && item.Approval->Kind == "system_permission" && item.Approval->State == "pending" &&
          spared.contains(item.Approval->ApprovalID)) {
        live = true;
      }
    }
    // One spared request keeps the whole message as it is, its other items and approvals included.
    if (live) continue;
    std::string state = toLowerASCII(trimSpace(m.State));
    if (isOpenStatus(state)) {
      m.State = "failed";
      m.IsPlaceholder = false;
      for (auto& item : m.Items) {
        if (isOpenStatus(toLowerASCII(trimSpace(item.Status)))) item.Status = "failed";
        cancelPending(item);
      }
      appendStatusItemWithID(m, "", text, "warning", "failed", clock);
      changed = true;
      continue;
    }
    // cancelPending stands first so that || cannot skip it once changed is true; otherwise later
    // approvals would stay pending.
    for (auto& item : m.Items) changed = cancelPending(item) || changed;
  }
  return changed;
}

}  // namespace kyn::app::conv
