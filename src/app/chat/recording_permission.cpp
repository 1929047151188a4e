// The screen-recording permission request as it arrives on a turn's event stream.
// Only the prompt is raised here; the recorder answers it on its own side.
#include "app/bridge_shared.h"
#include "app/conversation_event_context.h"
#include "app/conversation_items.h"
#include "app/conversation_prompts.h"
#include "app/core/services.h"
#include "app/path_text.h"

namespace kyn::app {

void ConversationService::handleRecordingPermissionSetupLocked(StateWriteLock& lk,
                                                               const conv::conversationEventContext& ctx) {
  if (!ctx.event) return;
  std::string promptID = conv::approvalIDFromEvent(*ctx.event);
  if (lk->prompts.contains(promptID)) return;
  const auto& target = ctx.target;
  conv::ItemApprovalState approval{.ApprovalID = promptID,
                                   .Kind = "system_permission",
                                   .State = "pending",
                                   .Title = ctx_.t("recording.permission.title"),
                                   .Message = ctx_.t("recording.permission.message")};
  std::string callID = trimSpace(ctx.event->EffectiveRequestID());
  if (auto item =
          markItemApprovalLocked(lk, ctx.session, target.assistantMessageID, callID, "recording_prepare", &approval)) {
    emitItemSnapshotLocked(lk, target.sessionID, target.assistantMessageID, *item);
  }
  conv::promptState prompt{.Card = {.ID = promptID,
                                    .Kind = "system_permission",
                                    .Title = approval.Title,
                                    .Message = approval.Message,
                                    .SessionID = target.sessionID,
                                    .AssistantMessageID = target.assistantMessageID,
                                    .WorkspacePath = ctx.session ? ctx.session->WorkspacePath : std::string(),
                                    .Status = "pending",
                                    .CreatedAt = FormatRFC3339(localTime(ctx_.clock().Now())),
                                    .CallID = callID},
                           .AssistantMessageID = target.assistantMessageID,
                           .Source = "system-permission",
                           .Input = target.input};
  lk->prompts[promptID] = prompt;
  auto [text, level] = pendingPromptStatusTextAndLevel(prompt);
  beginMessageStatusWithKey(ctx.session, target.assistantMessageID, conv::promptStatusKey(promptID), text, level);
}

}  // namespace kyn::app
