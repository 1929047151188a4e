// The demo's models, provider connections and runtime modes: a small store the model
// page, the model chip and the mode control change and read back.

#include <map>
#include <string>
#include <vector>

#include "tests/fakecore/fake_demo_feature.h"

namespace kyn::fakecore {

namespace {

// The demo calls no model service: a check says so rather than reporting a connection.
constexpr const char* kNotChecked = "演示模式不连接模型服务，未检查该地址";

// Keys are stored, never answered: the list shows only their masked form.
std::string masked(const std::string& key) {
  if (key.empty()) return "";
  return key.substr(0, std::min<size_t>(3, key.size())) + "****";
}

struct demoModel {
  std::string name;
  std::string label;
  std::string apiBase;
  std::string apiKey;
  std::string model;
  std::string providerID;
  std::string presetID;
  std::string source = "config";
  bool reasoning = false;
  bool vision = false;
  bool tools = true;
};

class DemoModels : public DemoFeature {
 public:
  DemoModels() {
    models_.push_back({.name = "demo-echo",
                       .label = "演示回显",
                       .apiBase = "http://127.0.0.1/demo",
                       .apiKey = "demo-key",
                       .model = "demo-echo",
                       .providerID = "openai",
                       .reasoning = true});
    models_.push_back({.name = "demo-claude",
                       .label = "演示 Claude",
                       .apiBase = "https://api.anthropic.com",
                       .apiKey = "sk-ant-demo",
                       .model = "claude-sonnet-4",
                       .providerID = "anthropic",
                       .reasoning = true,
                       .vision = true});
    connections_.push_back({{"id", "conn-anthropic"},
                            {"name", "Anthropic 工作账号"},
                            {"providerId", "anthropic"},
                            {"plan", "api"},
                            {"apiBase", "https://api.anthropic.com"},
                            {"format", "anthropic_messages"},
                            {"apiKeyMasked", "sk-****"},
                            {"modelNames", {"demo-claude"}}});
  }

  std::optional<Json> Handle(const std::string& method, const Json& params, DemoFeatureContext& ctx) override {
    if (method.starts_with("model/")) return handleModel(method, params, ctx);
    if (method == "runtime/modes/get") return DemoOk(modes_);
    if (method == "runtime/sandbox_mode/set" || method == "runtime/reasoning_level/set") {
      std::string key = method.substr(8, method.size() - 12);  // "sandbox_mode", ...
      modes_[key] = DemoText(params, "mode");
      return DemoOk({{"ok", true}});
    }
    if (method == "permission/approval_mode/set") {
      approvalMode_ = DemoText(params, "mode");
      return DemoOk({{"ok", true}});
    }
    if (method == "permission/enter_full_access") {
      modes_["sandbox_mode"] = "danger-full-access";
      approvalMode_ = "never";
      policy_ = {{"mode", "danger-full-access"}, {"workspace_root", DemoText(params, "workspace_root")}};
      return DemoOk(policy_);
    }
    if (method == "sandbox/derive_policy") {
      std::string root = DemoText(params, "workspace_root");
      Json p{{"mode", DemoText(params, "mode")}, {"workspace_root", root}};
      if (DemoText(params, "mode") == "workspace-write") p["writable_roots"] = Json::array({root});
      return DemoOk(p);
    }
    if (method == "sandbox/set_policy") {
      policy_ = params.is_object() ? params.value("policy", Json::object()) : Json::object();
      return DemoOk({{"ok", true}});
    }
    if (method == "permission/snapshot")
      return DemoOk({{"execution_mode", modes_["execution_mode"]},
                     {"sandbox_mode", modes_["sandbox_mode"]},
                     {"approval_mode", approvalMode_},
                     {"allow_all", modes_["sandbox_mode"] == "danger-full-access"},
                     {"allowed_categories", Json::array({"read", "write"})},
                     // The demo's tools change no files, so no diff waits.
                     {"has_pending_diff", false}});
    return std::nullopt;
  }

 private:
  std::optional<Json> handleModel(const std::string& method, const Json& params, DemoFeatureContext& ctx) {
    if (method == "model/list") return DemoOk(modelList());
    if (method == "model/catalog") return DemoOk(catalog());
    if (method == "model/input_budget") {
      // About four bytes a token, as rough estimators count.
      std::string input = DemoText(params, "text");
      return DemoOk({{"model_name", DemoText(params, "model_name")},
                     {"estimated_tokens", (input.size() + 3) / 4},
                     {"max_input_tokens", 128000}});
    }
    if (method == "model/context")
      return DemoOk(context(DemoText(params, "workspace_root"), DemoText(params, "session_id")));
    if (method == "model/session/set" || method == "model/workspace/set") {
      std::string name = DemoText(params, "model_name");
      if (!find(name)) return DemoFail(-32602, "unknown model: " + name);
      if (method == "model/session/set")
        sessionModel_[DemoText(params, "session_id")] = name;
      else
        workspaceModel_[DemoText(params, "workspace_root")] = name;
      return DemoOk({{"ok", true}});
    }
    if (method == "model/activate") {
      if (!find(DemoText(params, "name"))) return DemoFail(-32602, "unknown model: " + DemoText(params, "name"));
      active_ = DemoText(params, "name");
      return DemoOk({{"ok", true}});
    }
    if (method == "model/delete") {
      std::string name = DemoText(params, "name");
      std::erase_if(models_, [&](const demoModel& m) { return m.name == name; });
      if (active_ == name) active_ = models_.empty() ? "" : models_.front().name;
      return DemoOk({{"ok", true}});
    }
    if (method == "model/upsert" || method == "model/save") return save(method, params);
    if (method == "model/verify") {
      // An address that is not http(s) is what a user most often gets wrong.
      std::string base = DemoText(params, "api_base");
      if (!base.starts_with("http://") && !base.starts_with("https://"))
        return DemoOk({{"ok", false}, {"latency_ms", 0}, {"message", "无法连接：地址必须以 http:// 或 https:// 开头"}});
      return DemoOk({{"ok", false}, {"latency_ms", 0}, {"message", kNotChecked}});
    }
    if (method == "model/connections") return connections(params, ctx);
    return std::nullopt;
  }

  demoModel* find(const std::string& name) {
    for (auto& m : models_)
      if (m.name == name) return &m;
    return nullptr;
  }

  Json modelList() const {
    Json out = Json::array();
    for (const auto& m : models_)
      out.push_back({{"label", m.label},
                     {"name", m.name},
                     {"api_base", m.apiBase},
                     {"api_key_masked", masked(m.apiKey)},
                     {"model", m.model},
                     {"source", m.source},
                     {"active", m.name == active_},
                     {"supports_reasoning_effort", m.reasoning},
                     {"reasoning_levels", m.reasoning ? Json::array({"low", "medium", "high"}) : Json::array()},
                     {"supports_vision", m.vision},
                     {"supports_tools", m.tools},
                     {"provider_id", m.providerID},
                     {"format", "openai_chat"},
                     {"preset_id", m.presetID},
                     {"context_window", 128000},
                     {"edit_kind", "custom"},
                     {"can_edit", true},
                     {"can_delete", true}});
    return out;
  }

  static Json catalog() {
    auto provider = [](std::string id, std::string name, std::string base, std::string env, Json models) {
      return Json{{"id", id},
                  {"name", name},
                  {"website", "https://example.invalid/" + id},
                  {"api_key_env", env},
                  {"endpoints", Json::array({{{"plan", "api"}, {"format", "openai_chat"}, {"api_base", base}}})},
                  {"default_models", std::move(models)}};
    };
    return {
        {"providers",
         Json::array(
             {provider("openai", "OpenAI", "https://api.openai.com/v1", "OPENAI_API_KEY", {"gpt-4.1", "gpt-4.1-mini"}),
              provider("anthropic", "Anthropic", "https://api.anthropic.com", "ANTHROPIC_API_KEY", {"claude-sonnet-4"}),
              provider("deepseek", "DeepSeek", "https://api.deepseek.com/v1", "DEEPSEEK_API_KEY",
                       {"deepseek-chat", "deepseek-reasoner"}),
              provider("qwen", "通义千问", "https://dashscope.aliyuncs.com/compatible-mode/v1", "DASHSCOPE_API_KEY",
                       {"qwen-max"})})},
        {"presets", Json::array({{{"id", "deepseek-chat"},
                                  {"name", "DeepSeek Chat"},
                                  {"provider_id", "deepseek"},
                                  {"model_name", "deepseek-chat"},
                                  {"plan", "api"},
                                  {"format", "openai_chat"},
                                  {"context_window", 64000},
                                  {"tags", {"chat"}},
                                  {"description", "通用对话"},
                                  {"supports_reasoning_effort", false},
                                  {"supports_vision", false},
                                  {"supports_image_generation", false},
                                  {"supports_video_generation", false},
                                  {"supports_speech_synthesis", false},
                                  {"supports_tools", true}}})},
        {"allow_custom_provider", true},
        {"allow_custom_model", true}};
  }

  Json context(const std::string& workspace, const std::string& session) const {
    std::string ws = workspaceModel_.contains(workspace) ? workspaceModel_.at(workspace) : "";
    std::string ss = sessionModel_.contains(session) ? sessionModel_.at(session) : "";
    std::string resolved = !ss.empty() ? ss : !ws.empty() ? ws : active_;
    std::string scope = !ss.empty() ? "session" : !ws.empty() ? "workspace" : "global";
    return {{"workspace_root", workspace}, {"session_id", session},    {"global_default_name", active_},
            {"workspace_model_name", ws},  {"session_model_name", ss}, {"resolved_model_name", resolved},
            {"resolved_scope", scope}};
  }

  std::optional<Json> save(const std::string& method, const Json& params) {
    std::string name = DemoText(params, "name");
    if (name.empty()) return DemoFail(-32602, "model name is required");
    std::string previous = method == "model/save" ? DemoText(params, "original_name") : name;
    demoModel* m = find(previous.empty() ? name : previous);
    if (!m) {
      if (method == "model/save" && !previous.empty()) return DemoFail(-32602, "unknown model: " + previous);
      models_.push_back({.name = name});
      m = &models_.back();
    }
    m->name = name;
    m->apiBase = DemoText(params, "api_base");
    if (!DemoText(params, "api_key").empty()) m->apiKey = DemoText(params, "api_key");
    m->model = DemoText(params, "model");
    m->providerID = DemoText(params, "provider_id");
    m->presetID = DemoText(params, "preset_id");
    m->reasoning = params.value("supports_reasoning_effort", m->reasoning);
    m->vision = params.value("supports_vision", m->vision);
    m->tools = params.value("supports_tools", m->tools);
    if (active_ == previous && !previous.empty()) active_ = name;
    return DemoOk({{"ok", true}});
  }

  std::optional<Json> connections(const Json& params, DemoFeatureContext& ctx) {
    std::string action = DemoText(params, "action");
    if (action == "list") {
      Json models = Json::array();
      for (const auto& m : models_)
        models.push_back({{"name", m.name},
                          {"capability_sources",
                           {{"vision", {{"source", "probe"}, {"checked_at", 1765584000}}},
                            {"tools", {{"source", "catalog"}, {"checked_at", 1765584000}}}}}});
      return DemoOk({{"connections", connections_}, {"models", models}});
    }
    if (action == "verify_connection" || action == "verify_draft")
      return DemoOk({{"ok", false}, {"latency_ms", 0}, {"message", kNotChecked}});
    if (action == "save") {
      std::string id = DemoText(params, "id");
      Json* found = nullptr;
      for (auto& c : connections_)
        if (c["id"] == id) found = &c;
      if (!found) {
        connections_.push_back(
            {{"id", id.empty() ? "conn-" + std::to_string(ctx.nextID()) : id}, {"modelNames", Json::array()}});
        found = &connections_.back();
      }
      (*found)["name"] = DemoText(params, "name");
      (*found)["providerId"] = DemoText(params, "provider_id");
      (*found)["plan"] = DemoText(params, "plan");
      (*found)["apiBase"] = DemoText(params, "api_base");
      (*found)["format"] = DemoText(params, "format");
      if (!DemoText(params, "api_key").empty()) (*found)["apiKeyMasked"] = masked(DemoText(params, "api_key"));
      return DemoOk({{"ok", true}, {"connection", *found}});
    }
    if (action == "delete") {
      std::string id = DemoText(params, "id");
      std::erase_if(connections_, [&](const Json& c) { return c["id"] == id; });
      return DemoOk({{"ok", true}});
    }
    return DemoFail(-32602, "unknown connection action: " + action);
  }

  std::vector<demoModel> models_;
  std::string active_ = "demo-echo";
  std::map<std::string, std::string> workspaceModel_;
  std::map<std::string, std::string> sessionModel_;
  Json modes_ = {{"execution_mode", "agent"}, {"sandbox_mode", "workspace-write"}, {"reasoning_level", "medium"}};
  std::string approvalMode_ = "on-request";
  Json policy_ = Json::object();
  std::vector<Json> connections_;
};

}  // namespace

std::unique_ptr<DemoFeature> MakeDemoModels() {
  return std::make_unique<DemoModels>();
}

}  // namespace kyn::fakecore
