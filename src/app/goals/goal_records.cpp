#include "app/goals/goal_records.h"

namespace kyn::app {

void to_json(Json& j, const GoalSnapshot& g) {
  j = Json::object();
  j["sessionId"] = g.SessionID;
  j["objective"] = g.Objective;
  j["status"] = g.Status;
  if (g.TokenBudget) j["tokenBudget"] = *g.TokenBudget;
  j["tokensUsed"] = g.TokensUsed;
  j["timeUsedSeconds"] = g.TimeUsedSeconds;
  j["goalId"] = g.GoalID;
  if (g.EstimatedProgress != 0) j["estimatedProgress"] = g.EstimatedProgress;
}

void from_json(const Json& j, GoalSnapshot& g) {
  g = GoalSnapshot{};
  if (!j.is_object()) return;
  auto text = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto integer = [&](const char* key) -> std::optional<int64_t> {
    auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    return json::Integer<int64_t>(*it);
  };
  g.SessionID = text("sessionId");
  g.Objective = text("objective");
  g.Status = text("status");
  g.TokenBudget = integer("tokenBudget");
  g.TokensUsed = integer("tokensUsed").value_or(0);
  g.TimeUsedSeconds = integer("timeUsedSeconds").value_or(0);
  g.GoalID = text("goalId");
  if (auto it = j.find("estimatedProgress"); it != j.end() && it->is_number()) g.EstimatedProgress = it->get<double>();
}

void from_json(const Json& j, GoalTokenBudget& b) {
  b.value.reset();
  if (j.is_null()) return;
  if (auto n = json::Integer<int64_t>(j); n && (!j.is_number_float() || static_cast<double>(*n) == j.get<double>())) {
    b.value = n;
    return;
  }
  throw Json::type_error::create(302, "token budget must be a whole number", &j);
}

}  // namespace kyn::app
