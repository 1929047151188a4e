/*
 * Declares a command object that owns none of what it works with: the context and the five
 * services come in as references and must outlive it. The public commands all report through a
 * ChatOutcome, so a refusal comes back as a value beside whatever state is returned.
 */
#pragma once
// Session commands of the chat: create, ensure, select, rename, delete, archive
// and restore. Each tells kyn-core what is current, writes the selection file and
// raises a shell update.

#include <string>

#include "app/chat/chat_outcome.h"
#include "app/id/id.h"
#include "app/state/state_store.h"
#include "base/error.h"

namespace kyn::app {

class AppContext;
class CoreLink;
class SessionService;
class SessionTargets;
class SnapshotService;
class WorkspaceService;

inline constexpr const char* kNewSessionTitle = "新对话";

// Holds references only, so all five must be bound when it is built, and a copy points at the same
// services.
struct SessionCommandsDeps {
  SessionService& sessions;
  WorkspaceService& workspaces;
  CoreLink& core;
  SnapshotService& snapshots;
  SessionTargets& targets;
};

class SessionCommands {
 public:
  SessionCommands(AppContext& ctx, SessionCommandsDeps deps) : ctx_(ctx), deps_(deps) {}
  SessionCommands(const SessionCommands&) = delete;
  SessionCommands& operator=(const SessionCommands&) = delete;

  // The answer argument is offered on create and ensure alone; callers that leave it out get
  // ChatAnswer::snapshot.
  ChatOutcome CreateSessionOutcome(const Id& workspacePath, ChatAnswer answer = ChatAnswer::snapshot);
  ChatOutcome EnsureWorkspaceSessionOutcome(const Id& workspacePath, ChatAnswer answer = ChatAnswer::snapshot);
  ChatOutcome SelectSessionOutcome(const Id& workspacePath, const Id& sessionID);
  ChatOutcome RenameSessionOutcome(const Id& sessionID, const std::string& title);
  ChatOutcome DeleteSessionOutcome(const Id& workspacePath, const Id& sessionID);
  ChatOutcome ArchiveSessionOutcome(const Id& sessionID, bool archived);
  ChatOutcome ArchiveWorkspaceSessionsOutcome(const Id& workspacePath, bool archived);

 private:
  Result<std::string> resolveCreateSessionWorkspace(const Id& workspacePath);
  Result<std::string> workspaceForSessionCommand(const Id& workspacePath);
  void replaceCurrentSession(const Id& workspace);
  // The caller must already hold the state write lock and pass it in; the other private steps take
  // no lock argument.
  void announceCurrentSessionLocked(StateWriteLock& lk) KYN_REQUIRES(lk);
  void announceReplacement();
  void settleSelection();
  void persistSelection();

  AppContext& ctx_;
  SessionCommandsDeps deps_;
};

}  // namespace kyn::app
