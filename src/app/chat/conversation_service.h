#pragma once
// Conversations: sending, the turn runner, event dispatch into the transcript,
// prompts and approvals, cancel and roll back.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/chat/conversation_event_context.h"
#include "app/chat/turn_watchdog.h"
#include "app/core/app_context.h"
#include "app/session/session_service.h"
#include "app/snapshot/bootstrap_state.h"
#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace kyn::adapter {
struct Attachment;
}

namespace kyn::app {

class ConversationService {
 public:
  explicit ConversationService(AppContext& ctx) : ctx_(ctx) {}
  ConversationService(const ConversationService&) = delete;
  ConversationService& operator=(const ConversationService&) = delete;

  // Send: the user message and placeholder.
  std::string prepareOutgoingMessagesLocked(StateWriteLock& lk, conv::sessionState& session, const std::string& prompt,
                                            const std::vector<conv::AttachmentRef>& refs);
  std::string prepareResumeMessagesLocked(StateWriteLock& lk, conv::sessionState& session);
  void activateWorkspaceLocked(StateWriteLock& lk, const std::string& workspace, const std::string& sessionID);
  // Registers the running turn under the session's id and returns the token its
  // runner must get.
  Context registerRunningConversationLocked(StateWriteLock& lk, const Id& sessionID,
                                            const std::string& assistantMessageID, const std::string& workspacePath);
  // Counts the runner in conversationWG and starts it on its own thread.
  void startConversationRunner(Context token, std::string sessionID, std::string assistantMessageID, std::string input,
                               std::vector<adapter::Attachment> attachments, bool resume);
  // Turn runner. `token` is the one registered for the turn.
  void runConversation(const Context& token, std::string sessionID, const std::string& assistantMessageID,
                       const std::string& input, const std::vector<adapter::Attachment>& attachments, bool resume);
  void attachRunningTurn(const Id& sessionID, const Id& assistantMessageID, const conversationTurnHandle& handle);
  Result<conversationTurnHandle> invokeConversationTurnStream(const Context& ctx, const std::string& sessionID,
                                                              const std::string& input, const std::string& turnID,
                                                              const std::vector<adapter::Attachment>& attachments);
  Result<conversationTurnHandle> invokeConversationResumeStream(const Context& ctx, const std::string& sessionID,
                                                                const std::string& turnID);
  // Applies one event and returns the session id it was applied to (a save may
  // have re-keyed it); empty when the session is gone.
  std::string handleConversationStreamEvent(const conv::conversationEventTarget& target, const adapter::Event& event);
  // The same for events in order, those up to each save applied in one lock hold.
  std::string handleConversationStreamEvents(const conv::conversationEventTarget& target,
                                             std::span<const adapter::Event> events);
  // True when the watchdog ended the turn; false when the queue closed or `runner` ended.
  bool streamEventWithWatchdog(const std::shared_ptr<Channel<adapter::Event>>& events,
                               const std::function<void(const adapter::Event&)>& handler,
                               const std::function<void(const Error&)>& cancelWithCause,
                               const std::function<Status(const Context&)>& interrupt,
                               const std::function<bool()>& pendingPrompt, const Context& runner);
  // The same, handing over with each event whatever else is already queued.
  bool streamEventBatchesWithWatchdog(const std::shared_ptr<Channel<adapter::Event>>& events,
                                      const std::function<void(std::span<const adapter::Event>)>& handler,
                                      const std::function<void(const Error&)>& cancelWithCause,
                                      const std::function<Status(const Context&)>& interrupt,
                                      const std::function<bool()>& pendingPrompt, const Context& runner);
  void finishConversation(const Id& sessionID, const std::string& assistantMessageID, const turnToken& token);
  // Before a screen-recording permission card is answered: a turn no runner follows
  // (after a restart) gets a stream of its own, so its continuation reaches the reply.
  Status ensureRecordingPermissionStream(const Id& promptID);
  // How the turn ended, recorded on the session; its saves run after the lock.
  void finishConversationLocked(StateWriteLock& lk, const std::shared_ptr<conv::sessionState>& session,
                                const std::string& id, const std::string& assistantMessageID, const turnToken& token);
  void dismissPendingPromptsLocked(StateWriteLock& lk, const Id& sessionID);
  bool conversationCancelledLocked(const StateReadLock& lk, const Id& sessionID,
                                   const std::string& assistantMessageID) const;
  // Event dispatch: (save, refresh).
  std::pair<bool, bool> handleConversationEventLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleConversationStartedLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleConversationRuntimeEventLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleConversationItemCompletedLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleConversationFailureLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleConversationTextFinalLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleConversationTurnCompletedLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleConversationTokenUsageLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void notifyRequestCompletedLocked(StateWriteLock& lk, const conv::sessionState* session);
  // Cancel: the running session to stop for a placeholder or blank id.
  std::shared_ptr<conv::sessionState> cancelFallbackSessionLocked(StateWriteLock& lk, const Id& requested);
  // Rollback: an empty list sends nothing.
  Status applyRollbacksRPC(const std::string& workspace, const std::vector<conv::TurnRollback>& rollbacks);
  // While closing: keeps an open screen-recording permission prompt of this reply
  // with the session instead of ending the turn. True when it did.
  bool preserveRecordingPermissionOnShutdownLocked(StateWriteLock& lk,
                                                   const std::shared_ptr<conv::sessionState>& session,
                                                   const std::string& assistantMessageID);
  // Idle limit of every turn; only tests shorten it.
  std::chrono::nanoseconds turnIdleLimit = kTurnIdleLimit;

  // Message status: all of them run under the state lock. A null session does nothing.
  void setMessageStatusWithItemStateKey(conv::sessionState* session, const std::string& messageID,
                                        const std::string& key, const std::string& text, const std::string& level,
                                        const std::string& state, const std::string& itemState);
  void setMessageStatusWithItemState(conv::sessionState* session, const std::string& messageID, const std::string& text,
                                     const std::string& level, const std::string& state, const std::string& itemState);
  void setMessageStatus(conv::sessionState* session, const std::string& messageID, const std::string& text,
                        const std::string& level, const std::string& state);
  void beginMessageStatusWithKey(conv::sessionState* session, const std::string& messageID, const std::string& key,
                                 const std::string& text, const std::string& level);
  void completeAssistantMessage(conv::sessionState* session, const std::string& messageID);
  // Item events as conversation deltas, after the dispatcher applied them. Deltas are
  // queued: the caller never waits on the desktop, and they arrive in call order.
  // With `held`, a text delta waits there, joined to a held one of the same item and
  // part; the caller queues what is held before anything else goes out.
  void emitItemDeltaLocked(StateWriteLock& lk, const std::string& sessionID, const std::string& assistantMessageID,
                           const std::string& eventType, const conv::ChatMessage* message, const adapter::Event& event,
                           std::optional<conv::ConversationDeltaPayload>* held = nullptr);
  void emitItemSnapshotLocked(StateWriteLock& lk, const std::string& sessionID, const std::string& assistantMessageID,
                              const conv::ThreadItem& item);
  // Approval and question requests become prompt cards. The approval's pending review
  // comes with the context, read before the lock (pendingReviewForEvent).
  // The pending diff for an approval event, asked of kyn-core before the lock; empty
  // for other events, without kyn-core or on failure.
  adapter::PendingReview pendingReviewForEvent(const adapter::Event& event);
  void handleConversationApprovalLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleConversationRequestUserInputLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleRecordingPermissionSetupLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  // A restored session's permission cards, rebuilt for the "recording_prepare" approvals
  // kyn-core still holds (`pending`, listed before the lock) on the reply whose tool
  // call they belong to. Returns the approval ids rebuilt; the others match no reply.
  std::set<std::string> restoreRecordingPermissionPromptsLocked(
      StateWriteLock& lk, conv::sessionState& session, const std::vector<coreapi::PendingApprovalItem>& pending);
  std::optional<conv::ThreadItem> markItemApprovalLocked(StateWriteLock& lk, conv::sessionState* session,
                                                         const std::string& messageID, const std::string& itemID,
                                                         const std::string& toolName,
                                                         const conv::ItemApprovalState* approval);
  // Prompt settlement. `prompt` may point into `prompts`: it is copied before removal.
  // A null session is looked up by the card's session id.
  conv::sessionState* settlePromptLocked(StateWriteLock& lk, conv::sessionState* session,
                                         const conv::promptState* prompt, const std::string& text,
                                         const std::string& level, const std::string& messageState);
  conv::sessionState* settlePromptWithStateLocked(StateWriteLock& lk, conv::sessionState* session,
                                                  const conv::promptState* prompt, const std::string& text,
                                                  const std::string& level, const std::string& messageState,
                                                  const std::string& approvalState);
  void settleItemApprovalLocked(StateWriteLock& lk, conv::sessionState* session, const conv::promptState* prompt,
                                const std::string& approvalState);
  void settleSessionPromptsCancelledLocked(StateWriteLock& lk, conv::sessionState* session);
  void unsettlePromptLocked(StateWriteLock& lk, conv::sessionState* session, const conv::promptState* prompt);
  void unsettleItemApprovalLocked(StateWriteLock& lk, conv::sessionState* session, const conv::promptState* prompt);
  void emitPromptStatusDeltaLocked(StateWriteLock& lk, const conv::sessionState* session,
                                   const std::string& assistantMessageID, const std::string& statusKey);
  // (save, refresh) for a resolution event.
  std::pair<bool, bool> handleConversationResolutionLocked(StateWriteLock& lk,
                                                           const conv::conversationEventContext& ctx);
  // (text, level)
  std::pair<std::string, std::string> resolutionStatusTextAndLevel(const std::string& eventType) const;
  std::pair<std::string, std::string> pendingPromptStatusTextAndLevel(const conv::promptState& prompt) const;
  // Chat targets: the session a send or resume acts on, and the one an ensure selects.
  Result<sessionRef> resolveSendSession(const Id& sessionID, const std::string& workspacePath);
  sessionRef ensureWorkspaceSession(const std::string& workspacePath, const Id& sessionID);
  // kyn-core's token estimate of `text` against the model's input limit, as it answered.
  Result<Json> ComposerInputBudget(const std::string& modelName, const std::string& text);
  Result<std::string> PredictNextUserMessage(const std::string& draft);
  // Settles the card locally, saves, then answers kyn-core without the lock; a failed
  // answer puts the card back to pending.
  Result<BootstrapState> ResolvePrompt(const Id& promptID, const std::string& token, const std::string& text);
  Result<BootstrapState> answerWithoutSession(const conv::promptState& prompt, const std::string& token,
                                              const std::string& text);
  Status respondPromptRPC(const conv::promptState* prompt, const std::string& token, const std::string& text);

 private:
  AppContext& ctx_;
};

// "accept", "acceptForSession", "decline" or "cancel", exactly.
Result<std::string> approvalDecisionFromToken(const std::string& token);
// The answers document kyn-core takes as the reason of a question's answer.
Result<std::string> requestUserInputReasonJSON(const conv::promptState& prompt, const std::string& token,
                                               const std::string& text);

}  // namespace kyn::app
