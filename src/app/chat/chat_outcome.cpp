/*
 * Builds a chat operation's answer: it keeps any error and, when a snapshot is wanted, loads the
 * full state even after a failure.
 */
#include "app/chat/chat_outcome.h"

#include "app/core/shell_sources.h"
#include "app/snapshot/snapshot_service.h"

namespace kyn::app {

ChatOutcome fullOutcome(SnapshotService& snapshots, std::optional<Error> err, ChatAnswer answer) {
  ChatOutcome out{.Err = std::move(err)};
  if (answer == ChatAnswer::snapshot)
    out.State = snapshots.loadBootstrapWithOptions(kSourceRPC, kBootstrapScopeIncludeDeferred);
  return out;
}

}  // namespace kyn::app
