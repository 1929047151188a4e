/*
 * Passes model, connection and mode requests from the page to the core and turns the answers into
 * app records. Public methods clean the input, private RPC methods make the call, and the core
 * gateway is fetched anew for each operation. Optional abilities are found by casting the gateway
 * to a narrower interface, with a fallback or an error when it lacks one. Failures of the main
 * step reach the caller, while follow-up steps such as selecting a saved model or storing a
 * session's mode are only logged.
 */
#include "app/models/model_service.h"

#include "adapter/gateway.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/settings/settings_service.h"
#include "app/workspace/workspace_cards.h"
#include "app/workspace/workspace_selection.h"
#include "base/log.h"
#include "coreapi/approvals.h"

namespace kyn::app {

namespace {

// An unset flag is sent as null, so the core can tell it from an explicit false.
Json flagOrNull(const std::optional<bool>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Json connectionWire(const ProviderConnectionRequest& r) {
  // The texts go out as given, without trimming. An empty format is sent as "openai_chat", so the
  // core does not receive an empty one from here.
  Json w{{"action", r.action},
         {"id", r.id},
         {"name", r.name},
         {"provider_id", r.providerId},
         {"plan", r.plan},
         {"api_base", r.apiBase},
         {"format", r.format.empty() ? std::string("openai_chat") : r.format},
         {"api_key", r.apiKey}};
  // The "model" key is present only when the request carries a model.
  if (r.model) {
    const auto& m = *r.model;
    w["model"] = Json{{"original_name", m.originalName},
                      {"mode", m.mode},
                      {"provider_id", m.providerId},
                      {"preset_id", m.presetId},
                      {"name", m.name},
                      {"model", m.model},
                      {"api_base", m.apiBase},
                      {"supports_reasoning_effort", flagOrNull(m.supportsReasoningEffort)},
                      {"supports_vision", flagOrNull(m.supportsVision)},
                      {"supports_tools", flagOrNull(m.supportsTools)}};
  }
  return w;
}

// The comparison is exact and anything unlisted counts as a change: "list" gives true, "List"
// gives false. A new action that only reads must be added here, or ProviderConnections will
// announce an update after it.
bool isReadOnlyConnectionAction(const std::string& action) {
  for (const char* a : {"list", "verify_model", "verify_connection", "verify_model_draft", "verify_draft"})
    if (action == a) return true;
  return false;
}

adapter::ModelSaveRequest modelSaveRequestForCore(const ModelSaveRequest& r) {
  // The key alone is passed on untrimmed; trimmedForWire trims it just before the call.
  return {.OriginalName = trimSpace(r.originalName),
          .Mode = trimSpace(r.mode),
          .ProviderID = trimSpace(r.providerId),
          .PresetID = trimSpace(r.presetId),
          .Name = trimSpace(r.name),
          .APIKey = r.apiKey,
          .APIBase = trimSpace(r.apiBase),
          .Model = trimSpace(r.model),
          .SupportsReasoningEffort = r.supportsReasoningEffort,
          .SupportsVision = r.supportsVision,
          .SupportsTools = r.supportsTools};
}

std::vector<adapter::ModelConfig> listModelsReadOnly(CoreLink& core) {
  return coreValueOrNil<std::vector<adapter::ModelConfig>>(
      &core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreListModelsRPC(coreCtx()); });
}

ModelContextSnapshot loadModelContext(CoreLink& core, const Id& workspace, const Id& sessionID) {
  auto gw = runtimeGatewayOrNil(&core);
  // The cast gives a plain pointer into the object held by gw, so gw has to outlive its use.
  auto* reader = dynamic_cast<adapter::bridgeRuntimeGatewayModelContextReader*>(gw.get());
  // Casting a null pointer yields null, so this one check covers both a missing gateway and one
  // without this interface.
  if (!reader) return {};
  auto r = reader->CoreModelContextRPC(coreCtx(), {.WorkspaceRoot = workspace, .SessionID = sessionID});
  if (!r) return {};
  return {.workspaceRoot = trimSpace(r->WorkspaceRoot),
          .sessionId = trimSpace(r->SessionID),
          .globalDefaultName = trimSpace(r->GlobalDefaultName),
          .workspaceModelName = trimSpace(r->WorkspaceModelName),
          .sessionModelName = trimSpace(r->SessionModelName),
          .resolvedModelName = trimSpace(r->ResolvedModelName),
          .resolvedScope = trimSpace(r->ResolvedScope)};
}

namespace {

// Typed form of the connection reply, used only between decoding and merging into the cards.
struct connectionList {
  struct connection {
    std::string id;
    std::string name;
    std::vector<std::string> modelNames;
  };
  struct model {
    std::string name;
    std::map<std::string, ModelCapabilitySource> sources;
  };
  std::vector<connection> connections;
  std::vector<model> models;
};

// Only what the cards take; a member of the wrong type is a decoding error.
Result<connectionList> decodeConnectionList(const Json& reply) {
  // The JSON accessors throw on a wrong type. The catch below turns that into a failed Result, so
  // a partly filled list is never returned.
  try {
    connectionList out;
    if (!reply.is_object()) return Fail("connection list: not an object");
    // A missing or null "connections" is an empty list, not an error; "models" below is treated
    // the same way.
    if (auto it = reply.find("connections"); it != reply.end() && !it->is_null()) {
      for (const auto& c : it->get<std::vector<Json>>()) {
        // The default applies only when the key is absent. A name that is a number, for instance,
        // throws and fails the whole decoding.
        connectionList::connection conn{.id = c.value("id", std::string()), .name = c.value("name", std::string())};
        if (auto names = c.find("modelNames"); names != c.end() && !names->is_null())
          conn.modelNames = names->get<std::vector<std::string>>();
        out.connections.push_back(std::move(conn));
      }
    }
    if (auto it = reply.find("models"); it != reply.end() && !it->is_null()) {
      for (const auto& m : it->get<std::vector<Json>>()) {
        connectionList::model entry{.name = m.value("name", std::string())};
        if (auto caps = m.find("capability_sources"); caps != m.end() && !caps->is_null()) {
          // The time stamp is more lenient than the other members: if no integer can be read from
          // it, it becomes 0.
          for (const auto& [cap, src] : caps->get<std::map<std::string, Json>>())
            entry.sources[cap] = {.source = src.value("source", std::string()),
                                  .checkedAt = json::Integer<uint64_t>(src.value("checked_at", Json())).value_or(0)};
        }
        out.models.push_back(std::move(entry));
      }
    }
    return out;
  } catch (const std::exception& e) {
    return Fail(std::string("connection list: ") + e.what());
  }
}

}  // namespace

// Adds connection data to the cards on a best-effort basis. Without the interface, or when the
// call or the decoding fails, the cards come back as they were passed in, so the model list never
// depends on this call.
std::vector<ModelCard> projectModelConnections(CoreLink& core, std::vector<ModelCard> cards) {
  auto gw = runtimeGatewayOrNil(&core);
  auto* conns = dynamic_cast<adapter::modelConnectionsGateway*>(gw.get());
  if (!conns) return cards;
  auto reply = conns->CoreModelConnectionsRPC(coreCtx(), Json{{"action", "list"}});
  if (!reply) {
    log::Error("model.connections.projection", {{"error", reply.error().Message()}});
    return cards;
  }
  auto list = decodeConnectionList(*reply);
  if (!list) {
    log::Error("model.connections.decode", {{"error", list.error().Message()}});
    return cards;
  }
  // Matching is by exact name and the loops do not stop at a hit, so the last match wins: if
  // connections "a" and "b" both name model "m", its card ends up with "b". Cards without a match
  // keep what they had.
  for (auto& card : cards) {
    for (const auto& m : list->models)
      if (m.name == card.name && !m.sources.empty()) card.capabilitySources = m.sources;
    for (const auto& c : list->connections)
      for (const auto& name : c.modelNames)
        if (name == card.name) {
          card.connectionId = c.id;
          card.connectionName = c.name;
        }
  }
  return cards;
}

// --- Model operations ---------------------------------------------------------------

Result<std::string> ModelService::selectCurrentModelRPC(const Id& workspace, const Id& sessionID, const Id& name) {
  // Returns the error at once when there is no gateway; the name is checked only after that.
  GatewayPtr gw = KYN_TRY(requireRuntimeGateway(deps_.core));
  const std::string& model = name;
  if (model.empty()) return Fail(kModelNameRequired);
  std::string ws = workspace;
  const std::string& sid = sessionID;
  auto* writer = dynamic_cast<adapter::bridgeRuntimeGatewayModelContextWriter*>(gw.get());
  // The narrowest known scope wins. With session "s1" and workspace "/w" both are set and
  // "session" is returned; with only "/w" the result is "workspace".
  if (writer && !sid.empty()) {
    // A failure here ends the call before the workspace default is touched.
    KYN_TRY(writer->CoreSetSessionModelRPC(coreCtx(), sid, model));
    if (!ws.empty()) {
      // The session already has its model; a missed workspace default costs only the next session.
      if (Status st = writer->CoreSetWorkspaceModelRPC(coreCtx(), ws, model); !st)
        log::Warn("bridge.select_current_model.workspace_default_failed",
                  {{"workspace", ws}, {"error", st.error().Message()}});
    }
    return std::string("session");
  }
  if (writer && !ws.empty()) {
    KYN_TRY(writer->CoreSetWorkspaceModelRPC(coreCtx(), ws, model));
    return std::string("workspace");
  }
  // Reached when neither a session nor a workspace is known, or when the gateway cannot write a
  // model context.
  KYN_TRY(activateModelRPC(model));
  return std::string("global");
}

Status ModelService::upsertModelRPC(const Id& name, const std::string& apiBase, const std::string& apiKey,
                                    const std::string& model) {
  // The name is sent exactly as given, while the other three texts are trimmed.
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreUpsertModelRPC(coreCtx(), name, trimSpace(apiBase), trimSpace(apiKey), trimSpace(model));
  });
}

namespace {

// Works on its own copy: the pointers refer to the by-value parameter, so the caller's request
// stays as it was. The API key is included here.
adapter::ModelSaveRequest trimmedForWire(adapter::ModelSaveRequest r) {
  for (std::string* f :
       {&r.OriginalName, &r.Mode, &r.ProviderID, &r.PresetID, &r.Name, &r.APIKey, &r.APIBase, &r.Model})
    *f = trimSpace(*f);
  return r;
}

}  // namespace

Status ModelService::saveModelRPC(const adapter::ModelSaveRequest& req) {
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreSaveModelRPC(coreCtx(), trimmedForWire(req));
  });
}

Result<coreapi::ModelVerifyResponse> ModelService::verifyModelRPC(const adapter::ModelSaveRequest& req) {
  // Uses the same trimming as saveModelRPC, so a check covers the values that a save would send.
  return coreValueOrRequire<coreapi::ModelVerifyResponse>(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreVerifyModelRPC(coreCtx(), trimmedForWire(req));
  });
}

// Takes only a name, with no workspace or session; selectCurrentModelRPC falls back to it for the
// global scope.
Status ModelService::activateModelRPC(const Id& name) {
  return coreErrOrRequire(deps_.core,
                          [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreActivateModelRPC(coreCtx(), name); });
}

Status ModelService::deleteModelRPC(const Id& name) {
  return coreErrOrRequire(deps_.core,
                          [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreDeleteModelRPC(coreCtx(), name); });
}

std::pair<std::string, std::string> ModelService::modelContextValue() const {
  // Both values are read under one state read and returned as copies, so they belong to the same
  // moment and stay valid afterwards.
  return ctx_.state().Read([](const StateReadLock& lk) {
    std::string workspace = lk->activeWorkspace;
    std::string session = lk->currentSessionID;
    // With no active workspace the current session's own path is used: workspace "" and session
    // "s1" stored with "/w" give {"/w", "s1"}. An unknown or null session leaves the workspace
    // empty.
    if (workspace.empty() && !session.empty())
      if (auto it = lk->sessions.find(session); it != lk->sessions.end() && it->second)
        workspace = it->second->WorkspacePath;
    return std::pair{workspace, session};
  });
}

Status ModelService::UpsertModel(const Id& name, const std::string& apiBase, const std::string& apiKey,
                                 const std::string& model) {
  return upsertModelRPC(name, apiBase, apiKey, model);
}

Status ModelService::SaveModel(const ModelSaveRequest& req) {
  auto wire = modelSaveRequestForCore(req);
  KYN_TRY(saveModelRPC(wire));
  // Only a new model is selected. An empty original name after trimming marks it as new, whatever
  // the mode says; editing an existing model leaves the current selection alone.
  if (wire.OriginalName.empty() && !wire.Name.empty()) {
    auto [workspace, session] = modelContextValue();
    // The model exists now; a failed selection leaves the previous one current.
    if (auto scope = selectCurrentModelRPC(workspace, session, wire.Name); !scope)
      log::Warn("bridge.save_model.select_current_failed", {{"model", wire.Name}, {"error", scope.error().Message()}});
  }
  return Ok();
}

Result<ModelVerifyResult> ModelService::VerifyModel(const ModelSaveRequest& req) {
  // A negative verdict arrives as a value with ok false. An error Result means that the call
  // itself did not succeed.
  auto r = KYN_TRY(verifyModelRPC(modelSaveRequestForCore(req)));
  return ModelVerifyResult{.ok = r.OK, .latencyMs = static_cast<int64_t>(r.LatencyMS), .message = r.Message};
}

Status ModelService::ActivateModel(const Id& name) {
  return activateModelRPC(name);
}

// Applies to the current session or workspace when one is known, whereas ActivateModel goes
// straight to the global activation.
Status ModelService::SelectCurrentModel(const Id& name) {
  auto [workspace, session] = modelContextValue();
  auto scope = selectCurrentModelRPC(workspace, session, name);
  // The name of the scope is dropped; the page learns only success or the error.
  return scope ? Status{} : Status(Fail(scope.error()));
}

Status ModelService::DeleteModel(const Id& name) {
  return deleteModelRPC(name);
}

namespace {

// The page gets keys only in masked form, whatever kyn-core put in its reply.
void dropKeysInClear(Json& j) {
  // Walks the whole value in place. {"api_key":"x","models":[{"apiKey":"y","name":"m"}]} becomes
  // {"models":[{"name":"m"}]}, while differently named members such as apiKeyMasked stay. Texts,
  // numbers and null are left untouched.
  if (j.is_object()) {
    j.erase("api_key");
    j.erase("apiKey");
    for (auto& [_, v] : j.items()) dropKeysInClear(v);
  } else if (j.is_array()) {
    for (auto& v : j) dropKeysInClear(v);
  }
}

}  // namespace

Result<Json> ModelService::ProviderConnections(const ProviderConnectionRequest& req) {
  auto gw = runtimeGatewayOrNil(deps_.core);
  auto* conns = dynamic_cast<adapter::modelConnectionsGateway*>(gw.get());
  // Unlike projectModelConnections, a missing interface is an error here, because the page asked
  // for this directly.
  if (!conns) return Fail(kConnectionsUnsupported);
  Json reply = KYN_TRY(conns->CoreModelConnectionsRPC(coreCtx(), connectionWire(req)));
  // Runs only after a successful call, since a failed one has already returned. The callback may
  // be unset.
  if (!isReadOnlyConnectionAction(req.action) && deps_.shellUpdated) deps_.shellUpdated();
  // Has to stay ahead of the return, as the reply goes to the page unchanged after this.
  dropKeysInClear(reply);
  return reply;
}

void ModelService::SetApprovalModeForUI(const std::string& mode) {
  // The method returns nothing, so a refusal shows up only in the log.
  if (Status st = deps_.setApprovalMode(mode); !st)
    log::Warn("bridge.approval_mode.set_failed", {{"mode", mode}, {"error", st.error().Message()}});
}

Status ModelService::applySandboxModeForUI(const std::string& mode, const char* wrap) {
  std::string workspace = deps_.activeWorkspace();
  // The mode is applied before it is stored. If applying fails, the wrapped error is returned and
  // the session record keeps its earlier mode.
  if (Status st = deps_.applySandboxMode(workspace, mode); !st) return Fail(st.error().Wrap(wrap));
  persistSessionSandboxMode(deps_.currentSession(), mode);
  return Ok();
}

Status ModelService::SetSandboxModeForUI(const std::string& mode) {
  // Normalized once up front, so the applied and the stored mode are the same text.
  return applySandboxModeForUI(NormalizeSandboxMode(mode), "apply sandbox mode");
}

Status ModelService::EnterFullAccessForUI() {
  return applySandboxModeForUI("danger-full-access", "enter full access");
}

// Stores the mode with the session so far as possible. It reports nothing back: the mode is
// already in force, and the caller returns success even if storing fails.
void ModelService::persistSessionSandboxMode(const Id& sessionID, const std::string& mode) {
  const std::string& id = sessionID;
  auto gw = runtimeGatewayOrNil(deps_.core);
  // Without a current session or a gateway there is nowhere to store the mode, and this is not
  // treated as an error.
  if (id.empty() || !gw) return;
  if (Status st = gw->CoreSetSessionSandboxModeRPC(coreCtx(), id, mode); !st)
    log::Warn("bridge.session.persist_sandbox_mode.failed",
              {{"session", id}, {"mode", mode}, {"error", st.error().Message()}});
}

}  // namespace kyn::app
