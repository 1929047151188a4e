#pragma once
// The conversation's entry point for the front end: send, resume, cancel, roll
// back, and the session commands. The state lives in the shared store. Every
// operation answers a snapshot and, when it failed, the error beside it (callers
// such as automations use both).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "adapter/records_state.h"
#include "app/conversation/conversation_records.h"
#include "app/core/app_context.h"
#include "app/core/id.h"
#include "app/session/session_save_plan.h"
#include "app/snapshot/bootstrap_state.h"
#include "base/error.h"

namespace kyn::app::conv {
struct conversationEventContext;
}  // namespace kyn::app::conv

namespace kyn::app {

// A snapshot and, when the operation failed, its error.
struct ChatOutcome {
  BootstrapState State;
  std::optional<Error> Err;
  // A send or resume that answers no error yet started no turn (its first save
  // failed, or it was stopped meanwhile): why. The page sees the failed reply;
  // callers that record the outcome (automations) read this.
  std::optional<Error> NotStarted;

  // What a bound call gives the front end: the error when there is one.
  Result<BootstrapState> result() const {
    if (Err) return Fail(*Err);
    return State;
  }
};

inline constexpr const char* kBridgeUnavailable = "bridge service is not available";
inline constexpr const char* kSessionStillProcessing = "current session is still processing";
inline constexpr const char* kAttachmentOnlyPrompt = "Read and process the attachments.";
inline constexpr const char* kNewSessionTitle = "新对话";
inline constexpr const char* kTurnStoppedBeforeStart = "已停止生成";
inline constexpr const char* kSessionBusyForRollback =
    "current session is still processing; finish or stop it before rollback";

// A turn is running in the session, or its files are being rolled back: no send,
// resume or second rollback may start on it.
inline bool sessionBusyLocked([[maybe_unused]] const StateReadLock& lk, const conv::sessionState& session)
    KYN_REQUIRES_SHARED(lk) {
  return session.Running || session.RollingBack;
}

class ChatService {
 public:
  explicit ChatService(AppContext& ctx) : ctx_(ctx) {}

  // Bound: the snapshot or the error.
  Result<BootstrapState> SendChat(const Id& sessionID, const std::string& workspacePath, const std::string& text,
                                  const std::vector<std::string>& attachmentPaths) {
    return SendChatOutcome(sessionID, workspacePath, text, attachmentPaths).result();
  }
  Result<BootstrapState> SendChatWithReasoning(const Id& sessionID, const std::string& workspacePath,
                                               const std::string& text, const std::vector<std::string>& attachmentPaths,
                                               const std::string& reasoningLevel) {
    return SendChatWithReasoningOutcome(sessionID, workspacePath, text, attachmentPaths, reasoningLevel).result();
  }
  Result<BootstrapState> ResumeFailedTurn(const Id& sessionID) { return ResumeFailedTurnOutcome(sessionID).result(); }
  Result<BootstrapState> CancelSession(const Id& sessionID) { return CancelSessionOutcome(sessionID).result(); }
  Result<BootstrapState> RollbackChatTurn(const Id& sessionID, const Id& messageID) {
    return RollbackChatTurnOutcome(sessionID, messageID).result();
  }
  Result<BootstrapState> CreateSession(const std::string& workspacePath) {
    return CreateSessionOutcome(workspacePath).result();
  }
  Result<BootstrapState> EnsureWorkspaceSession(const std::string& workspacePath) {
    return EnsureWorkspaceSessionOutcome(workspacePath).result();
  }
  Result<BootstrapState> SelectSession(const std::string& workspacePath, const Id& sessionID) {
    return SelectSessionOutcome(workspacePath, sessionID).result();
  }
  Result<BootstrapState> RenameSession(const Id& sessionID, const std::string& title) {
    return RenameSessionOutcome(sessionID, title).result();
  }
  Result<BootstrapState> DeleteSession(const std::string& workspacePath, const Id& sessionID) {
    return DeleteSessionOutcome(workspacePath, sessionID).result();
  }
  Result<BootstrapState> ArchiveSession(const Id& sessionID, bool archived) {
    return ArchiveSessionOutcome(sessionID, archived).result();
  }
  Result<BootstrapState> ArchiveWorkspaceSessions(const std::string& workspacePath, bool archived) {
    return ArchiveWorkspaceSessionsOutcome(workspacePath, archived).result();
  }

  // The snapshot and, when it failed, the error beside it.
  ChatOutcome SendChatWithReasoningOutcome(const Id& sessionID, const std::string& workspacePath,
                                           const std::string& text, const std::vector<std::string>& attachmentPaths,
                                           const std::string& reasoningLevel);
  ChatOutcome SendChatOutcome(const Id& sessionID, const std::string& workspacePath, const std::string& text,
                              const std::vector<std::string>& attachmentPaths);
  ChatOutcome ResumeFailedTurnOutcome(const Id& sessionID);
  ChatOutcome CancelSessionOutcome(const Id& sessionID);
  ChatOutcome RollbackChatTurnOutcome(const Id& sessionID, const Id& messageID);
  ChatOutcome CreateSessionOutcome(const std::string& workspacePath);
  ChatOutcome EnsureWorkspaceSessionOutcome(const std::string& workspacePath);
  ChatOutcome SelectSessionOutcome(const std::string& workspacePath, const Id& sessionID);
  ChatOutcome RenameSessionOutcome(const Id& sessionID, const std::string& title);
  ChatOutcome DeleteSessionOutcome(const std::string& workspacePath, const Id& sessionID);
  ChatOutcome ArchiveSessionOutcome(const Id& sessionID, bool archived);
  ChatOutcome ArchiveWorkspaceSessionsOutcome(const std::string& workspacePath, bool archived);

  // Cancel: the running session to stop for a placeholder or blank id.
  std::shared_ptr<conv::sessionState> cancelFallbackSessionLocked(StateWriteLock& lk, const Id& requested)
      KYN_REQUIRES(lk);

 private:
  AppContext& ctx_;
  // Send: the user message and placeholder.
  std::string prepareOutgoingMessagesLocked(StateWriteLock& lk, conv::sessionState& session, const std::string& prompt,
                                            const std::vector<conv::AttachmentRef>& refs) KYN_REQUIRES(lk);
  std::string prepareResumeMessagesLocked(StateWriteLock& lk, conv::sessionState& session) KYN_REQUIRES(lk);
  void activateWorkspaceLocked(StateWriteLock& lk, const std::string& workspace, const std::string& sessionID)
      KYN_REQUIRES(lk);
  // Rollback: an empty list sends nothing.
  Status applyRollbacksRPC(const std::string& workspace, const std::vector<conv::TurnRollback>& rollbacks);
  using SavePlanPtr = SessionSavePlanPtr;
  // A send or resume as prepared under the lock: its reply, the save of the new
  // messages and the token of the running entry registered with them.
  struct preparedTurn {
    std::string assistantID;
    SavePlanPtr plan;
    Context token;
  };
  // The session a send or resume goes to. On a refusal the result is null and
  // `refused` holds the answer.
  std::shared_ptr<conv::sessionState> turnTarget(const Id& sessionID, const std::string& workspacePath,
                                                 std::optional<ChatOutcome>& refused) const;
  // Runs the planned save of the prepared messages and starts the runner; a failed
  // first save, or a stop while it ran, starts nothing and leaves the reply failed.
  ChatOutcome saveAndStart(const std::shared_ptr<conv::sessionState>& session, const preparedTurn& turn,
                           std::string input, std::vector<adapter::Attachment> attachments, bool markRetryOnFailedSave,
                           bool resume) const;
  ChatOutcome unavailable() const;
  ChatOutcome full(std::optional<Error> err = std::nullopt) const;
  ChatOutcome fullError(std::string text) const { return full(Error(std::move(text))); }
};

// --- Pure helpers of the conversation -------------------------------------------------

// The input to send again after a rejected start: the user message before the
// last assistant message, when that one is marked for a re-send.
struct rejectedInput {
  std::string input;
  std::vector<adapter::Attachment> attachments;
  bool found = false;
};
rejectedInput rejectedStartInput(const conv::sessionState* session);

// Marks the context's assistant message for a re-send when the failure event is a
// "turn/start" rejected with -32602. State lock held.
void markRejectedStart(const conv::conversationEventContext& ctx);

// True when the message is gone, or "completed" or "failed".
bool messageInTerminalState(const conv::sessionState* session, std::string_view messageID);
bool assistantMessageCompleted(const conv::sessionState* session, std::string_view messageID);
std::string normalizeConversationEventMessage(std::string_view eventType, std::string_view message);

inline constexpr const char* kRollbackOutsideWorkspace = "回退记录指向工作区之外的文件，无法回退：";
inline constexpr const char* kRollbackWithoutWorkspace = "会话没有工作区，无法回退文件变更";
// Every record's workspace and file lies inside `workspace` (links resolved; a
// relative file path is taken from there), and no file is the workspace itself.
Status rollbacksInsideWorkspace(const std::string& workspace, const std::vector<conv::TurnRollback>& rollbacks);

// Through JSON, so the mapping is by key; an empty list gives none.
Result<std::vector<coreapi::TurnRollback>> coreAPITurnRollbacks(const std::vector<conv::TurnRollback>& rollbacks);

// The session name a completion notice shows: the title, else `fallback`, cut
// to 30 code points and "…".
std::string completionNoticeName(std::string_view title, std::string_view fallback);

}  // namespace kyn::app
