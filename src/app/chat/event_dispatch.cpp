// One dispatcher for every runtime event of a turn: it applies the event to the
// session and its assistant message and says whether to save and to refresh.

#include <set>

#include "adapter/core_methods.h"
#include "adapter/event_sink.h"
#include "app/chat/approvals.h"
#include "app/chat/event_dispatch.h"
#include "app/chat/prompts.h"
#include "app/conversation/conversation_items.h"
#include "app/conversation/conversation_prompts.h"
#include "app/conversation/conversation_readers.h"
#include "app/conversation/conversation_runtime_timeline.h"
#include "app/conversation/conversation_timeline.h"
#include "app/conversation/session_title.h"
#include "app/conversation/status_text.h"
#include "app/conversation/turn_endings.h"
#include "app/core/app_context.h"
#include "app/core/event_hub.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "base/log.h"
#include "base/utf8.h"

namespace kyn::app {

namespace {

// The match is exact and case-sensitive, which is why the context carries the event type already
// trimmed.
bool isOneOf(std::string_view type, std::initializer_list<std::string_view> set) {
  for (auto s : set)
    if (type == s) return true;
  return false;
}

// Only a placeholder title is replaced, so a title the session already has survives the end of
// every later turn.
void renamePlaceholderTitle(conv::sessionState& session, const std::string& input) {
  if (conv::isAutoSessionPlaceholderTitle(session.Title)) session.Title = conv::autoSessionTitle(session, input);
}

}  // namespace

// A missing message counts as terminal here but as not completed in assistantMessageCompleted, so
// the two are not interchangeable. A failed message is terminal without being completed.
bool messageInTerminalState(const conv::sessionState* session, std::string_view messageID) {
  const conv::ChatMessage* m = conv::findSessionMessageByID(session, messageID);
  if (!m) return true;
  std::string state = toLowerASCII(trimSpace(m->State));
  return state == "completed" || state == "failed";
}

bool assistantMessageCompleted(const conv::sessionState* session, std::string_view messageID) {
  const conv::ChatMessage* m = conv::findSessionMessageByID(session, messageID);
  return m && toLowerASCII(trimSpace(m->State)) == "completed";
}

// These types carry text that is joined or shown as it came. Trimming a delta would lose the blank
// between two pieces: "fix" and " it" would become "fixit".
std::string normalizeConversationEventMessage(std::string_view eventType, std::string_view message) {
  if (isOneOf(eventType, {"text.delta", "text.final", "turn.item_delta", "turn.item_started", "turn.item_completed"}))
    return std::string(message);
  return trimSpace(message);
}

// Length is counted in code points, not bytes, so a multi-byte character is never split. A name of
// 30 stays whole; one of 40 becomes its first 30 and the ellipsis, 31 in all. A fallback is cut
// the same way.
std::string completionNoticeName(std::string_view title, std::string_view fallback) {
  std::string name = trimSpace(title);
  if (name.empty()) name = std::string(fallback);
  if (utf8::CountRunes(name) > 30) name = std::string(utf8::TruncateRunes(name, 30)) + "…";
  return name;
}

void markRejectedStart(const conv::conversationEventContext& ctx) {
  if (ctx.eventType != "request.failed") return;
  const Json& payload = ctx.payload();
  const Json& method = conv::member(payload, "rpc_method");
  const Json& code = conv::member(payload, "rpc_code");
  // The type is tested before the value is read, so a payload without a method, or with one that
  // is not a string, ends here instead of reaching the conversion.
  if (!method.is_string() || method.get<std::string>() != adapter::coreMethod::CoreStartTurnStreamWithRequestRPC)
    return;
  // A code held as a floating-point number is not the integer kyn-core sent.
  if (!code.is_number_integer() || code.get<int64_t>() != kInvalidParams) return;
  // The message may have been removed while the start was under way; then there is nothing to
  // mark.
  if (auto* m = conv::findSessionMessageByID(ctx.session, ctx.target.assistantMessageID)) m->retryStart = true;
}

bool conversationCancelledLocked(const StateReadLock& lk, const Id& sessionID, const std::string& assistantMessageID)
    KYN_REQUIRES_SHARED(lk) {
  // The map holds one running turn per session, so the message ID is compared as well: a stop
  // asked for one reply must not be taken for a stop of another in the same session. Once the
  // entry is removed the answer is false, even if the turn was stopped.
  auto it = lk->runningConversations.find(sessionID);
  return it != lk->runningConversations.end() && it->second.AssistantMessageID == assistantMessageID &&
         it->second.Cancelled;
}

// Works in three steps: the save and refresh flags come from the type alone, item events then
// change the reply's items, and last a single branch handles the type. Handlers that return early
// leave the flags as they are, so an event that changed nothing can still cause a save.
std::pair<bool, bool> EventDispatch::handleConversationEventLocked(StateWriteLock& lk,
                                                                   const conv::conversationEventContext& ctx)
    KYN_REQUIRES(lk) {
  const std::string& type = ctx.eventType;
  // This is a list of exceptions: a type unknown here is saved. Item, plan and usage events do not
  // ask for a save themselves.
  bool persist = !isOneOf(
      type, {"turn.item_started", "turn.item_delta", "turn.item_completed", "turn.plan_delta", "turn.token_usage"});
  bool refresh =
      isOneOf(type, {"approval.required", "tool.approval_required", "tool.approval_approved", "tool.approval_rejected",
                     "approval.responded", "inquiry.responded", "turn.request_user_input"});

  // May be null when the reply is gone. Item events then skip this block, and the branches below
  // have to cope with a missing message themselves.
  conv::ChatMessage* message = conv::findSessionMessageByID(ctx.session, ctx.target.assistantMessageID);
  if (message) {
    const Json& payload = ctx.payload();
    // Items are updated before the branch and without looking at messageCompleted, so the text of
    // a late delta is kept although the reply's state no longer moves.
    if (type == "turn.item_started") {
      conv::applyItemStarted(message, payload, ctx_.clock());
      message->IsPlaceholder = false;
    } else if (type == "turn.item_delta") {
      conv::applyItemDelta(message, payload);
      message->IsPlaceholder = false;
    } else if (type == "turn.item_completed") {
      conv::applyItemCompleted(message, payload, ctx_.clock());
      message->IsPlaceholder = false;
    }
  }

  if (isOneOf(type, {"approval.required", "tool.approval_required"})) {
    approvals_.handleConversationApprovalLocked(lk, ctx);
  } else if (type == "turn.token_usage") {
    handleConversationTokenUsageLocked(lk, ctx);
  } else if (conv::isPromptResolvedEvent(type)) {
    // Only the refresh flag is taken from the resolution; whether to save stays as the type
    // decided above.
    auto [_, resolvedRefresh] = prompts_.handleConversationResolutionLocked(lk, ctx);
    refresh = resolvedRefresh;
  } else if (isOneOf(type, {"request.started", "turn.started"})) {
    handleConversationStartedLocked(lk, ctx);
  } else if (isOneOf(type, {"turn.item_delta", "turn.plan_delta"})) {
    // A delta kyn-core sent after the turn's end still adds its text, but a
    // completed reply stays completed: streaming again, the stream's close would
    // take it for a broken one.
    if (message && !ctx.messageCompleted) message->State = "streaming";
  } else if (type == "turn.request_user_input") {
    approvals_.handleConversationRequestUserInputLocked(lk, ctx);
  } else if (isOneOf(type, {"tool.result", "turn.item_completed"})) {
    // A tool.result shares this handler for its step and state, but unlike turn.item_completed it
    // has not changed an item above.
    handleConversationItemCompletedLocked(lk, ctx);
  } else if (isOneOf(type, {"request.failed", "turn.error"})) {
    handleConversationFailureLocked(lk, ctx);
  } else if (type == "text.final") {
    handleConversationTextFinalLocked(lk, ctx);
  } else if (isOneOf(type, {"turn.completed", "request.completed"})) {
    handleConversationTurnCompletedLocked(lk, ctx);
  } else {
    // Types without a branch of their own end here, such as tool.executing. They can add a step to
    // the reply.
    handleConversationRuntimeEventLocked(lk, ctx);
  }
  return {persist, refresh};
}

void EventDispatch::handleConversationStartedLocked([[maybe_unused]] StateWriteLock& lk,
                                                    const conv::conversationEventContext& ctx) KYN_REQUIRES(lk) {
  if (!ctx.event) return;
  // Not every event yields a timeline entry; without one the reply stays untouched. The state is
  // not set here either way.
  if (auto entry = conv::runtimeEventFromAdapterEvent(ctx.message, *ctx.event)) {
    conv::appendRuntimeEventLocked(ctx.session, ctx.target.assistantMessageID, entry->Type, entry->Title, entry->Detail,
                                   entry->Status, ctx_.clock());
  }
}

void EventDispatch::handleConversationRuntimeEventLocked([[maybe_unused]] StateWriteLock& lk,
                                                         const conv::conversationEventContext& ctx) KYN_REQUIRES(lk) {
  // A late event must neither add a step to a completed reply nor set it back to streaming.
  if (ctx.messageCompleted || !ctx.event) return;
  auto entry = conv::runtimeEventFromAdapterEvent(ctx.message, *ctx.event);
  if (!entry) return;
  conv::appendRuntimeEventLocked(ctx.session, ctx.target.assistantMessageID, entry->Type, entry->Title, entry->Detail,
                                 entry->Status, ctx_.clock());
  // Reached only when an entry was made, so an event that yields none leaves the state alone too.
  if (auto* m = conv::findSessionMessageByID(ctx.session, ctx.target.assistantMessageID)) m->State = "streaming";
}

void EventDispatch::handleConversationItemCompletedLocked([[maybe_unused]] StateWriteLock& lk,
                                                          const conv::conversationEventContext& ctx) KYN_REQUIRES(lk) {
  // The item itself was already stored by handleConversationEventLocked; what a completed reply is
  // spared is the extra step and the change of state.
  if (ctx.messageCompleted) return;
  if (ctx.event) {
    if (auto entry = conv::runtimeEventFromAdapterEvent(ctx.message, *ctx.event)) {
      conv::appendRuntimeEventLocked(ctx.session, ctx.target.assistantMessageID, entry->Type, entry->Title,
                                     entry->Detail, entry->Status, ctx_.clock());
    }
  }
  // Outside the entry check on purpose of the state: a finished item shows the turn is still going
  // even when it yields no step.
  if (auto* m = conv::findSessionMessageByID(ctx.session, ctx.target.assistantMessageID)) m->State = "streaming";
}

namespace {

// The reply's last approval was declined and nothing but status lines came after it.
bool declinedLast(const conv::ChatMessage* m) {
  if (!m) return false;
  // Walks back from the newest item. With a denied tool call followed by a status line, the line
  // is skipped and the call gives true. With an agent message after them, that message is met
  // first and gives false.
  for (auto it = m->Items.rbegin(); it != m->Items.rend(); ++it) {
    // Tested before the kind, so any item that carries an approval decides the result, and an
    // approval in another state than "denied" means no decline.
    if (it->Approval) return it->Approval->State == "denied";
    if (it->Kind != "status") return false;
  }
  return false;
}

}  // namespace

// Sorts a failure into one of several endings, and the order of the checks matters: a completed
// reply is left alone, then come the user's stop, a reply the user already ended, a decline, and
// only then a real failure. Only the last one asks for attention and sends a notice.
void EventDispatch::handleConversationFailureLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx)
    KYN_REQUIRES(lk) {
  if (ctx.messageCompleted || !ctx.session) return;
  conv::sessionState& session = *ctx.session;
  const std::string& messageID = ctx.target.assistantMessageID;
  // Looked up while the turn is still registered as running. After it is let go this gives false,
  // and the userEnding check below takes over.
  if (conversationCancelledLocked(lk, ctx.target.sessionID, messageID)) {
    session.Running = false;
    session.NeedsAttention = false;
    std::string text = ctx_.t("conversation.stopped_manual");
    conv::appendRuntimeEventLocked(&session, messageID, "lifecycle", text, "", "failed", ctx_.clock());
    conv::endReplyByUser(&session, messageID, conv::kStoppedStatusKey, text, ctx_.clock());
    return;
  }
  // A failure that reports the stop after the turn was let go changes nothing.
  if (const auto* m = conv::findSessionMessageByID(&session, messageID); m && conv::userEnding(*m)) return;
  std::string failure = conv::requestFailureMessage(ctx.message);
  // An event that could not be read has no useful message of its own, so a translated text
  // replaces the one built from it.
  if (ctx.payload().value("error_code", "") == adapter::kUnreadableEventCode)
    failure = conv::requestFailureMessage(ctx_.t("conversation.event_unreadable"));
  if (declinedLast(conv::findSessionMessageByID(&session, messageID))) {
    // kyn-core ends the turn as failed when the user declines what it asked for: the
    // reply ends as declined, nothing waits for the user and no failure is announced.
    log::Info("bridge.turn_declined", {{"session_id", session.ID}, {"error", failure}});
    session.Running = false;
    session.NeedsAttention = false;
    std::string text = ctx_.t("approval.resolved.denied");
    // The title of the latest step becomes this step's detail. It is read before the append, so it
    // names the step that led to the decline.
    conv::appendRuntimeEventLocked(&session, messageID, "lifecycle", text,
                                   conv::lastRuntimeEventTitle(&session, messageID), "failed", ctx_.clock());
    conv::endReplyByUser(&session, messageID, conv::kDeclinedStatusKey, text, ctx_.clock());
    return;
  }
  // Placed after the user's endings, so a turn that was stopped or declined is never marked for a
  // re-send.
  markRejectedStart(ctx);
  session.Running = false;
  session.NeedsAttention = true;
  // Has to be read before the next append; afterwards the latest title would be the failure
  // itself.
  std::string previousTitle = conv::lastRuntimeEventTitle(&session, messageID);
  conv::appendRuntimeEventLocked(&session, messageID, "error", failure, previousTitle, "failed", ctx_.clock());
  conv::setMessageStatusWithItemStateKey(&session, messageID, "", failure, "error", "failed", "failed", ctx_.clock());
  ctx_.pushNotificationLocked(lk, ctx_.t("notification.request_failed.title"), failure, "danger");
}

void EventDispatch::handleConversationTextFinalLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx)
    KYN_REQUIRES(lk) {
  if (!ctx.session) return;
  conv::sessionState& session = *ctx.session;
  // Remembered before Running is cleared, because text.final and turn.completed can both arrive
  // for one turn. The first finds true and notifies; the second finds false and stays silent.
  bool wasRunning = session.Running;
  session.Running = false;
  session.NeedsAttention = false;
  conv::appendRuntimeEventLocked(&session, ctx.target.assistantMessageID, "lifecycle", "请求已完成", "", "completed",
                                 ctx_.clock());
  conv::completeAssistantMessage(&session, ctx.target.assistantMessageID, ctx_.clock());
  // Comes before the notice, which reads session.Title and so shows the new name instead of the
  // placeholder.
  renamePlaceholderTitle(session, ctx.target.input);
  if (wasRunning) notifyRequestCompletedLocked(lk, &session);
}

void EventDispatch::handleConversationTurnCompletedLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx)
    KYN_REQUIRES(lk) {
  if (!ctx.session) return;
  conv::sessionState& session = *ctx.session;
  bool wasRunning = session.Running;
  session.Running = false;
  session.NeedsAttention = false;
  auto [title, detail] = conv::runtimeCompletionEvent(ctx.payload(), ctx.message);
  // After a text.final the reply is already completed and has its closing step, so a following
  // turn.completed adds no second one.
  if (!ctx.messageCompleted) {
    conv::appendRuntimeEventLocked(&session, ctx.target.assistantMessageID, "lifecycle", title, detail, "completed",
                                   ctx_.clock());
  }
  conv::completeAssistantMessage(&session, ctx.target.assistantMessageID, ctx_.clock());
  // Runs even for a reply that was already completed: the text.final handler does not apply a
  // structured result, so this is where it gets in.
  conv::applyStructuredResultToMessageLocked(&session, ctx.target.assistantMessageID, ctx.payload());
  renamePlaceholderTitle(session, ctx.target.input);
  if (wasRunning) notifyRequestCompletedLocked(lk, &session);
}

// Leaves the transcript untouched: the numbers go out as an event of their own, tied to the
// session and reply of the turn's target.
void EventDispatch::handleConversationTokenUsageLocked([[maybe_unused]] StateWriteLock& lk,
                                                       const conv::conversationEventContext& ctx) KYN_REQUIRES(lk) {
  const Json& payload = ctx.payload();
  conv::TurnUsagePayload usage;
  usage.SessionID = ctx.target.sessionID;
  usage.MessageID = ctx.target.assistantMessageID;
  usage.TurnID = ctx.event ? ctx.event->TurnID : "";
  // A count the payload lacks goes out as 0, so a payload with only prompt_tokens of 7 reports 7
  // and 0 for the completion.
  usage.PromptTokens = json::SaturatedInteger<int64_t>(conv::member(payload, "prompt_tokens"));
  usage.CompletionTokens = json::SaturatedInteger<int64_t>(conv::member(payload, "completion_tokens"));
  usage.TotalTokens = json::SaturatedInteger<int64_t>(conv::member(payload, "total_tokens"));
  usage.LastPromptTokens = json::SaturatedInteger<int64_t>(conv::member(payload, "last_prompt_tokens"));
  usage.ContextBreakdown = conv::metadataBreakdown(conv::member(payload, "context_breakdown"));
  // The event is queued, not sent at once, so a reader sees it after the hub's next flush.
  events_.queueOrdered(kEventUsageUpdated, usage);
}

void EventDispatch::notifyRequestCompletedLocked(StateWriteLock& lk, const conv::sessionState* session)
    KYN_REQUIRES(lk) {
  // Without a session there is no name to show, so no notice is sent.
  if (!session) return;
  std::string name = completionNoticeName(session->Title, ctx_.t("notification.session_fallback"));
  ctx_.pushNotificationLocked(lk, ctx_.t("notification.request_completed.title"),
                              ctx_.t("notification.request_completed.message", name), "success");
}

}  // namespace kyn::app
