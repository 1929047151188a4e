/*
 * Declares the requests for choosing, storing and checking models, for remote workspaces and
 * worktrees, and for predicting the next message. Reading the model context and setting the model
 * of a session or workspace sit in two small interfaces of their own, so code that needs just one
 * of these depends on nothing else. The three classes do not inherit from one another and their
 * lists do not overlap, so an object that offers everything has to implement all of them. Setting
 * a model returns only a Status; the resulting context is fetched through the reader.
 */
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
#define KYN_GATEWAY_MODEL_CONTEXT_READER_OPS(OP)                                                                     \
  OP(Result<ModelContextSnapshot>, CoreModelContextRPC, (const Context& ctx, const ModelContextRequest& req), (req), \
     "model/context")

// Read-only view of the model context, for code that must not be able to change the model. Its
// single operation takes a ModelContextRequest and returns a snapshot, a value that does not
// follow later changes, so it must be requested again after a write.
class bridgeRuntimeGatewayModelContextReader {
 public:
  // Virtual, because a holder of the reader may be the one that destroys the implementation.
  virtual ~bridgeRuntimeGatewayModelContextReader() = default;

  // The entry gives only the method, with no request expression, so any adjustment of `req` before
  // sending is not visible in the list.
  KYN_GATEWAY_MODEL_CONTEXT_READER_OPS(KYN_GATEWAY_PURE)
};

// The operations of bridgeRuntimeGatewayModelContextWriter, one entry each (see gateway_ops.h).
#define KYN_GATEWAY_MODEL_CONTEXT_WRITER_OPS(OP)                                                                       \
  OP(Status, CoreSetSessionModelRPC, (const Context& ctx, const std::string& sessionID, const std::string& modelName), \
     (sessionID, modelName), "model/session/set", Unread,                                                              \
     (coreapi::SetSessionModelRequest{Trim(sessionID), Trim(modelName)}))                                              \
  OP(Status, CoreSetWorkspaceModelRPC,                                                                                 \
     (const Context& ctx, const std::string& workspace, const std::string& modelName), (workspace, modelName),         \
     "model/workspace/set", Unread, (coreapi::SetWorkspaceModelRequest{Trim(workspace), Trim(modelName)}))

// Write side of the model context, with one operation for a session and one for a workspace. Both
// take two strings in the order target, then model, so a swapped call compiles; check the order at
// each call.
class bridgeRuntimeGatewayModelContextWriter {
 public:
  // Virtual for the same reason as in the reader; the two interfaces share no base that could
  // provide it.
  virtual ~bridgeRuntimeGatewayModelContextWriter() = default;

  // Both values of each request are trimmed, so a session " s1 " and a model " m " go out as "s1"
  // and "m". A string of blanks is not refused here but goes out empty.
  KYN_GATEWAY_MODEL_CONTEXT_WRITER_OPS(KYN_GATEWAY_PURE)
};

// The operations of bridgeRuntimeGatewayModels, one entry each (see gateway_ops.h).
#define KYN_GATEWAY_MODELS_OPS(OP)                                                                                  \
  /* Models. */                                                                                                     \
  OP(Result<std::vector<ModelConfig>>, CoreListModelsRPC, (const Context& ctx), (), "model/list", Mapped, (),       \
     modelConfigsFromCoreAPI)                                                                                       \
  OP(Result<ModelCatalogState>, CoreModelCatalogRPC, (const Context& ctx), (), "model/catalog", Mapped, (),         \
     modelCatalogFromCoreAPI)                                                                                       \
  OP(Status, CoreUpsertModelRPC,                                                                                    \
     (const Context& ctx, const std::string& name, const std::string& apiBase, const std::string& apiKey,           \
      const std::string& model),                                                                                    \
     (name, apiBase, apiKey, model), "model/upsert", Unread,                                                        \
     (coreapi::UpsertModelRequest{Trim(name), Trim(apiBase), Trim(apiKey), Trim(model)}))                           \
  OP(Status, CoreSaveModelRPC, (const Context& ctx, const ModelSaveRequest& req), (req), "model/save", Unread,      \
     (coreAPIModelSaveRequest(req)))                                                                                \
  OP(Result<coreapi::ModelVerifyResponse>, CoreVerifyModelRPC, (const Context& ctx, const ModelSaveRequest& req),   \
     (req), "model/verify", Decoded, (coreAPIModelSaveRequest(req)))                                                \
  OP(Status, CoreActivateModelRPC, (const Context& ctx, const std::string& name), (name), "model/activate", Unread, \
     (coreapi::ModelNameRequest{Trim(name)}))                                                                       \
  OP(Status, CoreDeleteModelRPC, (const Context& ctx, const std::string& name), (name), "model/delete", Unread,     \
     (coreapi::ModelNameRequest{Trim(name)}))                                                                       \
  /* What of a model's input the text takes; JSON as kyn-core answers it. */                                        \
  OP(Result<Json>, CoreModelInputBudgetRPC,                                                                         \
     (const Context& ctx, const std::string& modelName, const std::string& text), (modelName, text),                \
     "model/input_budget", Decoded, (Json{{"model_name", modelName}, {"text", text}}))                              \
  /* Remote workspaces. */                                                                                          \
  OP(Result<RemoteWorkspace>, CoreOpenRemoteWorkspaceRPC, (const Context& ctx, const std::string& idOrPath),        \
     (idOrPath), "remote_workspace/open", Mapped, (coreapi::RemoteWorkspaceRef{Trim(idOrPath)}),                    \
     remoteWorkspaceFromCoreAPI)                                                                                    \
  OP(Status, CoreForgetRemoteWorkspaceRPC, (const Context& ctx, const std::string& idOrPath), (idOrPath),           \
     "remote_workspace/forget", AnyObject, (coreapi::RemoteWorkspaceRef{Trim(idOrPath)}))                           \
  OP(Status, CoreClearRemoteWorkspaceCacheRPC, (const Context& ctx, const std::string& idOrPath), (idOrPath),       \
     "remote_workspace/clear_cache", AnyObject, (coreapi::RemoteWorkspaceRef{Trim(idOrPath)}))                      \
  OP(Result<std::vector<RemoteWorkspace>>, CoreListRemoteWorkspacesRPC, (const Context& ctx), (),                   \
     "remote_workspace/list", Mapped, (), remoteWorkspacesFromCoreAPI)                                              \
  /* No value, and no error, when no remote repository is current. */                                               \
  OP(Result<std::optional<RemoteRepoState>>, CoreCurrentRemoteRepoRPC, (const Context& ctx), (),                    \
     "remote_repo/current")                                                                                         \
  /* Own 60-second deadline. */                                                                                     \
  OP(Result<RemoteWorkspace>, OpenRemoteWorkspace, (const std::string& idOrPath), (idOrPath))                       \
  OP(Status, ForgetRemoteWorkspace, (const std::string& idOrPath), (idOrPath))                                      \
  OP(Status, ClearRemoteWorkspaceCache, (const std::string& idOrPath), (idOrPath))                                  \
  /* Worktrees. */                                                                                                  \
  OP(Result<Worktree>, CoreCreateWorktreeRPC, (const Context& ctx, const std::string& name), (name),                \
     "workspace/worktree/create")                                                                                   \
  OP(Status, CoreRemoveWorktreeRPC, (const Context& ctx, const std::string& path, bool force), (path, force),       \
     "workspace/worktree/remove", AckWarns, (Json{{"path", Trim(path)}, {"force", force}}))                         \
  /* The user's likely next message, trimmed. */                                                                    \
  OP(Result<std::string>, CorePredictNextUserMessageRPC, (const Context& ctx, const std::string& draft), (draft),   \
     "insight/predict_next_user_message")

// Abstract interface over the model list. CoreSaveModelRPC and CoreVerifyModelRPC build their
// request with the same function, coreAPIModelSaveRequest, so verifying a ModelSaveRequest tests
// the same data that saving it would send; keep both on that one conversion. CoreUpsertModelRPC
// takes four separate strings instead and trims each, and since they are passed to the request by
// position, their order has to match its fields. Activating and deleting trim the name as well, so
// they find a model stored under a trimmed name.
class bridgeRuntimeGatewayModels {
 public:
  // Virtual, so that an implementation can be owned and destroyed through this interface.
  virtual ~bridgeRuntimeGatewayModels() = default;

  // Opening, forgetting and clearing the cache of a remote workspace each exist twice. The forms
  // ending in RPC take the caller's Context, and the forms without it suit callers that have none,
  // but cannot be cancelled from outside through one. CoreCurrentRemoteRepoRPC has three outcomes:
  // an error, a success without a value and a success with one, so test the error before the
  // optional. Removing a worktree sends "force" even when it is false: path " /w/a " without force
  // gives {"path":"/w/a","force":false}. The input-budget request leaves its text untrimmed, so
  // surrounding spaces count as part of the input.
  KYN_GATEWAY_MODELS_OPS(KYN_GATEWAY_PURE)
};

}  // namespace kyn::adapter
