#include "app/goals/goal_service.h"

#include "adapter/gateway.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "base/log.h"
#include "coreapi/tools.h"

namespace kyn::app {

GoalSnapshot GoalService::goalSnapshotReadOnly() {
  GoalSnapshot out;
  out.SessionID = deps_.sessions.currentSessionValue();
  if (out.SessionID.empty()) return out;
  auto got = coreValueOrNil<coreapi::GoalGetResponse>(
      &deps_.core, {}, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreGoalGetRPC(coreCtx(), out.SessionID); });
  if (!got.Goal) return out;
  const coreapi::ThreadGoal& g = *got.Goal;
  out.Objective = g.Objective;
  out.Status = g.Status;
  out.TokenBudget = g.TokenBudget;
  out.TokensUsed = g.TokensUsed;
  out.TimeUsedSeconds = g.TimeUsedSeconds;
  out.GoalID = g.GoalID;
  return out;
}

Result<std::string> GoalService::requireGoalSession() {
  std::string id = deps_.sessions.currentSessionValue();
  if (id.empty()) return Fail("no active session");
  return id;
}

Status GoalService::SetGoal(const std::string& objective, const GoalTokenBudget& tokenBudget) {
  std::string sessionID = KYN_TRY(requireGoalSession());
  std::string text = trimSpace(objective);
  if (text.empty()) return Fail("objective must not be empty");
  auto goal = coreValueOrRequire<coreapi::ThreadGoal>(&deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreGoalSetRPC(coreCtx(), coreapi::GoalSetRequest{sessionID, text, tokenBudget.value});
  });
  if (!goal) return Fail(goal.error().Wrap("set goal"));
  log::Info("bridge.goal.set", {{"session_id", sessionID}, {"goal_id", goal->GoalID}, {"status", goal->Status}});
  return Ok();
}

Status GoalService::PauseGoal() {
  std::string sessionID = KYN_TRY(requireGoalSession());
  auto goal = coreValueOrRequire<coreapi::ThreadGoal>(
      &deps_.core, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreGoalPauseRPC(coreCtx(), sessionID); });
  if (!goal) return Fail(goal.error().Wrap("pause goal"));
  log::Info("bridge.goal.pause", {{"session_id", sessionID}, {"status", goal->Status}});
  return Ok();
}

Status GoalService::ResumeGoal() {
  std::string sessionID = KYN_TRY(requireGoalSession());
  auto goal = coreValueOrRequire<coreapi::ThreadGoal>(
      &deps_.core, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreGoalResumeRPC(coreCtx(), sessionID); });
  if (!goal) return Fail(goal.error().Wrap("resume goal"));
  log::Info("bridge.goal.resume", {{"session_id", sessionID}, {"status", goal->Status}});
  return Ok();
}

Status GoalService::ClearGoal() {
  std::string sessionID = KYN_TRY(requireGoalSession());
  auto cleared = coreErrOrRequire(
      &deps_.core, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreGoalClearRPC(coreCtx(), sessionID); });
  if (!cleared) return Fail(cleared.error().Wrap("clear goal"));
  log::Info("bridge.goal.clear", {{"session_id", sessionID}});
  return Ok();
}

}  // namespace kyn::app
