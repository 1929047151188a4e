#pragma once
// The session a send, a resume or an ensure acts on.

#include <string>

#include "app/id/id.h"
#include "app/session/session_service.h"
#include "base/error.h"

namespace kyn::app {

class StateStore;
class WorkspaceService;

class SessionTargets {
 public:
  SessionTargets(StateStore& state, SessionService& sessions, WorkspaceService& workspaces)
      : state_(state), sessions_(sessions), workspaces_(workspaces) {}
  SessionTargets(const SessionTargets&) = delete;
  SessionTargets& operator=(const SessionTargets&) = delete;

  // The session a send or resume acts on, made ready in its workspace.
  Result<sessionRef> resolveSendSession(const Id& sessionID, const Id& workspacePath);
  // The session an ensure selects, made current.
  sessionRef ensureWorkspaceSession(const Id& workspacePath, const Id& sessionID);

 private:
  StateStore& state_;
  SessionService& sessions_;
  WorkspaceService& workspaces_;
};

}  // namespace kyn::app
