#include "app/goals/goal_records.h"

namespace kyn::app {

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
