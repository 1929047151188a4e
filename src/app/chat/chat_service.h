#pragma once
// The conversation's entry point for the front end: send, resume, cancel, roll
// back, and the session commands, each a part built once with the peers it uses.
// The state lives in the shared store. Every bound call answers the snapshot or
// the error.

#include <string>
#include <vector>

#include "app/chat/chat_outcome.h"
#include "app/chat/chat_rollback.h"
#include "app/chat/chat_send.h"
#include "app/chat/session_commands.h"
#include "app/chat/turn_cancel.h"
#include "app/id/id.h"

namespace kyn::app {

class AppContext;
class AttachmentService;
class ConversationService;
class CoreLink;
class SessionService;
class SnapshotService;
class WorkspaceService;

struct ChatServiceDeps {
  SessionService& sessions;
  WorkspaceService& workspaces;
  CoreLink& core;
  SnapshotService& snapshots;
  AttachmentService& attachments;
  ConversationService& conversation;
};

class ChatService {
 public:
  ChatService(AppContext& ctx, ChatServiceDeps deps);
  ChatService(const ChatService&) = delete;
  ChatService& operator=(const ChatService&) = delete;

  // Bound: the snapshot or the error.
  Result<BootstrapState> SendChat(const Id& sessionID, const Id& workspacePath, const std::string& text,
                                  const std::vector<std::string>& attachmentPaths) {
    return send_.SendChatOutcome(sessionID, workspacePath, text, attachmentPaths).result();
  }
  Result<BootstrapState> SendChatWithReasoning(const Id& sessionID, const Id& workspacePath, const std::string& text,
                                               const std::vector<std::string>& attachmentPaths,
                                               const std::string& reasoningLevel) {
    return send_.SendChatWithReasoningOutcome(sessionID, workspacePath, text, attachmentPaths, reasoningLevel).result();
  }
  Result<BootstrapState> ResumeFailedTurn(const Id& sessionID) {
    return send_.ResumeFailedTurnOutcome(sessionID).result();
  }
  Result<BootstrapState> CancelSession(const Id& sessionID) { return cancel_.CancelSessionOutcome(sessionID).result(); }
  Result<BootstrapState> RollbackChatTurn(const Id& sessionID, const Id& messageID) {
    return rollback_.RollbackChatTurnOutcome(sessionID, messageID).result();
  }
  Result<BootstrapState> CreateSession(const Id& workspacePath) {
    return sessionCommands_.CreateSessionOutcome(workspacePath).result();
  }
  Result<BootstrapState> EnsureWorkspaceSession(const Id& workspacePath) {
    return sessionCommands_.EnsureWorkspaceSessionOutcome(workspacePath).result();
  }
  Result<BootstrapState> SelectSession(const Id& workspacePath, const Id& sessionID) {
    return sessionCommands_.SelectSessionOutcome(workspacePath, sessionID).result();
  }
  Result<BootstrapState> RenameSession(const Id& sessionID, const std::string& title) {
    return sessionCommands_.RenameSessionOutcome(sessionID, title).result();
  }
  Result<BootstrapState> DeleteSession(const Id& workspacePath, const Id& sessionID) {
    return sessionCommands_.DeleteSessionOutcome(workspacePath, sessionID).result();
  }
  Result<BootstrapState> ArchiveSession(const Id& sessionID, bool archived) {
    return sessionCommands_.ArchiveSessionOutcome(sessionID, archived).result();
  }
  Result<BootstrapState> ArchiveWorkspaceSessions(const Id& workspacePath, bool archived) {
    return sessionCommands_.ArchiveWorkspaceSessionsOutcome(workspacePath, archived).result();
  }

  // The parts, for callers that read the whole outcome (the error beside the snapshot),
  // or that answer with a load of their own and ask for the error alone.
  ChatSend& send() { return send_; }
  TurnCancel& cancel() { return cancel_; }
  ChatRollback& rollback() { return rollback_; }
  SessionCommands& sessionCommands() { return sessionCommands_; }

 private:
  ChatSend send_;
  TurnCancel cancel_;
  ChatRollback rollback_;
  SessionCommands sessionCommands_;
};

}  // namespace kyn::app
