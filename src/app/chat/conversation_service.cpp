/*
 * Wires the parts of a conversation together: the initialisers pass on the context, the borrowed
 * services and the parts built earlier. Members are initialised in the order the header declares
 * them, whatever order stands here, so a new part has to be declared after those it takes. The
 * chain runs from deltas_ through prompts_ and approvals_ to dispatch_, then turns_, on which
 * permissionStream_ and finally resolver_ build.
 */
#include "app/chat/conversation_service.h"

#include "app/core/app_context.h"

namespace kyn::app {

ConversationService::ConversationService(AppContext& ctx, ConversationServiceDeps deps)
    : deltas_(deps.events),
      prompts_(ctx, deps.sessions, deltas_),
      recordingPermission_(ctx, prompts_, deltas_),
      approvals_(ctx, deps.core, prompts_, deltas_, recordingPermission_),
      dispatch_(ctx, deps.events, prompts_, approvals_),
      turns_(ctx, {.sessions = deps.sessions,
                   .workspaces = deps.workspaces,
                   .core = deps.core,
                   .events = deps.events,
                   .snapshots = deps.snapshots,
                   .deltas = deltas_,
                   .prompts = prompts_,
                   .approvals = approvals_,
                   .dispatch = dispatch_}),
      permissionStream_(ctx, deps.sessions, deps.core, turns_),
      resolver_(ctx, {.sessions = deps.sessions,
                      .workspaces = deps.workspaces,
                      .core = deps.core,
                      .snapshots = deps.snapshots,
                      .prompts = prompts_,
                      .permissionStream = permissionStream_}),
      composer_(deps.core),
      targets_(ctx.state(), deps.sessions, deps.workspaces) {}

}  // namespace kyn::app
