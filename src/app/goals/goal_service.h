#pragma once
// The goal of the current session: read for the snapshot, set, paused, resumed and
// cleared in kyn-core. The changes raise no event: their binding answers with the
// full snapshot, and the page takes the new state from the answer.

#include <cstdint>
#include <optional>
#include <string>

#include "app/goals/goal_records.h"
#include "base/error.h"

namespace kyn::app {

class CoreLink;
class SessionService;

struct GoalServiceDeps {
  CoreLink& core;
  SessionService& sessions;
};

class GoalService {
 public:
  explicit GoalService(GoalServiceDeps deps) : deps_(deps) {}
  GoalService(const GoalService&) = delete;
  GoalService& operator=(const GoalService&) = delete;

  // Never fails: empty without a current session, only the session id without a goal.
  GoalSnapshot goalSnapshotReadOnly();
  // The current session id, or "no active session".
  Result<std::string> requireGoalSession();

  Status SetGoal(const std::string& objective, const GoalTokenBudget& tokenBudget);
  Status PauseGoal();
  Status ResumeGoal();
  Status ClearGoal();

 private:
  GoalServiceDeps deps_;
};

}  // namespace kyn::app
