#pragma once
// The goal of the current session: read for the snapshot, set, paused, resumed and
// cleared in kyn-core. The changes answer with the full snapshot and raise no event:
// the caller takes the new state from the answer.

#include <cstdint>
#include <optional>
#include <string>

#include "app/snapshot/bootstrap_state.h"
#include "base/error.h"

namespace kyn::app {

class AppContext;

class GoalService {
 public:
  explicit GoalService(AppContext& ctx) : ctx_(ctx) {}
  GoalService(const GoalService&) = delete;
  GoalService& operator=(const GoalService&) = delete;

  // Never fails: empty without a current session, only the session id without a goal.
  GoalSnapshot goalSnapshotReadOnly();
  // The current session id, or "no active session".
  Result<std::string> requireGoalSession();

  Result<BootstrapState> SetGoal(const std::string& objective, const GoalTokenBudget& tokenBudget);
  Result<BootstrapState> PauseGoal();
  Result<BootstrapState> ResumeGoal();
  Result<BootstrapState> ClearGoal();

 private:
  AppContext& ctx_;
};

}  // namespace kyn::app
