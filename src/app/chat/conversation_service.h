/*
 * Owns the parts of a conversation by value and hands them out by reference through plain
 * accessors. Parts hold references to one another, so an event or an answer passes between them
 * without coming back through this class. A reference taken from an accessor is good only as long
 * as the service lives.
 */
#pragma once
// Conversations: the parts that run a turn and answer its prompts, built once with
// the peers they use. Sending, cancel and roll back are ChatService's.

#include "app/chat/approvals.h"
#include "app/chat/composer.h"
#include "app/chat/event_dispatch.h"
#include "app/chat/item_deltas.h"
#include "app/chat/prompt_resolver.h"
#include "app/chat/prompts.h"
#include "app/chat/recording_permission.h"
#include "app/chat/recording_permission_stream.h"
#include "app/chat/session_targets.h"
#include "app/chat/turn_runner.h"

namespace kyn::app {

class AppContext;
class CoreLink;
class EventHub;
class SessionService;
class SnapshotService;
class WorkspaceService;

// The services are borrowed, so they have to outlive the ConversationService built from them.
struct ConversationServiceDeps {
  SessionService& sessions;
  WorkspaceService& workspaces;
  CoreLink& core;
  EventHub& events;
  SnapshotService& snapshots;
};

class ConversationService {
 public:
  ConversationService(AppContext& ctx, ConversationServiceDeps deps);
  // A copy's parts would still refer to the parts of the object they were copied from.
  ConversationService(const ConversationService&) = delete;
  ConversationService& operator=(const ConversationService&) = delete;

  ItemDeltas& deltas() { return deltas_; }
  Prompts& prompts() { return prompts_; }
  RecordingPermission& recordingPermission() { return recordingPermission_; }
  Approvals& approvals() { return approvals_; }
  EventDispatch& dispatch() { return dispatch_; }
  TurnRunner& turns() { return turns_; }
  RecordingPermissionStream& permissionStream() { return permissionStream_; }
  PromptResolver& resolver() { return resolver_; }
  Composer& composer() { return composer_; }
  SessionTargets& targets() { return targets_; }

 private:
  // In the order they use each other.
  ItemDeltas deltas_;
  // Destruction runs backwards through this list, so a part is gone before the ones it refers to.
  Prompts prompts_;
  RecordingPermission recordingPermission_;
  Approvals approvals_;
  EventDispatch dispatch_;
  TurnRunner turns_;
  RecordingPermissionStream permissionStream_;
  PromptResolver resolver_;
  Composer composer_;
  SessionTargets targets_;
};

}  // namespace kyn::app
