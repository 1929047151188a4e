#include "app/chat/chat_outcome.h"

#include "app/core/shell_sources.h"
#include "app/snapshot/snapshot_service.h"

namespace kyn::app {

ChatOutcome fullOutcome(SnapshotService& snapshots, std::optional<Error> err) {
  return {snapshots.loadBootstrapWithOptions(kSourceRPC, kBootstrapScopeIncludeDeferred), std::move(err)};
}

}  // namespace kyn::app
