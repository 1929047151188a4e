// The demo's background tasks and session goals: one indexing task that finishes
// after a few polls (so the task watcher has a change to report) and one goal per
// session, kept as kyn-core keeps it.

#include <map>

#include "tests/fakecore/fake_demo_feature.h"

namespace kyn::fakecore {

namespace {

constexpr int kPollsUntilDone = 3;

class DemoTasks : public DemoFeature {
 public:
  std::optional<Json> Handle(const std::string& method, const Json& params, DemoFeatureContext& ctx) override {
    // The task runs from the start; each listing counts as a poll, and the runtime adds
    // every feature's tasks (this one's too) to the list.
    if (method == "task/list") {
      poll(ctx);
      return DemoOk(Json::array());
    }
    if (method == "demo/snapshot_tasks") return DemoOk(currentTasks(ctx));
    if (method == "task/kill") return killTask(params, ctx);
    if (method == "demo/cleanup_tasks") {
      // Ended tasks are forgotten; a running one stays.
      bool ended = !task_.is_null() && task_["status"] != "running";
      if (ended) cleaned_ = true;
      return DemoOk({{"count", ended ? 1 : 0}});
    }
    if (method.starts_with("goal/")) return handleGoal(method, params, ctx);
    return std::nullopt;
  }

 private:
  Json currentTasks(DemoFeatureContext& ctx) {
    if (cleaned_) return Json::array();
    if (task_.is_null())
      task_ = Json{{"id", "demo-index"},        {"kind", "command"},       {"status", "running"},
                   {"started_at", ctx.now()},   {"updated_at", ctx.now()}, {"ended_at", kNoTime},
                   {"label", "索引演示工作区"}, {"can_kill", true},        {"workspace", ctx.workspace}};
    return Json::array({task_});
  }

  void poll(DemoFeatureContext& ctx) {
    currentTasks(ctx);
    if (!cleaned_ && task_["status"] == "running" && ++polls_ >= kPollsUntilDone) finish("completed", ctx);
  }

  Json killTask(const Json& params, DemoFeatureContext& ctx) {
    std::string id = params.value("task_id", params.value("id", ""));
    if (task_.is_null() || task_["id"] != id) return DemoFail(-32004, "task not found: " + id);
    if (task_["status"] == "running") finish("killed", ctx);
    return DemoOk(Json{{"ok", true}});
  }

  void finish(const std::string& status, DemoFeatureContext& ctx) {
    task_["status"] = status;
    task_["can_kill"] = false;
    task_["updated_at"] = ctx.now();
    task_["ended_at"] = ctx.now();
  }

  std::optional<Json> handleGoal(const std::string& method, const Json& params, DemoFeatureContext& ctx) {
    std::string session = params.value("sessionId", "");
    if (session.empty()) return DemoFail(-32602, "sessionId is required");
    auto found = goals_.find(session);
    if (method == "goal/get") return DemoOk(found == goals_.end() ? Json::object() : Json{{"goal", found->second}});
    if (method == "goal/set") {
      std::string objective = params.value("objective", "");
      if (objective.empty()) return DemoFail(-32602, "objective is required");
      Json goal{{"threadId", session},    {"goalId", "goal-" + std::to_string(ctx.nextID())},
                {"objective", objective}, {"status", "active"},
                {"tokensUsed", 0},        {"timeUsedSeconds", 0},
                {"createdAt", 0},         {"updatedAt", 0}};
      if (params.contains("tokenBudget") && params["tokenBudget"].is_number_integer())
        goal["tokenBudget"] = params["tokenBudget"];
      goals_[session] = goal;
      return DemoOk(goal);
    }
    if (found == goals_.end()) return DemoFail(-32004, "no goal for session " + session);
    Json& goal = found->second;
    if (method == "goal/pause" || method == "goal/resume") {
      goal["status"] = method == "goal/pause" ? "paused" : "active";
      // The agent worked on it meanwhile: the counters move so the strip shows it.
      goal["tokensUsed"] = goal["tokensUsed"].get<int64_t>() + 1500;
      goal["timeUsedSeconds"] = goal["timeUsedSeconds"].get<int64_t>() + 42;
      return DemoOk(goal);
    }
    if (method == "goal/clear") {
      goals_.erase(found);
      return DemoOk(Json::object());
    }
    return std::nullopt;
  }

  Json task_;
  int polls_ = 0;
  bool cleaned_ = false;
  std::map<std::string, Json> goals_;
};

}  // namespace

std::unique_ptr<DemoFeature> MakeDemoTasks() {
  return std::make_unique<DemoTasks>();
}

}  // namespace kyn::fakecore
