/*
 * Builds the front end's chat entry point by handing each of its parts references to the shared
 * services it works with.
 */
#include "app/chat/chat_service.h"

#include "app/chat/conversation_service.h"

namespace kyn::app {

// The conversation service is split up here: send takes its turns and targets, cancel its prompts,
// session commands its targets. It must therefore be constructed first, and what is passed by
// reference has to outlive this object.
ChatService::ChatService(AppContext& ctx, ChatServiceDeps deps)
    : send_(ctx, {.sessions = deps.sessions,
                  .workspaces = deps.workspaces,
                  .core = deps.core,
                  .snapshots = deps.snapshots,
                  .attachments = deps.attachments,
                  .turns = deps.conversation.turns(),
                  .targets = deps.conversation.targets()}),
      cancel_(ctx, {.sessions = deps.sessions, .snapshots = deps.snapshots, .prompts = deps.conversation.prompts()}),
      rollback_(
          ctx,
          {.sessions = deps.sessions, .workspaces = deps.workspaces, .core = deps.core, .snapshots = deps.snapshots}),
      sessionCommands_(ctx, {.sessions = deps.sessions,
                             .workspaces = deps.workspaces,
                             .core = deps.core,
                             .snapshots = deps.snapshots,
                             .targets = deps.conversation.targets()}) {}

}  // namespace kyn::app
