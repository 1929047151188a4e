#pragma once
// The model, remote-workspace, worktree and prediction family of the runtime
// gateway, and the two narrow model-context interfaces.

#include <optional>
#include <string>
#include <vector>

#include "adapter/records_model_context.h"
#include "adapter/records_models.h"
#include "adapter/records_state.h"
#include "base/context.h"
#include "base/error.h"
#include "coreapi/model_requests.h"

namespace kyn::adapter {

class bridgeRuntimeGatewayModelContextReader {
 public:
  virtual ~bridgeRuntimeGatewayModelContextReader() = default;
  virtual Result<ModelContextSnapshot> CoreModelContextRPC(const Context& ctx, const ModelContextRequest& req) = 0;
};

class bridgeRuntimeGatewayModelContextWriter {
 public:
  virtual ~bridgeRuntimeGatewayModelContextWriter() = default;
  virtual Status CoreSetSessionModelRPC(const Context& ctx, const std::string& sessionID,
                                        const std::string& modelName) = 0;
  virtual Status CoreSetWorkspaceModelRPC(const Context& ctx, const std::string& workspace,
                                          const std::string& modelName) = 0;
};

class bridgeRuntimeGatewayModels {
 public:
  virtual ~bridgeRuntimeGatewayModels() = default;

  // Models.
  virtual Result<std::vector<ModelConfig>> CoreListModelsRPC(const Context& ctx) = 0;
  virtual Result<ModelCatalogState> CoreModelCatalogRPC(const Context& ctx) = 0;
  virtual Status CoreUpsertModelRPC(const Context& ctx, const std::string& name, const std::string& apiBase,
                                    const std::string& apiKey, const std::string& model) = 0;
  virtual Status CoreSaveModelRPC(const Context& ctx, const ModelSaveRequest& req) = 0;
  virtual Result<coreapi::ModelVerifyResponse> CoreVerifyModelRPC(const Context& ctx, const ModelSaveRequest& req) = 0;
  virtual Status CoreActivateModelRPC(const Context& ctx, const std::string& name) = 0;
  virtual Status CoreDeleteModelRPC(const Context& ctx, const std::string& name) = 0;

  // Remote workspaces.
  virtual Result<RemoteWorkspace> CoreOpenRemoteWorkspaceRPC(const Context& ctx, const std::string& idOrPath) = 0;
  virtual Status CoreForgetRemoteWorkspaceRPC(const Context& ctx, const std::string& idOrPath) = 0;
  virtual Status CoreClearRemoteWorkspaceCacheRPC(const Context& ctx, const std::string& idOrPath) = 0;
  virtual Result<std::vector<RemoteWorkspace>> CoreListRemoteWorkspacesRPC(const Context& ctx) = 0;
  // No value, and no error, when no remote repository is current.
  virtual Result<std::optional<RemoteRepoState>> CoreCurrentRemoteRepoRPC(const Context& ctx) = 0;
  // Own 60-second deadline.
  virtual Result<RemoteWorkspace> OpenRemoteWorkspace(const std::string& idOrPath) = 0;
  virtual Status ForgetRemoteWorkspace(const std::string& idOrPath) = 0;
  virtual Status ClearRemoteWorkspaceCache(const std::string& idOrPath) = 0;

  // Worktrees.
  virtual Result<Worktree> CoreCreateWorktreeRPC(const Context& ctx, const std::string& name) = 0;
  virtual Status CoreRemoveWorktreeRPC(const Context& ctx, const std::string& path, bool force) = 0;

  // The user's likely next message, trimmed.
  virtual Result<std::string> CorePredictNextUserMessageRPC(const Context& ctx, const std::string& draft) = 0;
};

}  // namespace kyn::adapter
