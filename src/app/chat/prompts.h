/*
 * Joins a prompt's entry in the state to what the conversation shows for it, with settle and
 * unsettle methods that undo each other. settlePromptLocked works out the approval state and hands
 * over to settlePromptWithStateLocked, which does the work and calls the narrower item and status
 * methods. Methods ending in Locked take the StateWriteLock as proof that the caller holds it, so
 * they are called from inside a state write.
 */
#pragma once
// Prompt cards on the session: their status lines, their settlement when answered
// or resolved, and the approval state they leave on the tool-call item.

#include <optional>
#include <string>
#include <utility>

#include "app/chat/conversation_event_context.h"
#include "app/conversation/conversation_records.h"
#include "app/conversation/session_rekey.h"
#include "app/state/state_store.h"

namespace kyn::app {

class AppContext;
class ItemDeltas;
class SessionService;

class Prompts {
 public:
  Prompts(AppContext& ctx, SessionService& sessions, ItemDeltas& deltas)
      : ctx_(ctx), sessions_(sessions), deltas_(deltas) {}
  Prompts(const Prompts&) = delete;
  Prompts& operator=(const Prompts&) = delete;

  // Only marks the item; the caller queues the returned copy.
  std::optional<conv::ThreadItem> markItemApprovalLocked(StateWriteLock& lk, conv::sessionState* session,
                                                         const std::string& messageID, const std::string& itemID,
                                                         const std::string& toolName,
                                                         const conv::ItemApprovalState* approval) KYN_REQUIRES(lk);
  // Prompt settlement. `prompt` may point into `prompts`: it is copied before removal.
  // A null session is looked up by the card's session id.
  conv::sessionState* settlePromptLocked(StateWriteLock& lk, conv::sessionState* session,
                                         const conv::promptState* prompt, const std::string& text,
                                         const std::string& level, const std::string& messageState) KYN_REQUIRES(lk);
  // For callers that know the approval state themselves, such as a cancellation.
  conv::sessionState* settlePromptWithStateLocked(StateWriteLock& lk, conv::sessionState* session,
                                                  const conv::promptState* prompt, const std::string& text,
                                                  const std::string& level, const std::string& messageState,
                                                  const std::string& approvalState) KYN_REQUIRES(lk);
  // Has no effect unless the card's call ID names an item that already carries an approval. The
  // prompts map and the status line are left alone.
  void settleItemApprovalLocked(StateWriteLock& lk, conv::sessionState* session, const conv::promptState* prompt,
                                const std::string& approvalState) KYN_REQUIRES(lk);
  // Settles the prompts whose card names this session and marks their messages failed.
  void settleSessionPromptsCancelledLocked(StateWriteLock& lk, conv::sessionState* session) KYN_REQUIRES(lk);
  // Needs a copy made before settling. As in settling, a null session is looked up by the card's
  // session ID.
  void unsettlePromptLocked(StateWriteLock& lk, conv::sessionState* session, const conv::promptState* prompt)
      KYN_REQUIRES(lk);
  void unsettleItemApprovalLocked(StateWriteLock& lk, conv::sessionState* session, const conv::promptState* prompt)
      KYN_REQUIRES(lk);
  void emitPromptStatusDeltaLocked(StateWriteLock& lk, const conv::sessionState* session,
                                   const std::string& assistantMessageID, const std::string& statusKey)
      KYN_REQUIRES(lk);
  // (save, refresh) for a resolution event.
  std::pair<bool, bool> handleConversationResolutionLocked(StateWriteLock& lk,
                                                           const conv::conversationEventContext& ctx) KYN_REQUIRES(lk);
  // (text, level)
  std::pair<std::string, std::string> resolutionStatusTextAndLevel(const std::string& eventType) const;
  // Public because RecordingPermission opens the status line of a new card with it.
  std::pair<std::string, std::string> pendingPromptStatusTextAndLevel(const conv::promptState& prompt) const;

 private:
  // Held by reference, so all three must outlive this object.
  AppContext& ctx_;
  SessionService& sessions_;
  ItemDeltas& deltas_;
};

}  // namespace kyn::app
