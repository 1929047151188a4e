#pragma once
// Pure mappings of kyn-core's model, catalogue and remote-workspace records to the
// application's.

#include <vector>

#include "adapter/records_models.h"
#include "coreapi/models.h"
#include "coreapi/remote.h"

namespace kyn::adapter {

std::vector<ModelConfig> modelConfigsFromCoreAPI(const std::vector<coreapi::ModelConfig>& in);
ModelCatalogState modelCatalogFromCoreAPI(const coreapi::ModelCatalogState& in);
RemoteWorkspace remoteWorkspaceFromCoreAPI(const coreapi::RemoteWorkspace& in);
std::vector<RemoteWorkspace> remoteWorkspacesFromCoreAPI(const std::vector<coreapi::RemoteWorkspace>& in);
RemoteRepoState remoteRepoStateFromCoreAPI(const coreapi::RemoteRepoState& in);

}  // namespace kyn::adapter
