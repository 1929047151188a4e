#include "app/bindings_features.h"
#include "app/workspace/workspace_service.h"

namespace kyn::app {

void bindWorkspaceSelection(binding::Registry& reg, WorkspaceService* w) {
  reg.bind("SelectWorkspace", &WorkspaceService::SelectWorkspace, w);
  reg.bind("TrustWorkspace", &WorkspaceService::TrustWorkspace, w);
  reg.bind("RemoveWorkspace", &WorkspaceService::RemoveWorkspace, w);
}

}  // namespace kyn::app
