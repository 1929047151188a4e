// The goal strip's bound methods.

#include "app/bindings_support.h"
#include "app/goals/goal_service.h"

namespace kyn::app {

void bindGoals(binding::Registry& reg, GoalService* goals) {
  reg.bind("SetGoal", &GoalService::SetGoal, goals);
  reg.bind("PauseGoal", &GoalService::PauseGoal, goals);
  reg.bind("ResumeGoal", &GoalService::ResumeGoal, goals);
  reg.bind("ClearGoal", &GoalService::ClearGoal, goals);
}

}  // namespace kyn::app
