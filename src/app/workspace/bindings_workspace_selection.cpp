/*
 * Registers the calls that select, trust and remove a workspace; all three carry the `published`
 * reload along with the service pointer.
 */
#include "app/bindings_features.h"
#include "app/workspace/workspace_service.h"

namespace kyn::app {

void bindWorkspaceSelection(binding::Registry& reg, WorkspaceService* w, const binding::Reload& published) {
  reg.bind("SelectWorkspace", &WorkspaceService::SelectWorkspace, w, published);
  reg.bind("TrustWorkspace", &WorkspaceService::TrustWorkspace, w, published);
  reg.bind("RemoveWorkspace", &WorkspaceService::RemoveWorkspace, w, published);
}

}  // namespace kyn::app
