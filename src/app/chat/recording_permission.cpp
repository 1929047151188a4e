/*
 * Puts up the card that asks for recording permission: it marks the tool-call item as pending,
 * stores the prompt and opens a waiting status line. Live events and restored sessions share this
 * path. The restore method matches the core's pending approvals to replies in the session, builds
 * an event for each match and feeds it to the setup method. The set it returns tells the caller
 * which approvals have a card.
 */
#include "app/chat/recording_permission.h"

#include "app/chat/item_deltas.h"
#include "app/chat/prompts.h"
#include "app/conversation/conversation_items.h"
#include "app/conversation/conversation_prompts.h"
#include "app/conversation/conversation_readers.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/path_text.h"
#include "coreapi/approvals.h"

namespace kyn::app {

void RecordingPermission::handleRecordingPermissionSetupLocked(StateWriteLock& lk,
                                                               const conv::conversationEventContext& ctx)
    KYN_REQUIRES(lk) {
  if (!ctx.event) return;
  std::string promptID = conv::approvalIDFromEvent(*ctx.event);
  // A repeated event for the same approval stops here, so the first card keeps its creation time
  // and its status line is not started again.
  if (lk->prompts.contains(promptID)) return;
  const auto& target = ctx.target;
  conv::ItemApprovalState approval{.ApprovalID = promptID,
                                   .Kind = "system_permission",
                                   .State = "pending",
                                   .Title = ctx_.t("recording.permission.title"),
                                   .Message = ctx_.t("recording.permission.message")};
  std::string callID = trimSpace(ctx.event->EffectiveRequestID());
  // Finding the tool-call item is optional: without it no snapshot is sent, but the card below is
  // still made and can be answered.
  if (auto item = prompts_.markItemApprovalLocked(lk, ctx.session, target.assistantMessageID, callID,
                                                  "recording_prepare", &approval)) {
    deltas_.emitItemSnapshotLocked(lk, target.sessionID, target.assistantMessageID, *item);
  }
  // Without a session the workspace stays empty, and respondPromptRPC then asks the gateway for it
  // when the answer is sent.
  conv::promptState prompt{.Card = {.ID = promptID,
                                    .Kind = "system_permission",
                                    .Title = approval.Title,
                                    .Message = approval.Message,
                                    .SessionID = target.sessionID,
                                    .AssistantMessageID = target.assistantMessageID,
                                    .WorkspacePath = ctx.session ? ctx.session->WorkspacePath.str() : std::string(),
                                    .Status = "pending",
                                    .CreatedAt = FormatRFC3339(localTime(ctx_.clock().Now())),
                                    .CallID = callID},
                           .AssistantMessageID = target.assistantMessageID,
                           .Source = "system-permission",
                           .Input = target.input};
  lk->prompts[promptID] = prompt;
  auto [text, level] = prompts_.pendingPromptStatusTextAndLevel(prompt);
  conv::beginMessageStatusWithKey(ctx.session, target.assistantMessageID, conv::promptStatusKey(promptID), text, level,
                                  ctx_.clock());
}

std::set<std::string> RecordingPermission::restoreRecordingPermissionPromptsLocked(
    StateWriteLock& lk, conv::sessionState& session, const std::vector<coreapi::PendingApprovalItem>& pending)
    KYN_REQUIRES(lk) {
  std::set<std::string> restored;
  const std::string interrupted = ctx_.t("conversation.interrupted");
  for (const auto& a : pending) {
    std::string approvalID = trimSpace(a.ApprovalID);
    if (a.ToolName != "recording_prepare" || approvalID.empty()) continue;
    std::string callID = conv::metadataString(conv::member(a.Metadata, "call_id"));
    conv::ChatMessage* target = nullptr;
    for (auto& m : session.Messages) {
      if (m.Role != "assistant") continue;
      for (auto& item : m.Items) {
        // An item matches by call ID, or by the approval already recorded on it, which covers
        // metadata that has no call_id.
        bool byCall = !callID.empty() && item.ID == callID;
        bool byApproval =
            item.Approval && item.Approval->Kind == "system_permission" && item.Approval->ApprovalID == approvalID;
        if (!byCall && !byApproval) continue;
        item.Status = "waiting";
        target = &m;
        // Takes over the matched item's ID, so that setup can find the item again even if the
        // metadata gave none. The loops run on, so the last match decides the target.
        callID = item.ID;
      }
    }
    // A card on no reply could never be answered: the caller cancels it in kyn-core.
    if (!target || callID.empty()) continue;
    restored.insert(approvalID);
    target->turnID = a.TurnID;
    target->State = "waiting";
    target->IsPlaceholder = false;
    // The reply is waiting again, so the line saying it was interrupted no longer holds. Lines are
    // matched by their text in the current translation.
    std::erase_if(target->Items,
                  [&](const conv::ThreadItem& item) { return item.Kind == "status" && item.Text == interrupted; });
    // Stands in for the live event: the call ID goes in as the request ID and the approval ID in
    // the payload, where setup reads them.
    adapter::Event ev;
    ev.RequestID = callID;
    ev.SessionID = session.ID;
    ev.Payload = Json{{"approval_id", approvalID}, {"kind", "system_permission"}};
    // If the card is already in the map, setup returns early, and the approval still counts as
    // restored.
    handleRecordingPermissionSetupLocked(
        lk, {.session = &session, .target = {.sessionID = session.ID, .assistantMessageID = target->ID}, .event = &ev});
    session.NeedsAttention = true;
  }
  return restored;
}

}  // namespace kyn::app
