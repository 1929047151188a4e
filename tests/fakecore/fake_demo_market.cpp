// The demo's plugin market: a small catalogue, install plans and the installations
// made from them, enough for the market view to show data in a demo run.

#include <algorithm>
#include <map>

#include "coreapi/capability_requests.h"
#include "tests/fakecore/fake_demo_feature.h"

namespace kyn::fakecore {
namespace {

constexpr const char* kPrefix = "plugin/market/";

Json catalogueEntry(const std::string& id, const std::string& name, const std::string& version,
                    const std::string& description, bool withPanel) {
  Json modules = Json::array();
  modules.push_back({{"id", "core"},
                     {"type", "tool/v1"},
                     {"required", true},
                     {"profile", "sandboxed"},
                     {"contributions", Json::array({{{"title", name}}})}});
  if (withPanel) {
    modules.push_back({{"id", "panel"},
                       {"type", "webview/v1"},
                       {"required", false},
                       {"profile", "sandboxed"},
                       {"contributions", Json::array({{{"title", "概览"}}})}});
  }
  return Json{{"id", id},
              {"name", name},
              {"version", version},
              {"description", description},
              {"publisher", "KYN Labs"},
              {"release",
               {{"manifestDigest", std::string(64, id.size() % 2 ? 'a' : 'b')},
                {"manifest",
                 {{"plugin", {{"id", id}, {"name", name}, {"version", version}, {"description", description}}},
                  {"compatibility", {{"scope", "portable"}}},
                  {"modules", modules}}}}},
              {"compatibility", {{"status", "compatible"}, {"issues", Json::array()}}}};
}

class DemoMarket final : public DemoFeature {
 public:
  DemoMarket() {
    catalogue_.push_back(catalogueEntry("kyn.git-insights", "Git Insights", "1.2.0", "提交历史与分支概览", true));
    catalogue_.push_back(
        catalogueEntry("kyn.issue-tracker", "Issue Tracker", "0.9.1", "在会话中查看和更新工单", false));
    catalogue_.push_back(
        catalogueEntry("acme.lint-bridge", "Lint Bridge", "2.0.0", "把外部检查器的结果交给智能体", false));
    // One installation already there, so the list is not empty at start.
    installed_.push_back(installation(catalogue_[0], {"core", "panel"}));
  }

  std::optional<Json> Handle(const std::string& method, const Json& params, DemoFeatureContext& ctx) override {
    if (!method.starts_with(kPrefix)) return std::nullopt;
    std::string op = method.substr(std::string(kPrefix).size());
    const auto request = params.get<coreapi::PluginMarketRequest>();
    const auto& access = request.Access;
    const Json& data = request.Data;
    if (op == "signout" || op == "access-denied" || op == "identity") return DemoOk(Json{{"ok", true}});
    if (op == "host") return DemoOk(Json{{"applicationId", "kyn-agent"}, {"environmentId", access.environmentId}});
    if (op == "search") return DemoOk(search(data.value("query", "")));
    // Everything else belongs to a signed-in account.
    if (access.subjectId.empty()) return DemoFail(-32000, "NOT_FOUND_OR_FORBIDDEN");
    if (op == "sync" || op == "list") return DemoOk(installed_);
    if (op == "diagnose")
      return DemoOk(Json{{"installations", static_cast<int>(installed_.size())}, {"healthy", true}});
    if (op == "prepare") return prepare(data, ctx);
    if (op == "install") return install(data);
    if (op == "set-enabled" || op == "remove" || op == "view" || op == "ui-call") return onInstallation(op, data, ctx);
    return DemoFail(-32601, "unknown market operation " + op);
  }

 private:
  Json installation(const Json& entry, const std::vector<std::string>& modules) {
    const Json& manifest = entry["release"]["manifest"];
    return Json{{"id", "inst-" + entry["id"].get<std::string>()},
                {"pluginId", entry["id"]},
                {"name", entry["name"]},
                {"version", entry["version"]},
                {"enabled", true},
                {"generation", 1},
                {"leaseExpiresAt", 4102444800},
                {"selectedModules", modules},
                {"configuration", Json::object()},
                {"manifest", {{"plugin", manifest["plugin"]}, {"modules", manifest["modules"]}}}};
  }

  Json search(const std::string& query) const {
    Json results = Json::array();
    for (const auto& e : catalogue_) {
      std::string hay = e["id"].get<std::string>() + " " + e["name"].get<std::string>();
      if (query.empty() || hay.find(query) != std::string::npos) results.push_back(e);
    }
    return Json{{"results", results}};
  }

  const Json* entry(const std::string& id) const {
    for (const auto& e : catalogue_) {
      if (e["id"] == id) return &e;
    }
    return nullptr;
  }

  Json prepare(const Json& data, DemoFeatureContext& ctx) {
    const Json* e = entry(data.value("pluginId", ""));
    if (!e) return DemoFail(-32000, "NOT_FOUND_OR_FORBIDDEN");
    Json modules = data.value("modules", Json::array());
    if (modules.empty()) modules = Json::array({"core"});
    Json plan{{"id", "plan-" + std::to_string(ctx.nextID())},
              {"planDigest", std::string(64, 'c')},
              {"release", (*e)["release"]},
              {"selectedModules", modules},
              {"dependencies", Json::array()},
              {"permissionRequests", Json::array({{{"reason", "读取当前工作区的文件"}}})},
              {"configurationSchemas", {{(*e)["id"].get<std::string>(), {{"type", "object"}}}}}};
    plans_[plan["id"].get<std::string>()] = plan;
    return DemoOk(plan);
  }

  Json install(const Json& data) {
    auto it = plans_.find(data.value("planId", ""));
    if (it == plans_.end() || it->second["planDigest"] != data.value("planDigest", ""))
      return DemoFail(-32000, "PLAN_CHANGED");
    const Json& plan = it->second;
    const Json* e = entry(plan["release"]["manifest"]["plugin"]["id"].get<std::string>());
    Json inst = installation(*e, plan["selectedModules"].get<std::vector<std::string>>());
    std::erase_if(installed_, [&](const Json& i) { return i["id"] == inst["id"]; });
    installed_.push_back(inst);
    plans_.erase(it);
    return DemoOk(inst);
  }

  Json onInstallation(const std::string& op, const Json& data, DemoFeatureContext& ctx) {
    std::string id = data.value("installationId", "");
    auto it = std::find_if(installed_.begin(), installed_.end(), [&](const Json& i) { return i["id"] == id; });
    if (it == installed_.end()) return DemoFail(-32000, "NOT_FOUND_OR_FORBIDDEN");
    if (op == "remove") {
      installed_.erase(it);
      return DemoOk(Json{{"removed", id}});
    }
    if (op == "set-enabled") {
      (*it)["enabled"] = data.value("enabled", false);
      (*it)["generation"] = (*it)["generation"].get<int>() + 1;
      return DemoOk(*it);
    }
    if (op == "view") {
      std::string html =
          "<style>body{font:13px sans-serif;margin:8px;color:#333}</style><h3>" + (*it)["name"].get<std::string>() +
          "</h3><p id=\"state\">等待连接…</p><script>addEventListener('message',e=>{if(e.data&&e.data.type==="
          "'kyn-plugin:init'){const p=e.ports[0];p.onmessage=m=>{document.getElementById('state').textContent="
          "JSON.stringify(m.data.result||m.data.error)};p.postMessage({id:'hello',method:'summary'})}})</script>";
      return DemoOk(Json{{"installationId", id},
                         {"moduleId", data.value("moduleId", "")},
                         {"generation", (*it)["generation"]},
                         {"nonce", "nonce-" + std::to_string(ctx.nextID())},
                         {"html", html}});
    }
    return DemoOk(Json{{"method", data.value("request", Json::object()).value("method", "")}, {"commits", 42}});
  }

  std::vector<Json> catalogue_;
  std::vector<Json> installed_;
  std::map<std::string, Json> plans_;
};

}  // namespace

std::unique_ptr<DemoFeature> MakeDemoMarket() {
  return std::make_unique<DemoMarket>();
}

}  // namespace kyn::fakecore
