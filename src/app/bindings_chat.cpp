// The chat service's bound methods: send, resume, stop, roll back and the session
// commands, each answering the snapshot or the error.

#include "app/bindings_support.h"
#include "app/bridge_service.h"

namespace kyn::app {

using binding::bindMethod;

// Each call names the result type first, then the argument types in the order the page sends them,
// and wraps a lambda of that same shape. Every lambda copies the shared_ptr, so a kept handler
// keeps the facade alive after the caller has dropped its own pointer.
void appendChatBindings(BoundMethods& out, const std::shared_ptr<BridgeService>& b) {
  using S = std::string;
  using Paths = std::vector<std::string>;
  using R = Result<BootstrapState>;
  // Three strings, then a list of strings. Session, workspace and text share one type, so a
  // swapped pair would still compile; the order has to match the service's own.
  bindMethod<BootstrapState, S, S, S, Paths>(
      out, "SendChat", std::function<R(S, S, S, Paths)>([b](S session, S workspace, S text, Paths paths) {
        return b->SendChat(session, workspace, text, paths);
      }));
  // The arguments of SendChat in the same order, with the level added as a fifth at the end.
  bindMethod<BootstrapState, S, S, S, Paths, S>(
      out, "SendChatWithReasoning",
      std::function<R(S, S, S, Paths, S)>([b](S session, S workspace, S text, Paths paths, S level) {
        return b->SendChatWithReasoning(session, workspace, text, paths, level);
      }));
  bindMethod<BootstrapState, S>(out, "ResumeFailedTurn",
                                std::function<R(S)>([b](S session) { return b->ResumeFailedTurn(session); }));
  bindMethod<BootstrapState, S>(out, "CancelSession",
                                std::function<R(S)>([b](S session) { return b->CancelSession(session); }));
  bindMethod<BootstrapState, S, S>(out, "RollbackChatTurn", std::function<R(S, S)>([b](S session, S message) {
                                     return b->RollbackChatTurn(session, message);
                                   }));
  bindMethod<BootstrapState, S>(out, "CreateSession",
                                std::function<R(S)>([b](S workspace) { return b->CreateSession(workspace); }));
  bindMethod<BootstrapState, S>(out, "EnsureWorkspaceSession",
                                std::function<R(S)>([b](S workspace) { return b->EnsureWorkspaceSession(workspace); }));
  // The workspace comes first here and in DeleteSession, while RenameSession and RollbackChatTurn
  // start with the session. Both are plain strings, so only the written order tells them apart.
  bindMethod<BootstrapState, S, S>(out, "SelectSession", std::function<R(S, S)>([b](S workspace, S session) {
                                     return b->SelectSession(workspace, session);
                                   }));
  bindMethod<BootstrapState, S, S>(out, "RenameSession", std::function<R(S, S)>([b](S session, S title) {
                                     return b->RenameSession(session, title);
                                   }));
  bindMethod<BootstrapState, S, S>(out, "DeleteSession", std::function<R(S, S)>([b](S workspace, S session) {
                                     return b->DeleteSession(workspace, session);
                                   }));
  // The flag is handed on unchanged, so one bound name carries both values.
  bindMethod<BootstrapState, S, bool>(out, "ArchiveSession", std::function<R(S, bool)>([b](S session, bool archived) {
                                        return b->ArchiveSession(session, archived);
                                      }));
  // The string here is a workspace rather than a session, unlike in the binding above.
  bindMethod<BootstrapState, S, bool>(out, "ArchiveWorkspaceSessions",
                                      std::function<R(S, bool)>([b](S workspace, bool archived) {
                                        return b->ArchiveWorkspaceSessions(workspace, archived);
                                      }));
}

}  // namespace kyn::app
