/*
 * Binds the page's LoadBootstrap call to pageLoadBootstrap, whose first call may reuse the
 * start-up load.
 */
#include "app/bindings_features.h"
#include "app/snapshot/snapshot_service.h"

namespace kyn::app {

void bindSnapshot(binding::Registry& reg, SnapshotService* s) {
  reg.bind("LoadBootstrap", &SnapshotService::pageLoadBootstrap, s);
}

}  // namespace kyn::app
