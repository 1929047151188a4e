// The demo's plugin index and installed plugins, and the agents a team step asks
// for: enough for the plugin search and the team panel to show real data.

#include <map>

#include "tests/fakecore/fake_demo_feature.h"

namespace kyn::fakecore {

namespace {

struct IndexEntry {
  std::string name, description, version, author, source;
  std::vector<std::string> permissions, tags;
};

const std::vector<IndexEntry>& demoIndex() {
  static const std::vector<IndexEntry> index{
      {"lint-helper",
       "对工作区运行静态检查并汇总问题",
       "1.4.0",
       "kyn-labs",
       "gh:kyn-labs/lint-helper",
       {"fs.read", "process.spawn"},
       {"lint", "quality"}},
      {"doc-writer",
       "根据代码生成接口文档",
       "0.9.2",
       "kyn-labs",
       "gh:kyn-labs/doc-writer",
       {"fs.read", "fs.write"},
       {"docs"}},
      {"web-fetch",
       "抓取网页并转为 Markdown",
       "2.1.0",
       "community",
       "gh:community/web-fetch",
       {"net"},
       {"web", "markdown"}},
  };
  return index;
}

Json entryJson(const IndexEntry& e) {
  return Json{{"name", e.name},     {"description", e.description}, {"version", e.version}, {"author", e.author},
              {"source", e.source}, {"permissions", e.permissions}, {"tags", e.tags}};
}

const IndexEntry* bySource(const std::string& source) {
  for (const auto& e : demoIndex())
    if (e.source == source || e.name == source) return &e;
  return nullptr;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class DemoPlugins : public DemoFeature {
 public:
  std::optional<Json> Handle(const std::string& method, const Json& params, DemoFeatureContext& ctx) override {
    if (method == "plugin/search") {
      std::string query = params.is_object() ? params.value("query", "") : "";
      Json results = Json::array();
      for (const auto& e : demoIndex())
        if (query.empty() || contains(e.name, query) || contains(e.description, query)) results.push_back(entryJson(e));
      return DemoOk({{"results", results}, {"total", results.size()}, {"index_url", "https://plugins.demo.invalid"}});
    }
    if (method == "plugin/install") {
      std::string source = params.is_object() ? params.value("source", "") : "";
      const IndexEntry* e = bySource(source);
      if (!e) return DemoFail(-32602, "unknown plugin source: " + source);
      // Like kyn-core, a plugin that asks for permissions waits for the user's consent.
      if (!e->permissions.empty() && !(params.is_object() && params.value("confirm_permissions", false)))
        return DemoFail(-32001, "plugin requires permission confirmation");
      std::string path = ctx.workspace + "/.kyn-plugins/" + e->name;
      installed_[e->name] = Json{{"name", e->name},
                                 {"description", e->description},
                                 {"version", e->version},
                                 {"author", e->author},
                                 {"permissions", e->permissions},
                                 {"enabled", true},
                                 {"source", e->source},
                                 {"path", path},
                                 {"mcp_server_name", ""},
                                 {"skills", Json::array()}};
      return DemoOk({{"name", e->name},
                     {"version", e->version},
                     {"installed", true},
                     {"mcp_registered", false},
                     {"skills_installed", Json::array()},
                     {"path", path}});
    }
    if (method == "plugin/remove") {
      std::string name = params.is_object() ? params.value("name", "") : "";
      if (!installed_.erase(name)) return DemoFail(-32602, "plugin not installed: " + name);
      return DemoOk({{"ok", true}});
    }
    if (method == "plugin/list") {
      Json list = Json::array();
      for (const auto& [name, detail] : installed_) list.push_back(detail);
      return DemoOk(list);
    }
    return std::nullopt;
  }

 private:
  std::map<std::string, Json> installed_;
};

// The agents kyn-team's step creates and runs; each finishes at once.
class DemoAgents : public DemoFeature {
 public:
  std::optional<Json> Handle(const std::string& method, const Json& params, DemoFeatureContext& ctx) override {
    if (method == "agent/control") {
      std::string action = params.is_object() ? params.value("action", "") : "";
      if (action == "list") return DemoOk({{"agents", agents_}});
      if (action == "create") {
        std::string id = "demo-agent-" + std::to_string(ctx.nextID());
        agents_.push_back({{"id", id}, {"role_id", params.value("role_id", "")}, {"status", "created"}});
        return DemoOk({{"agent_id", id}});
      }
      if (action == "cancel") return DemoOk({{"ok", true}});
      return DemoFail(-32602, "unknown agent action: " + action);
    }
    if (method == "agent/run") {
      std::string id = params.is_object() ? params.value("agent_id", "") : "";
      for (auto& a : agents_) {
        if (a["id"] != id) continue;
        a["status"] = "completed";
        return DemoOk({{"agent", {{"id", id}, {"status", "completed"}}},
                       {"output", "演示角色 " + a["role_id"].get<std::string>() + " 已完成本步骤。"}});
      }
      return DemoFail(-32602, "unknown agent: " + id);
    }
    return std::nullopt;
  }

 private:
  Json agents_ = Json::array();
};

}  // namespace

std::unique_ptr<DemoFeature> MakeDemoPlugins() {
  return std::make_unique<DemoPlugins>();
}

std::unique_ptr<DemoFeature> MakeDemoAgents() {
  return std::make_unique<DemoAgents>();
}

}  // namespace kyn::fakecore
