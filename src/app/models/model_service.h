#pragma once
// Models, runtime modes and provider connections: the model page's changes, the
// model chip's selection, the sandbox and approval controls, and the connection
// section. Every change goes to kyn-core; the bridge keeps no copy of models or
// connections, so each change ends with a fresh snapshot.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapter/records_model_context.h"
#include "adapter/records_models.h"
#include "app/id/id.h"
#include "app/models/model_records.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"
#include "coreapi/model_requests.h"

namespace kyn::app {

class AppContext;
class CoreLink;

inline constexpr const char* kConnectionsUnsupported = "当前内核不支持服务商连接管理";
inline constexpr const char* kModelNameRequired = "model name is required";

// The page's model form. The key is a secret: it is never logged nor sent back.
struct ModelSaveRequest {
  std::string originalName;
  std::string mode;
  std::string providerId;
  std::string presetId;
  std::string name;
  std::string apiKey;
  std::string apiBase;
  std::string model;
  std::optional<bool> supportsReasoningEffort;
  std::optional<bool> supportsVision;
  std::optional<bool> supportsTools;
};
KYN_RECORD_FIELDS(ModelSaveRequest, KYN_FIELD(originalName), KYN_FIELD(mode), KYN_FIELD(providerId),
                  KYN_FIELD(presetId), KYN_FIELD(name), KYN_FIELD(apiKey), KYN_FIELD(apiBase), KYN_FIELD(model),
                  KYN_FIELD(supportsReasoningEffort, json::Emit::OmitAbsent),
                  KYN_FIELD(supportsVision, json::Emit::OmitAbsent), KYN_FIELD(supportsTools, json::Emit::OmitAbsent));
KYN_RECORD_OBJECT(ModelSaveRequest, "model request must be an object");

struct ModelVerifyResult {
  bool ok = false;
  int64_t latencyMs = 0;
  std::string message;
};
KYN_RECORD_FIELDS(ModelVerifyResult, KYN_FIELD(ok), KYN_FIELD(latencyMs), KYN_FIELD(message));

struct ProviderConnectionRequest {
  std::string action;
  std::string id;
  std::string name;
  std::string providerId;
  std::string plan;
  std::string apiBase;
  std::string format;
  std::string apiKey;
  std::optional<ModelSaveRequest> model;
};
KYN_RECORD_FIELDS(ProviderConnectionRequest, KYN_FIELD(action), KYN_FIELD(id), KYN_FIELD(name), KYN_FIELD(providerId),
                  KYN_FIELD(plan), KYN_FIELD(apiBase), KYN_FIELD(format), KYN_FIELD(apiKey),
                  KYN_FIELD(model, json::Emit::OmitAbsent));
KYN_RECORD_OBJECT(ProviderConnectionRequest, "connection request must be an object");

// The parameters of "model/connections", values as received; the model carries no key.
Json connectionWire(const ProviderConnectionRequest& r);
// Actions that change nothing in kyn-core, so they raise no snapshot.
bool isReadOnlyConnectionAction(const std::string& action);
// Every text field trimmed except the key, which the wrappers trim on the way out.
adapter::ModelSaveRequest modelSaveRequestForCore(const ModelSaveRequest& r);

// The snapshot's reads; none of them fails.
std::vector<adapter::ModelConfig> listModelsReadOnly(CoreLink& core);
ModelContextSnapshot loadModelContext(CoreLink& core, const Id& workspace, const Id& sessionID);
// Fills connection and capability sources of the cards kyn-core's connection list names.
std::vector<ModelCard> projectModelConnections(CoreLink& core, std::vector<ModelCard> cards);

// What the model service takes from its peers.
struct ModelServiceDeps {
  CoreLink* core = nullptr;
  // Tells every view that kyn-core's connections changed.
  std::function<void()> shellUpdated;
  std::function<std::string()> activeWorkspace;
  std::function<std::string()> currentSession;
  // The settings' way of setting kyn-core's approval and sandbox modes.
  std::function<Status(const std::string& mode)> setApprovalMode;
  std::function<Status(const std::string& workspace, const std::string& mode)> applySandboxMode;
};

class ModelService {
 public:
  ModelService(AppContext& ctx, ModelServiceDeps deps) : ctx_(ctx), deps_(std::move(deps)) {}
  ModelService(const ModelService&) = delete;
  ModelService& operator=(const ModelService&) = delete;

  // Bound for the front end; the changes' bindings answer with the snapshot loaded
  // after them.
  Status UpsertModel(const Id& name, const std::string& apiBase, const std::string& apiKey, const std::string& model);
  // A newly created model becomes the current one where the user is working.
  Status SaveModel(const ModelSaveRequest& req);
  Result<ModelVerifyResult> VerifyModel(const ModelSaveRequest& req);
  Status ActivateModel(const Id& name);
  Status SelectCurrentModel(const Id& name);
  Status DeleteModel(const Id& name);
  // kyn-core's reply as it came, less any key in clear.
  Result<Json> ProviderConnections(const ProviderConnectionRequest& req);
  // Never fails: a refused change is logged.
  void SetApprovalModeForUI(const std::string& mode);
  Status SetSandboxModeForUI(const std::string& mode);
  Status EnterFullAccessForUI();

  // kyn-core's model operations.
  Result<std::string> selectCurrentModelRPC(const Id& workspace, const Id& sessionID, const Id& name);
  Status upsertModelRPC(const Id& name, const std::string& apiBase, const std::string& apiKey,
                        const std::string& model);
  Status saveModelRPC(const adapter::ModelSaveRequest& req);
  Result<coreapi::ModelVerifyResponse> verifyModelRPC(const adapter::ModelSaveRequest& req);
  Status activateModelRPC(const Id& name);
  Status deleteModelRPC(const Id& name);

  // Best effort: a failure is logged.
  void persistSessionSandboxMode(const Id& sessionID, const std::string& mode);

  // The (workspace, session) a selection applies to.
  std::pair<std::string, std::string> modelContextValue() const;

 private:
  Status applySandboxModeForUI(const std::string& mode, const char* wrap);

  AppContext& ctx_;
  ModelServiceDeps deps_;
};

}  // namespace kyn::app
