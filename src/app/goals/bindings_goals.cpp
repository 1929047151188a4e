// The goal strip's bound methods.

#include "app/bindings_support.h"
#include "app/goals/goal_service.h"

namespace kyn::app {

void bindGoals(binding::Registry& reg, GoalService* goals, const binding::Reload& snapshot) {
  reg.bind("SetGoal", &GoalService::SetGoal, goals, snapshot);
  reg.bind("PauseGoal", &GoalService::PauseGoal, goals, snapshot);
  reg.bind("ResumeGoal", &GoalService::ResumeGoal, goals, snapshot);
  reg.bind("ClearGoal", &GoalService::ClearGoal, goals, snapshot);
}

}  // namespace kyn::app
