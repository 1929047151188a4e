/*
 * Turns the approval and question events of a running turn into prompts the user can answer. An
 * approval's diff is fetched first by pendingReviewForEvent and reaches the handler in the event
 * context, so no call to kyn-core is made from the handlers here. Under the state's write lock,
 * each handler marks the item in the transcript, stores a prompt in the shared prompts map, then
 * adds a runtime event, a message status and a notification. The prompt id ties these together and
 * also guards against handling the same request twice.
 */
#include "app/chat/approvals.h"

#include "adapter/gateway.h"
#include "adapter/records_review.h"
#include "app/chat/item_deltas.h"
#include "app/chat/prompts.h"
#include "app/chat/recording_permission.h"
#include "app/conversation/conversation_items.h"
#include "app/conversation/conversation_prompts.h"
#include "app/conversation/conversation_readers.h"
#include "app/conversation/conversation_timeline.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"

namespace kyn::app {
namespace {

// Shared by the item, the card and the runtime event of a question, so the three always read
// alike.
inline constexpr const char* kQuestionTitle = "需要确认计划问题";
// Used only when the request holds no questions at all.
inline constexpr const char* kQuestionMessageDefault = "请回答以下问题以继续规划。";

}  // namespace

// Filters on event type and kind before calling, so events that need no diff cost no request to
// kyn-core. The system_permission test mirrors the one in handleConversationApprovalLocked, which
// makes no card for that kind; change the two together.
adapter::PendingReview Approvals::pendingReviewForEvent(const adapter::Event& event) {
  std::string type = trimSpace(event.EventType);
  if (type != "approval.required" && type != "tool.approval_required") return {};
  if (conv::runtimeStringValue(event.payloadMap(), {"kind"}) == "system_permission") return {};
  // The call carries nothing from the event: the answer is whatever review kyn-core holds pending
  // at that moment, not one looked up by approval id.
  return coreValueOrNil<adapter::PendingReview>(
      &core_, adapter::PendingReview{},
      [](adapter::bridgeRuntimeGateway& gw) { return gw.CorePendingReviewRPC(coreCtx()); });
}

void Approvals::handleConversationApprovalLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx)
    KYN_REQUIRES(lk) {
  if (!ctx.event) return;
  const Json& payload = ctx.payload();
  // Permission requests leave before a prompt id is worked out, so this method stores no prompt
  // and sends no notification for them.
  if (conv::runtimeStringValue(payload, {"kind"}) == "system_permission") {
    recording_.handleRecordingPermissionSetupLocked(lk, ctx);
    return;
  }
  const adapter::PendingReview& review = ctx.review;
  std::string promptID = conv::approvalIDFromEvent(*ctx.event);
  // Comes before the first write: a repeated event with a known id leaves the stored prompt as it
  // is and adds no second status, runtime event or notification.
  if (lk->prompts.contains(promptID)) return;

  auto [risk, reason] = conv::approvalPreviewFromEvent(*ctx.event);
  // The reason taken from the event wins, then the event's message, then the translated default.
  // With no reason and the message "rm -rf tmp?", the card shows "rm -rf tmp?".
  std::string cardMessage = firstNonEmptyString({reason, ctx.message, ctx_.t("approval.card.message_default")});
  conv::ItemApprovalState approval{.ApprovalID = promptID,
                                   .Kind = "approval",
                                   .State = "pending",
                                   .Title = ctx_.t("approval.card.title"),
                                   .Message = cardMessage,
                                   .RiskLevel = risk,
                                   .Reason = reason,
                                   .Diff = review.Diff,
                                   .DiffPath = review.Path};
  const auto& target = ctx.target;
  std::string callID = trimSpace(ctx.event->EffectiveRequestID());
  std::string toolName = conv::metadataString(conv::member(payload, "tool"));
  // There may be no item to mark. Then no snapshot goes out, but the prompt below is still stored
  // and can be answered.
  if (auto item =
          prompts_.markItemApprovalLocked(lk, ctx.session, target.assistantMessageID, callID, toolName, &approval)) {
    deltas_.emitItemSnapshotLocked(lk, target.sessionID, target.assistantMessageID, *item);
  }

  // Carries the diff and risk again, along with the session, message, source and input it belongs
  // to. The session pointer may be null, which only empties the workspace path; the ids come from
  // the target.
  conv::promptState prompt{.Card = {.ID = promptID,
                                    .Kind = "approval",
                                    .Title = approval.Title,
                                    .Message = cardMessage,
                                    .AllowText = false,
                                    .SessionID = target.sessionID,
                                    .AssistantMessageID = target.assistantMessageID,
                                    .WorkspacePath = ctx.session ? ctx.session->WorkspacePath.str() : std::string(),
                                    .DiffPath = review.Path,
                                    .Diff = review.Diff,
                                    .Status = "pending",
                                    .CreatedAt = nowText(ctx_.clock()),
                                    .RiskLevel = risk,
                                    .CallID = callID},
                           .AssistantMessageID = target.assistantMessageID,
                           .Source = target.source,
                           .Input = target.input};
  // Stores a copy; the local prompt is still read below for the status text and the notification.
  lk->prompts[promptID] = prompt;

  // Uses the event's message rather than cardMessage, so a reason shows on the card and in the
  // notification but not in this entry.
  conv::appendRuntimeEventLocked(ctx.session, target.assistantMessageID, "approval",
                                 fallbackText(ctx.message, ctx_.t("approval.notification.message_default")),
                                 ctx_.t("approval.runtime_event.detail"), "waiting", ctx_.clock());
  auto [text, level] = prompts_.pendingPromptStatusTextAndLevel(prompt);
  // The status key is derived from the prompt id, which ties this status to its prompt.
  conv::beginMessageStatusWithKey(ctx.session, target.assistantMessageID, conv::promptStatusKey(promptID), text, level,
                                  ctx_.clock());
  ctx_.pushNotificationLocked(lk, ctx_.t("approval.notification.title"), prompt.Card.Message, "warning");
}

// Follows the same steps as the approval handler, but takes its ids and text from the payload and
// carries questions instead of a diff and a risk level.
void Approvals::handleConversationRequestUserInputLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx)
    KYN_REQUIRES(lk) {
  if (!ctx.event) return;
  const Json& payload = ctx.payload();
  // The two ids fall back in a chain: the call id to the event's request id, the prompt id to the
  // call id. A payload with call_id "q1" and no approval_id gives "q1" for both.
  std::string callID = conv::runtimeStringValue(payload, {"call_id"});
  if (callID.empty()) callID = ctx.event->EffectiveRequestID();
  std::string promptID = conv::runtimeStringValue(payload, {"approval_id"});
  if (promptID.empty()) promptID = callID;
  if (lk->prompts.contains(promptID)) return;

  auto questions = conv::parseRequestUserInputQuestions(payload);
  // The first question stands for the card even when its text is empty.
  std::string message = questions.empty() ? std::string(kQuestionMessageDefault) : questions.front().Question;
  conv::ItemApprovalState approval{.ApprovalID = promptID,
                                   .Kind = "request_user_input",
                                   .State = "pending",
                                   .Title = kQuestionTitle,
                                   .Message = message,
                                   .Questions = questions};
  const auto& target = ctx.target;
  // The tool name is fixed here, where an approval reads it from the payload.
  if (auto item = prompts_.markItemApprovalLocked(lk, ctx.session, target.assistantMessageID, callID,
                                                  "request_user_input", &approval)) {
    deltas_.emitItemSnapshotLocked(lk, target.sessionID, target.assistantMessageID, *item);
  }

  // The source is a fixed text in place of the target's, which marks the prompt as a question; the
  // input is still that of the turn.
  conv::promptState prompt{.Card = {.ID = promptID,
                                    .Kind = "request_user_input",
                                    .Title = kQuestionTitle,
                                    .Message = message,
                                    .AllowText = false,
                                    .SessionID = target.sessionID,
                                    .AssistantMessageID = target.assistantMessageID,
                                    .WorkspacePath = ctx.session ? ctx.session->WorkspacePath.str() : std::string(),
                                    .Status = "pending",
                                    .CreatedAt = nowText(ctx_.clock()),
                                    .Questions = questions,
                                    .CallID = callID},
                           .AssistantMessageID = target.assistantMessageID,
                           .Source = "request-user-input",
                           .Input = target.input};
  lk->prompts[promptID] = prompt;

  conv::appendRuntimeEventLocked(ctx.session, target.assistantMessageID, "interaction", kQuestionTitle, message,
                                 "waiting", ctx_.clock());
  auto [text, level] = prompts_.pendingPromptStatusTextAndLevel(prompt);
  conv::beginMessageStatusWithKey(ctx.session, target.assistantMessageID, conv::promptStatusKey(promptID), text, level,
                                  ctx_.clock());
  ctx_.pushNotificationLocked(lk, ctx_.t("notification.needs_confirmation.title"), message, "warning");
}

}  // namespace kyn::app
