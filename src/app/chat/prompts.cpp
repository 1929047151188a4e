/*
 * Keeps the traces of a prompt in step under the state write lock: its entry in the prompts map,
 * its keyed status item on the assistant message, and the approval on its tool-call item. Settling
 * erases the entry and marks the other two resolved; unsettling stores the entry again and returns
 * them to waiting and pending. Each changed item is then queued as a snapshot through ItemDeltas.
 * Saving the session is left to the caller.
 */
#include "app/chat/prompts.h"

#include "app/chat/item_deltas.h"
#include "app/conversation/conversation_items.h"
#include "app/conversation/conversation_prompts.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"

namespace kyn::app {

// Gives back nothing when the session, approval or message is missing or the item ID is blank. It
// queues no delta, so the caller must emit the returned item.
std::optional<conv::ThreadItem> Prompts::markItemApprovalLocked(
    [[maybe_unused]] StateWriteLock& lk, conv::sessionState* session, const std::string& messageID,
    const std::string& itemID, const std::string& toolName, const conv::ItemApprovalState* approval) KYN_REQUIRES(lk) {
  if (!session || trimSpace(itemID).empty() || !approval) return std::nullopt;
  conv::ChatMessage* message = conv::findSessionMessageByID(session, messageID);
  if (!message) return std::nullopt;
  return conv::markItemApproval(*message, itemID, toolName, *approval);
}

std::pair<std::string, std::string> Prompts::pendingPromptStatusTextAndLevel(const conv::promptState& prompt) const {
  // Kind is tested before Source, so a system_permission card gets its own text whatever its
  // source is. New and restored cards both take their line from here and so read the same.
  if (prompt.Card.Kind == "system_permission") return {ctx_.t("recording.permission.waiting"), "info"};
  if (prompt.Source == "request-user-input") return {ctx_.t("request_user_input.message_status.text"), "info"};
  return {ctx_.t("approval.message_status.text"), "warning"};
}

std::pair<std::string, std::string> Prompts::resolutionStatusTextAndLevel(const std::string& eventType) const {
  std::string type = trimSpace(eventType);
  if (type == "tool.approval_approved") return {ctx_.t("approval.resolved.allowed"), "success"};
  if (type == "tool.approval_rejected") return {ctx_.t("approval.resolved.denied"), "warning"};
  // Any other event type gets the neutral text, so a resolution is shown even when its outcome is
  // not one of these two.
  return {ctx_.t("approval.resolved.default"), "info"};
}

// Must run after the status has been written, since it finds the item by its key and sends it as
// it stands; a blank key or a missing item sends nothing.
void Prompts::emitPromptStatusDeltaLocked(StateWriteLock& lk, const conv::sessionState* session,
                                          const std::string& assistantMessageID, const std::string& statusKey)
    KYN_REQUIRES(lk) {
  std::string key = trimSpace(statusKey);
  if (!session || key.empty()) return;
  const conv::ChatMessage* message = conv::findSessionMessageByID(session, assistantMessageID);
  if (!message) return;
  auto idx = conv::findStatusItemIndex(message->Items, key);
  if (idx == conv::kNoIndex) return;
  deltas_.emitItemSnapshotLocked(lk, session->ID, assistantMessageID, message->Items[static_cast<size_t>(idx)]);
}

namespace {

// The prompt's item when it carries an approval; null otherwise.
conv::ThreadItem* promptItem(conv::sessionState* session, const conv::promptState* prompt) {
  if (!session || !prompt) return nullptr;
  std::string callID = trimSpace(prompt->Card.CallID);
  if (callID.empty()) return nullptr;
  conv::ChatMessage* message = conv::findSessionMessageByID(session, prompt->AssistantMessageID);
  if (!message) return nullptr;
  auto idx = conv::findItemIndex(message->Items, callID);
  if (idx == conv::kNoIndex) return nullptr;
  // Points into message->Items, so a change to that list can invalidate it; callers use it at once
  // and do not keep it.
  conv::ThreadItem* item = &message->Items[static_cast<size_t>(idx)];
  return item->Approval ? item : nullptr;
}

}  // namespace

void Prompts::settleItemApprovalLocked(StateWriteLock& lk, conv::sessionState* session, const conv::promptState* prompt,
                                       const std::string& approvalState) KYN_REQUIRES(lk) {
  conv::ThreadItem* item = promptItem(session, prompt);
  // Past this check session and prompt are known to be non-null too, because promptItem returns
  // null for either.
  if (!item) return;
  item->Approval->State = approvalState;
  item->Approval->ResolvedAt = nowText(ctx_.clock());
  deltas_.emitItemSnapshotLocked(lk, session->ID, prompt->AssistantMessageID, *item);
}

// Reverses settleItemApprovalLocked; the resolve time is cleared as well, so a pending approval
// does not carry an old one.
void Prompts::unsettleItemApprovalLocked(StateWriteLock& lk, conv::sessionState* session,
                                         const conv::promptState* prompt) KYN_REQUIRES(lk) {
  conv::ThreadItem* item = promptItem(session, prompt);
  if (!item) return;
  item->Approval->State = "pending";
  item->Approval->ResolvedAt.clear();
  deltas_.emitItemSnapshotLocked(lk, session->ID, prompt->AssistantMessageID, *item);
}

conv::sessionState* Prompts::settlePromptWithStateLocked(StateWriteLock& lk, conv::sessionState* session,
                                                         const conv::promptState* prompt, const std::string& text,
                                                         const std::string& level, const std::string& messageState,
                                                         const std::string& approvalState) KYN_REQUIRES(lk) {
  if (!prompt) return nullptr;
  const conv::promptState p = *prompt;  // `prompt` may live in the map we erase from
  // The entry goes before the session is looked up, so a card whose session is gone is removed all
  // the same. The null return then tells the caller that no message was touched.
  lk->prompts.erase(trimSpace(p.Card.ID));
  if (!session) session = sessions_.ensureSessionByIDLocked(lk, p.Card.SessionID).get();
  if (!session) return nullptr;
  session->UpdatedAt = ctx_.clock().Now();
  std::string key = conv::promptStatusKey(p.Card.ID);
  // The message takes the caller's state, but the status item is "completed", as the prompt itself
  // is over even if the reply streams on.
  conv::setMessageStatusWithItemStateKey(session, p.AssistantMessageID, key, text, level, messageState, "completed",
                                         ctx_.clock());
  emitPromptStatusDeltaLocked(lk, session, p.AssistantMessageID, key);
  settleItemApprovalLocked(lk, session, &p, approvalState);
  return session;
}

conv::sessionState* Prompts::settlePromptLocked(StateWriteLock& lk, conv::sessionState* session,
                                                const conv::promptState* prompt, const std::string& text,
                                                const std::string& level, const std::string& messageState)
    KYN_REQUIRES(lk) {
  if (!prompt) return nullptr;
  // The approval state follows from the level here; callers for whom the level is too coarse use
  // settlePromptWithStateLocked directly.
  std::string approvalState = conv::approvalStateForResolution(*prompt, level);
  return settlePromptWithStateLocked(lk, session, prompt, text, level, messageState, approvalState);
}

void Prompts::settleSessionPromptsCancelledLocked(StateWriteLock& lk, conv::sessionState* session) KYN_REQUIRES(lk) {
  if (!session) return;
  // Copies are gathered first because settling erases from the map, which would break the loop
  // over it.
  std::vector<conv::promptState> owned;
  for (const auto& [id, p] : lk->prompts) {
    if (p.Card.SessionID == session->ID) owned.push_back(p);
  }
  std::string text = ctx_.t("approval.resolved.cancelled");
  // "warning" also goes with a denial, so the "cancelled" approval state is given outright and not
  // derived from the level. "failed" ends the reply, where an answered prompt lets it stream on.
  for (const auto& p : owned) settlePromptWithStateLocked(lk, session, &p, text, "warning", "failed", "cancelled");
}

// Undoes a settlement from the caller's own copy of the prompt, since the map entry is gone by
// then. With a blank ID or no session it changes nothing and the card is not stored.
void Prompts::unsettlePromptLocked(StateWriteLock& lk, conv::sessionState* session, const conv::promptState* prompt)
    KYN_REQUIRES(lk) {
  if (!prompt) return;
  const conv::promptState p = *prompt;
  std::string id = trimSpace(p.Card.ID);
  if (id.empty()) return;
  if (!session) session = sessions_.ensureSessionByIDLocked(lk, p.Card.SessionID).get();
  if (!session) return;
  lk->prompts[id] = p;
  session->UpdatedAt = ctx_.clock().Now();
  auto [text, level] = pendingPromptStatusTextAndLevel(p);
  std::string key = conv::promptStatusKey(id);
  // The key is built from the prompt ID as in settling, so the waiting text takes over the same
  // status. Message and item both go back to "waiting".
  conv::setMessageStatusWithItemStateKey(session, p.AssistantMessageID, key, text, level, "waiting", "waiting",
                                         ctx_.clock());
  emitPromptStatusDeltaLocked(lk, session, p.AssistantMessageID, key);
  unsettleItemApprovalLocked(lk, session, &p);
}

std::pair<bool, bool> Prompts::handleConversationResolutionLocked(StateWriteLock& lk,
                                                                  const conv::conversationEventContext& ctx)
    KYN_REQUIRES(lk) {
  if (!ctx.event) return {false, false};
  std::string id = conv::resolutionApprovalID(*ctx.event);
  if (id.empty()) return {false, false};
  // If ResolvePrompt has already settled this prompt, the lookup misses and the core's event about
  // it changes nothing.
  auto it = lk->prompts.find(id);
  if (it == lk->prompts.end()) return {false, false};
  auto [text, level] = resolutionStatusTextAndLevel(ctx.eventType);
  // The turn goes on after an answer, so the reply keeps streaming.
  settlePromptLocked(lk, ctx.session, &it->second, text, level, "streaming");
  // Asks for a refresh but no save. The iterator must not be used here any more, as settling
  // erased its entry.
  return {false, true};
}

}  // namespace kyn::app
