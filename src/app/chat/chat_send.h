#pragma once
// Sending a message and resuming a failed turn: the user message and the reply's
// placeholder are recorded and saved under the state lock, the running turn is
// registered, and the turn runner takes over on its own thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/records_state.h"
#include "app/chat/chat_outcome.h"
#include "app/conversation/conversation_records.h"
#include "app/id/id.h"
#include "app/session/session_save_plan.h"
#include "base/context.h"

namespace kyn::app {

class AppContext;
class AttachmentService;
class CoreLink;
class SessionService;
class SessionTargets;
class SnapshotService;
class TurnRunner;
class WorkspaceService;

inline constexpr const char* kSessionStillProcessing = "current session is still processing";
inline constexpr const char* kAttachmentOnlyPrompt = "Read and process the attachments.";
inline constexpr const char* kTurnStoppedBeforeStart = "已停止生成";

// The input to send again after a rejected start: the user message before the
// last assistant message, when that one is marked for a re-send.
struct rejectedInput {
  std::string input;
  std::vector<adapter::Attachment> attachments;
  bool found = false;
};
rejectedInput rejectedStartInput(const conv::sessionState* session);

struct ChatSendDeps {
  SessionService& sessions;
  WorkspaceService& workspaces;
  CoreLink& core;
  SnapshotService& snapshots;
  AttachmentService& attachments;
  TurnRunner& turns;
  SessionTargets& targets;
};

class ChatSend {
 public:
  ChatSend(AppContext& ctx, ChatSendDeps deps) : ctx_(ctx), deps_(deps) {}
  ChatSend(const ChatSend&) = delete;
  ChatSend& operator=(const ChatSend&) = delete;

  ChatOutcome SendChatWithReasoningOutcome(const Id& sessionID, const Id& workspacePath, const std::string& text,
                                           const std::vector<std::string>& attachmentPaths,
                                           const std::string& reasoningLevel, ChatAnswer answer = ChatAnswer::snapshot);
  ChatOutcome SendChatOutcome(const Id& sessionID, const Id& workspacePath, const std::string& text,
                              const std::vector<std::string>& attachmentPaths);
  ChatOutcome ResumeFailedTurnOutcome(const Id& sessionID);

 private:
  // The user message and placeholder.
  std::string prepareOutgoingMessagesLocked(StateWriteLock& lk, conv::sessionState& session, const std::string& prompt,
                                            const std::vector<conv::AttachmentRef>& refs) KYN_REQUIRES(lk);
  std::string prepareResumeMessagesLocked(StateWriteLock& lk, conv::sessionState& session) KYN_REQUIRES(lk);
  void activateWorkspaceLocked(StateWriteLock& lk, const Id& workspace, const std::string& sessionID) KYN_REQUIRES(lk);
  // A send or resume as prepared under the lock: its reply, the save of the new
  // messages and the token of the running entry registered with them.
  struct preparedTurn {
    std::string assistantID;
    SessionSavePlanPtr plan;
    Context token;
  };
  // The session a send or resume goes to. On a refusal the result is null and
  // `refused` holds the answer.
  std::shared_ptr<conv::sessionState> turnTarget(const Id& sessionID, const Id& workspacePath,
                                                 std::optional<ChatOutcome>& refused, ChatAnswer answer) const;
  // Runs the planned save of the prepared messages and starts the runner; a failed
  // first save, or a stop while it ran, starts nothing and leaves the reply failed.
  ChatOutcome saveAndStart(const std::shared_ptr<conv::sessionState>& session, const preparedTurn& turn,
                           std::string input, std::vector<adapter::Attachment> attachments, bool markRetryOnFailedSave,
                           bool resume, ChatAnswer answer) const;

  AppContext& ctx_;
  ChatSendDeps deps_;
};

}  // namespace kyn::app
