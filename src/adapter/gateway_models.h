#pragma once
// The model, remote-workspace, worktree and prediction family of the runtime
// gateway, and the two narrow model-context interfaces.

#include <optional>
#include <string>
#include <vector>

#include "adapter/gateway_ops.h"
#include "adapter/records_model_context.h"
#include "adapter/records_models.h"
#include "adapter/records_state.h"
#include "base/context.h"
#include "base/error.h"
#include "coreapi/model_requests.h"

namespace kyn::adapter {

// The operations of bridgeRuntimeGatewayModelContextReader, one entry each (see gateway_ops.h).
#define KYN_GATEWAY_MODEL_CONTEXT_READER_OPS(OP) \
  OP(Result<ModelContextSnapshot>, CoreModelContextRPC, (const Context& ctx, const ModelContextRequest& req), (req))

class bridgeRuntimeGatewayModelContextReader {
 public:
  virtual ~bridgeRuntimeGatewayModelContextReader() = default;

  KYN_GATEWAY_MODEL_CONTEXT_READER_OPS(KYN_GATEWAY_PURE)
};

// The operations of bridgeRuntimeGatewayModelContextWriter, one entry each (see gateway_ops.h).
#define KYN_GATEWAY_MODEL_CONTEXT_WRITER_OPS(OP)                                                                       \
  OP(Status, CoreSetSessionModelRPC, (const Context& ctx, const std::string& sessionID, const std::string& modelName), \
     (sessionID, modelName))                                                                                           \
  OP(Status, CoreSetWorkspaceModelRPC,                                                                                 \
     (const Context& ctx, const std::string& workspace, const std::string& modelName), (workspace, modelName))

class bridgeRuntimeGatewayModelContextWriter {
 public:
  virtual ~bridgeRuntimeGatewayModelContextWriter() = default;

  KYN_GATEWAY_MODEL_CONTEXT_WRITER_OPS(KYN_GATEWAY_PURE)
};

// The operations of bridgeRuntimeGatewayModels, one entry each (see gateway_ops.h).
#define KYN_GATEWAY_MODELS_OPS(OP)                                                                                \
  /* Models. */                                                                                                   \
  OP(Result<std::vector<ModelConfig>>, CoreListModelsRPC, (const Context& ctx), ())                               \
  OP(Result<ModelCatalogState>, CoreModelCatalogRPC, (const Context& ctx), ())                                    \
  OP(Status, CoreUpsertModelRPC,                                                                                  \
     (const Context& ctx, const std::string& name, const std::string& apiBase, const std::string& apiKey,         \
      const std::string& model),                                                                                  \
     (name, apiBase, apiKey, model))                                                                              \
  OP(Status, CoreSaveModelRPC, (const Context& ctx, const ModelSaveRequest& req), (req))                          \
  OP(Result<coreapi::ModelVerifyResponse>, CoreVerifyModelRPC, (const Context& ctx, const ModelSaveRequest& req), \
     (req))                                                                                                       \
  OP(Status, CoreActivateModelRPC, (const Context& ctx, const std::string& name), (name))                         \
  OP(Status, CoreDeleteModelRPC, (const Context& ctx, const std::string& name), (name))                           \
  /* Remote workspaces. */                                                                                        \
  OP(Result<RemoteWorkspace>, CoreOpenRemoteWorkspaceRPC, (const Context& ctx, const std::string& idOrPath),      \
     (idOrPath))                                                                                                  \
  OP(Status, CoreForgetRemoteWorkspaceRPC, (const Context& ctx, const std::string& idOrPath), (idOrPath))         \
  OP(Status, CoreClearRemoteWorkspaceCacheRPC, (const Context& ctx, const std::string& idOrPath), (idOrPath))     \
  OP(Result<std::vector<RemoteWorkspace>>, CoreListRemoteWorkspacesRPC, (const Context& ctx), ())                 \
  /* No value, and no error, when no remote repository is current. */                                             \
  OP(Result<std::optional<RemoteRepoState>>, CoreCurrentRemoteRepoRPC, (const Context& ctx), ())                  \
  /* Own 60-second deadline. */                                                                                   \
  OP(Result<RemoteWorkspace>, OpenRemoteWorkspace, (const std::string& idOrPath), (idOrPath))                     \
  OP(Status, ForgetRemoteWorkspace, (const std::string& idOrPath), (idOrPath))                                    \
  OP(Status, ClearRemoteWorkspaceCache, (const std::string& idOrPath), (idOrPath))                                \
  /* Worktrees. */                                                                                                \
  OP(Result<Worktree>, CoreCreateWorktreeRPC, (const Context& ctx, const std::string& name), (name))              \
  OP(Status, CoreRemoveWorktreeRPC, (const Context& ctx, const std::string& path, bool force), (path, force))     \
  /* The user's likely next message, trimmed. */                                                                  \
  OP(Result<std::string>, CorePredictNextUserMessageRPC, (const Context& ctx, const std::string& draft), (draft))

class bridgeRuntimeGatewayModels {
 public:
  virtual ~bridgeRuntimeGatewayModels() = default;

  KYN_GATEWAY_MODELS_OPS(KYN_GATEWAY_PURE)
};

}  // namespace kyn::adapter
