// The demo's extension configuration and bookkeeping: MCP and language servers,
// skills, plugins, file versions, usage, plan, memory, permissions, todos and the
// background tasks that the state snapshot lists.

#include <algorithm>

#include "tests/fakecore/fake_demo_feature.h"

namespace kyn::fakecore {

namespace {

// A missing key, params that are not an object and a value that is not a boolean all read as
// false, so {"enabled": 1} counts as off. The type checks come first because indexing a const Json
// by an absent key is not allowed.
bool flagOf(const Json& params, const char* key) {
  return params.is_object() && params.contains(key) && params[key].is_boolean() && params[key].get<bool>();
}

// Finds the entry whose `key` member equals `value`.
Json* entry(Json& list, const char* key, const std::string& value) {
  // The first match wins. The pointer refers to an element inside the list, so it must not be used
  // after a push_back or erase on that list; callers look up, change and drop it within one
  // request.
  for (auto& e : list)
    if (e.value(key, "") == value) return &e;
  return nullptr;
}

// Holds all its data in memory and changes it in place, so an edit made by one request shows in
// the next list. A nullopt answer means the method or task is not its own. The mcp/, lsp/ and
// versions/ prefixes are claimed whole: once a method has one of them, it gets a reply or an
// error, never nullopt.
class CapabilitiesFeature : public DemoFeature {
 public:
  std::optional<Json> Handle(const std::string& method, const Json& params, DemoFeatureContext& ctx) override {
    // Has to run before any branch, because the lists are null Json until it has filled them.
    seed(ctx);
    if (method.starts_with("mcp/")) return mcp(method, params);
    if (method.starts_with("lsp/")) return lsp(method, params);
    if (method == "extensions/skills/list") return DemoOk(skills_);
    if (method == "extensions/skills/reload") return DemoOk({{"ok", true}});
    if (method == "extensions/skill/set_enabled") return setEnabled(skills_, params);
    if (method == "extensions/plugins/list") return DemoOk(plugins_);
    if (method == "extensions/plugin/set_enabled") return setEnabled(plugins_, params);
    if (method.starts_with("versions/")) return versions(method, params);
    if (method == "usage/summary") return DemoOk(usage());
    if (method == "usage/cost_items") return DemoOk(costItems_);
    if (method == "usage/cost_summary") return DemoOk({{"text", "3 轮 · $0.0420"}});
    if (method == "insight/plan_snapshot") return DemoOk(plan_);
    // An empty draft gets a fixed message. Any other draft is kept as the start of the answer,
    // with a request to run the tests added at its end.
    if (method == "insight/predict_next_user_message") {
      std::string draft = DemoText(params, "draft");
      return DemoOk({{"message", draft.empty() ? "继续" : draft + "，然后运行测试"}});
    }
    if (method == "insight/refine_input") return DemoOk({{"text", "请" + DemoText(params, "draft")}});
    if (method == "memory/snapshot") return DemoOk(memory_);
    if (method == "memory/save") return saveMemory(params, ctx);
    if (method == "task/todos") return DemoOk(todos_);
    if (method == "task/kill") return killTask(params);
    // The state snapshot's background tasks (asked by the demo itself).
    if (method == "demo/snapshot_tasks") return DemoOk(tasks_);
    // Keeps running tasks and drops the rest, whatever their other status. On the seeded list this
    // removes task-index and answers 1; if task-build was killed before, both go and the count is
    // 2.
    if (method == "demo/cleanup_tasks") {
      Json kept = Json::array();
      for (const auto& t : tasks_)
        if (t.value("status", "") == "running") kept.push_back(t);
      // Worked out before the assignment below, while tasks_ still has its old length.
      size_t removed = tasks_.size() - kept.size();
      tasks_ = std::move(kept);
      return DemoOk({{"count", removed}});
    }
    return std::nullopt;
  }

 private:
  // Fills the lists on the first request rather than in a constructor, because the workspace path
  // and the clock come from the context. Entries stamped with now therefore carry the time of that
  // first request.
  void seed(DemoFeatureContext& ctx) {
    // Seeding again would undo every edit, such as deleted servers or saved notes, so later calls
    // leave at once.
    if (seeded_) return;
    seeded_ = true;
    std::string now = ctx.now();
    // Json::array fixes the outer level as an array, whatever the braces inside look like; the
    // inner lists of key and value pairs still become objects.
    mcp_ = Json::array(
        {{{"name", "filesystem"}, {"type", "stdio"}, {"target", "mcp-fs"}, {"enabled", true}},
         {{"name", "issues"}, {"type", "http"}, {"target", "http://127.0.0.1:7400/mcp"}, {"enabled", false}}});
    lsp_ = Json::array({{{"language", "typescript"}, {"status", "running"}, {"command", "typescript-language-server"}},
                        {{"language", "python"}, {"status", "not-installed"}, {"command", "pyright"}}});
    // The two skills differ on purpose in shape as well as in state: the second has no
    // argument_hint, base_dir or allowed_tools, so a reader of this list has to cope with their
    // absence.
    skills_ = Json::array({{{"name", "code-review"},
                            {"description", "审阅当前改动并列出风险"},
                            {"source", "builtin"},
                            {"argument_hint", "[path]"},
                            {"base_dir", ctx.workspace + "/.kyn/skills/code-review"},
                            {"allowed_tools", Json::array({"read", "grep"})},
                            {"allowed_tools_defined", true},
                            {"enabled", true},
                            {"active", true},
                            {"disable_model_invocation", false},
                            {"user_invocable", true},
                            {"user_invocable_defined", true}},
                           {{"name", "release-notes"},
                            {"description", "根据提交生成发布说明"},
                            {"source", "user"},
                            {"allowed_tools_defined", false},
                            {"enabled", false},
                            {"active", false},
                            {"disable_model_invocation", true},
                            {"user_invocable", false},
                            {"user_invocable_defined", false}}});
    plugins_ = Json::array({{{"name", "jira-bridge"},
                             {"description", "把任务同步到看板"},
                             {"source", "market"},
                             {"command", "jira-bridge serve"},
                             {"enabled", true}}});
    versions_ = Json::array(
        {{{"id", "v-1"}, {"file", "src/main.ts"}, {"created_at", "2026-12-13T09:00:00Z"}, {"summary", "首次修改"}},
         {{"id", "v-2"}, {"file", "README.md"}, {"created_at", "2026-12-13T10:30:00Z"}, {"summary", "补充安装说明"}}});
    // The second item has cost_known false and no cost_usd at all, which is the case usage()
    // counts apart instead of adding a zero cost.
    costItems_ = Json::array({{{"time", "2026-12-13T09:00:00Z"},
                               {"model", "demo-model"},
                               {"input_tokens", 1200},
                               {"reply_tokens", 300},
                               {"total_tokens", 1500},
                               {"cost_usd", 0.012},
                               {"usage_known", true},
                               {"cost_known", true}},
                              {{"time", "2026-12-13T10:00:00Z"},
                               {"model", "demo-model"},
                               {"input_tokens", 2400},
                               {"reply_tokens", 600},
                               {"total_tokens", 3000},
                               {"usage_known", true},
                               {"cost_known", false}}});
    plan_ = {{"has_plan", true},
             {"content", "1. 读代码\n2. 写测试\n3. 修复"},
             {"workspace_current", "第 2 步进行中"},
             {"updated_at", now}};
    // saveMemory writes to the first document without looking for it, so this array must keep at
    // least one entry.
    memory_ = {{"documents", Json::array({{{"scope", "global"},
                                           {"path", ctx.workspace + "/.kyn/memory.md"},
                                           {"exists", true},
                                           {"content", "- 回答用中文"},
                                           {"summary", "1 条笔记"},
                                           {"updated_at", now}}})}};
    todos_ =
        Json::array({{{"id", "todo-1"}, {"content", "补齐单元测试"}, {"status", "in_progress"}, {"updated_at", now}},
                     {{"id", "todo-2"}, {"content", "更新文档"}, {"status", "pending"}, {"updated_at", now}}});
    // One task can be killed and one is already finished, so killTask and demo/cleanup_tasks each
    // have an entry to act on and one to leave alone.
    tasks_ = Json::array({{{"id", "task-build"},
                           {"status", "running"},
                           {"label", "npm run build -- --watch"},
                           {"started_at", now},
                           {"updated_at", now},
                           {"ended_at", kNoTime},
                           {"can_kill", true},
                           {"workspace", ctx.workspace}},
                          {{"id", "task-index"},
                           {"status", "completed"},
                           {"label", "索引工作区"},
                           {"started_at", "2026-12-13T08:00:00Z"},
                           {"updated_at", "2026-12-13T08:02:00Z"},
                           {"ended_at", "2026-12-13T08:02:00Z"},
                           {"can_kill", false}}});
  }

  // The name is read up front for upsert and delete; the other methods do not use this copy.
  Json mcp(const std::string& method, const Json& params) {
    std::string name = DemoText(params, "name");
    if (method == "mcp/list") return DemoOk(mcp_);
    if (method == "mcp/upsert") {
      if (name.empty()) return DemoFail(-32602, "mcp server name is required");
      // Type and target are stored as given, without a check against known types. A request that
      // leaves out enabled stores the server switched off, unlike an import, which switches it on.
      Json server = {{"name", name},
                     {"type", DemoText(params, "type")},
                     {"target", DemoText(params, "target")},
                     {"enabled", flagOf(params, "enabled")}};
      // A known name is overwritten whole and keeps its place in the list, so nothing of the old
      // entry survives and upserting never makes a second entry with the same name.
      if (Json* e = entry(mcp_, "name", name))
        *e = server;
      else
        mcp_.push_back(server);
      return DemoOk({{"ok", true}});
    }
    if (method == "mcp/import_json") {
      // The last argument turns exceptions off: text that is not JSON gives a discarded value,
      // which the next check turns into an error reply.
      Json doc = Json::parse(DemoText(params, "raw"), nullptr, false);
      if (doc.is_discarded() || !doc.is_object() || !doc.contains("mcpServers") || !doc["mcpServers"].is_object())
        return DemoFail(-32602, "invalid MCP JSON: expected an object with mcpServers");
      // Merges into the present list: servers the document does not name stay as they are. With
      // {"a": {"url": "u"}, "b": {"command": "c"}}, a becomes an http server with target u and b a
      // stdio server with target c. Other members of a definition, such as args, are not kept.
      for (const auto& [n, def] : doc["mcpServers"].items()) {
        bool http = def.contains("url");
        Json server = {{"name", n},
                       {"type", http ? "http" : "stdio"},
                       {"target", http ? def.value("url", "") : def.value("command", "")},
                       {"enabled", true}};
        if (Json* e = entry(mcp_, "name", n))
          *e = server;
        else
          mcp_.push_back(server);
      }
      return DemoOk({{"ok", true}});
    }
    if (method == "mcp/delete") {
      // The size before the erase is the only sign of whether something matched; an unchanged size
      // means the name was unknown.
      auto before = mcp_.size();
      mcp_.erase(std::remove_if(mcp_.begin(), mcp_.end(), [&](const Json& e) { return e.value("name", "") == name; }),
                 mcp_.end());
      if (mcp_.size() == before) return DemoFail(-32004, "mcp server not found: " + name);
      return DemoOk({{"ok", true}});
    }
    if (method == "mcp/set_enabled") return setEnabled(mcp_, params);
    return DemoFail(-32601, "method not found: " + method);
  }

  // List and diagnostics need no language. The rest look the language up first, so an unknown
  // language is reported before an unknown method is.
  Json lsp(const std::string& method, const Json& params) {
    if (method == "lsp/list") return DemoOk(lsp_);
    if (method == "lsp/diagnostics") return DemoOk(Json::array({"src/main.ts:3:1 warning unused variable"}));
    std::string language = DemoText(params, "language");
    Json* server = entry(lsp_, "language", language);
    if (!server) return DemoFail(-32004, "unknown language: " + language);
    if (method == "lsp/detect") return DemoOk({{"message", language + " detected"}});
    // Both end in the same state at once: python goes from not-installed straight to running with
    // either method, and no process is started.
    if (method == "lsp/start" || method == "lsp/install") {
      (*server)["status"] = "running";
      return DemoOk({{"message", language + " running"}});
    }
    return DemoFail(-32601, "method not found: " + method);
  }

  // Clear answers how many entries it dropped, so the count is taken before the list is replaced.
  Json versions(const std::string& method, const Json& params) {
    if (method == "versions/list") return DemoOk(versions_);
    if (method == "versions/clear") {
      auto n = versions_.size();
      versions_ = Json::array();
      return DemoOk({{"count", n}});
    }
    std::string id = DemoText(params, "id");
    // Everything past this point needs an existing id. Only delete changes the list; after it the
    // same id is reported as not found.
    if (!entry(versions_, "id", id)) return DemoFail(-32004, "version not found: " + id);
    if (method == "versions/delete")
      versions_.erase(
          std::remove_if(versions_.begin(), versions_.end(), [&](const Json& e) { return e.value("id", "") == id; }),
          versions_.end());
    return DemoOk({{"ok", true}});
  }

  // Shared by skills, plugins and MCP servers, which all use name as their key. It changes the
  // enabled member only, and a request without a boolean enabled switches the entry off.
  Json setEnabled(Json& list, const Json& params) {
    std::string name = DemoText(params, "name");
    Json* e = entry(list, "name", name);
    if (!e) return DemoFail(-32004, "not found: " + name);
    (*e)["enabled"] = flagOf(params, "enabled");
    return DemoOk({{"ok", true}});
  }

  // Adds up costItems_ on each call instead of keeping totals. The two seeded items give 3600
  // input, 900 reply and 4500 total tokens.
  Json usage() const {
    Json sum = {{"rounds", costItems_.size()}, {"unknown_usage_rounds", 0}, {"unknown_cost_rounds", 0}};
    int64_t input = 0, reply = 0, total = 0;
    double cost = 0;
    for (const auto& c : costItems_) {
      input += c.value("input_tokens", 0);
      reply += c.value("reply_tokens", 0);
      total += c.value("total_tokens", 0);
      // An unknown cost is counted as a round and left out of the sum, so cost_usd is a lower
      // figure than the real one whenever unknown_cost_rounds is above zero. The seeded items give
      // 0.012 with one unknown round.
      if (c.value("cost_known", false))
        cost += c.value("cost_usd", 0.0);
      else
        sum["unknown_cost_rounds"] = sum["unknown_cost_rounds"].get<int64_t>() + 1;
    }
    sum["input_tokens"] = input;
    sum["reply_tokens"] = reply;
    sum["total_tokens"] = total;
    sum["cost_usd"] = cost;
    return sum;
  }

  Json saveMemory(const Json& params, DemoFeatureContext& ctx) {
    std::string content = DemoText(params, "content");
    if (content.empty()) return DemoFail(-32602, "content is required");
    // A reference, so the two assignments below change the stored document and the next
    // memory/snapshot shows them.
    Json& doc = memory_["documents"][0];
    // Each save adds one bullet line below the existing text: saving "x" puts "- x" on a new line
    // after the seeded note.
    doc["content"] = doc.value("content", "") + "\n- " + content;
    doc["updated_at"] = ctx.now();
    return DemoOk({{"ok", true}});
  }

  // Returns an optional, unlike the other helpers, so that an id missing from tasks_ is passed on
  // rather than refused.
  std::optional<Json> killTask(const Json& params) {
    Json* task = entry(tasks_, "id", DemoText(params, "task_id"));
    if (!task) return std::nullopt;  // another feature's task
    // Covers finished tasks and also a second kill of the same task, because the first one clears
    // can_kill below.
    if (!task->value("can_kill", false)) return DemoFail(-32001, "task cannot be killed");
    (*task)["status"] = "killed";
    (*task)["can_kill"] = false;
    return DemoOk({{"ok", true}});
  }

  bool seeded_ = false;
  // Null until seed() runs, and kept only as long as this object lives.
  Json mcp_, lsp_, skills_, plugins_, versions_, costItems_, plan_, memory_, todos_, tasks_;
};

}  // namespace

// The class is local to this file, so this function is the way for other code to create one.
std::unique_ptr<DemoFeature> MakeCapabilitiesFeature() {
  return std::make_unique<CapabilitiesFeature>();
}

}  // namespace kyn::fakecore
