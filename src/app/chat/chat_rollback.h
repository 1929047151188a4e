#pragma once
// Rolling a session back to before one of its user messages: kyn-core restores
// the files the removed turns changed, then the transcript is cut and saved.

#include <string>
#include <vector>

#include "app/chat/chat_outcome.h"
#include "app/conversation/conversation_records.h"
#include "app/id/id.h"
#include "base/error.h"
#include "coreapi/session_message.h"

namespace kyn::app {

class AppContext;
class CoreLink;
class SessionService;
class SnapshotService;
class WorkspaceService;

inline constexpr const char* kSessionBusyForRollback =
    "current session is still processing; finish or stop it before rollback";
inline constexpr const char* kRollbackOutsideWorkspace = "回退记录指向工作区之外的文件，无法回退：";
inline constexpr const char* kRollbackWithoutWorkspace = "会话没有工作区，无法回退文件变更";
// Every record's workspace and file lies inside `workspace` (links resolved; a
// relative file path is taken from there), and no file is the workspace itself.
Status rollbacksInsideWorkspace(const Id& workspace, const std::vector<conv::TurnRollback>& rollbacks);

// Through JSON, so the mapping is by key; an empty list gives none.
Result<std::vector<coreapi::TurnRollback>> coreAPITurnRollbacks(const std::vector<conv::TurnRollback>& rollbacks);

struct ChatRollbackDeps {
  SessionService& sessions;
  WorkspaceService& workspaces;
  CoreLink& core;
  SnapshotService& snapshots;
};

class ChatRollback {
 public:
  ChatRollback(AppContext& ctx, ChatRollbackDeps deps) : ctx_(ctx), deps_(deps) {}
  ChatRollback(const ChatRollback&) = delete;
  ChatRollback& operator=(const ChatRollback&) = delete;

  ChatOutcome RollbackChatTurnOutcome(const Id& sessionID, const Id& messageID);

 private:
  // An empty list sends nothing.
  Status applyRollbacksRPC(const Id& workspace, const std::vector<conv::TurnRollback>& rollbacks);

  AppContext& ctx_;
  ChatRollbackDeps deps_;
};

}  // namespace kyn::app
