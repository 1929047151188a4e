#include "app/goals/goal_service.h"

#include <gtest/gtest.h>

#include "app/bindings.h"
#include "app/bridge_service_test_support.h"

namespace kyn::app {
namespace {

using testing::BridgeTest;

coreapi::ThreadGoal goalOf(std::string status) {
  coreapi::ThreadGoal g;
  g.ThreadID = "s1";
  g.GoalID = "g1";
  g.Objective = "ship it";
  g.Status = std::move(status);
  g.TokensUsed = 120;
  g.TimeUsedSeconds = 33;
  return g;
}

class GoalTest : public BridgeTest {
 protected:
  std::shared_ptr<BridgeService> withSession() {
    startSucceeds();
    // kyn-core knows the session, so a snapshot load keeps it current.
    adapter::SessionSnapshot session;
    session.ID = "s1";
    session.WorkspacePath = "/ws";
    adapter::RuntimeSnapshot snapshot;
    snapshot.ForegroundWorkspace = "/ws";
    snapshot.Workspaces = {{"/ws", "ws", true, true, 1, "s1"}};
    snapshot.Sessions = {session};
    snapshot.CurrentSession = session;
    gateway->Answer("CoreRuntimeSnapshotRPC", snapshot);
    auto b = make();
    b->state().Write([](StateWriteLock& lk) {
      lk->activeWorkspace = "/ws";
      auto record = std::make_shared<conv::sessionState>();
      record->ID = "s1";
      record->WorkspacePath = "/ws";
      lk->sessions["s1"] = record;
      lk->currentSessionID = " s1 ";
    });
    return b;
  }
};

TEST_F(GoalTest, EveryChangeNeedsACurrentSession) {
  startSucceeds();
  auto b = make();
  b->state().Write([](StateWriteLock& lk) { lk->currentSessionID = "  "; });
  GoalService& g = b->goals();
  for (auto r : {g.SetGoal("x", {}), g.PauseGoal(), g.ResumeGoal(), g.ClearGoal()}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "no active session");
  }
  EXPECT_EQ(Json(g.goalSnapshotReadOnly())["sessionId"], "");
  EXPECT_EQ(gateway->CallCount("CoreGoalGetRPC"), 0u);
}

TEST_F(GoalTest, ABlankObjectiveFailsWithoutAskingKynCore) {
  auto b = withSession();
  auto r = b->goals().SetGoal(" \t ", GoalTokenBudget{5});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "objective must not be empty");
  EXPECT_EQ(gateway->CallCount("CoreGoalSetRPC"), 0u);
}

TEST_F(GoalTest, SetWithoutBudgetSendsNoneAndAnswersTheFullSnapshotWithoutAnEvent) {
  auto b = withSession();
  b->Attach(&desktop);
  ASSERT_TRUE(desktop.WaitForEvents(kEventShellUpdated, 1));
  size_t before = desktop.EventsNamed(kEventShellUpdated).size();

  gateway->Answer("CoreGoalSetRPC", goalOf("active"));
  gateway->Answer("CoreGoalGetRPC", coreapi::GoalGetResponse{goalOf("active")});
  auto r = testing::callBound(b, "SetGoal", Json::array({"  ship it ", nullptr}));
  ASSERT_TRUE(r) << r.error().Message();
  auto calls = gateway->CallsOf("CoreGoalSetRPC");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Args["req"], (Json{{"sessionId", "s1"}, {"objective", "ship it"}}));

  Json goal = (*r)["goal"];
  EXPECT_EQ(goal, (Json{{"sessionId", "s1"},
                        {"objective", "ship it"},
                        {"status", "active"},
                        {"tokensUsed", 120},
                        {"timeUsedSeconds", 33},
                        {"goalId", "g1"}}));
  EXPECT_FALSE(goal.contains("tokenBudget"));
  EXPECT_FALSE(goal.contains("estimatedProgress"));
  auto logged = logs->Records("bridge.goal.set");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["goal_id"], "g1");
  EXPECT_EQ(logged[0]["status"], "active");
  EXPECT_EQ(desktop.EventsNamed(kEventShellUpdated).size(), before);
}

TEST_F(GoalTest, ABudgetGoesToKynCoreAndBackIntoTheSnapshot) {
  auto b = withSession();
  auto withBudget = goalOf("active");
  withBudget.TokenBudget = 0;
  gateway->Answer("CoreGoalSetRPC", withBudget);
  gateway->Answer("CoreGoalGetRPC", coreapi::GoalGetResponse{withBudget});
  auto r = testing::callBound(b, "SetGoal", Json::array({"ship it", 0}));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(gateway->CallsOf("CoreGoalSetRPC")[0].Args["req"]["tokenBudget"], 0);
  EXPECT_EQ((*r)["goal"]["tokenBudget"], 0);
}

TEST_F(GoalTest, KynCoreFailuresKeepTheirCauseBehindTheOperationsPrefix) {
  auto b = withSession();
  struct tc {
    std::string op;
    std::function<Status()> call;
    std::string prefix;
  };
  GoalService& g = b->goals();
  for (const auto& c : std::vector<tc>{{"CoreGoalSetRPC", [&] { return g.SetGoal("x", {}); }, "set goal: "},
                                       {"CoreGoalPauseRPC", [&] { return g.PauseGoal(); }, "pause goal: "},
                                       {"CoreGoalResumeRPC", [&] { return g.ResumeGoal(); }, "resume goal: "},
                                       {"CoreGoalClearRPC", [&] { return g.ClearGoal(); }, "clear goal: "}}) {
    Error cause("goal store locked");
    gateway->FailOnce(c.op, cause);
    auto r = c.call();
    ASSERT_FALSE(r) << c.op;
    EXPECT_EQ(r.error().Message(), c.prefix + "goal store locked");
    EXPECT_TRUE(errors::Is(r.error(), cause)) << c.op;
  }
  EXPECT_TRUE(logs->Records("bridge.goal.pause").empty());
}

TEST_F(GoalTest, PauseResumeAndClearAskKynCoreForTheCurrentSession) {
  auto b = withSession();
  gateway->Answer("CoreGoalPauseRPC", goalOf("paused"));
  gateway->Answer("CoreGoalResumeRPC", goalOf("active"));
  ASSERT_TRUE(b->goals().PauseGoal());
  ASSERT_TRUE(b->goals().ResumeGoal());
  ASSERT_TRUE(b->goals().ClearGoal());
  for (const char* op : {"CoreGoalPauseRPC", "CoreGoalResumeRPC", "CoreGoalClearRPC"})
    EXPECT_EQ(gateway->CallsOf(op).at(0).Args["sessionID"], "s1") << op;
  EXPECT_EQ(logs->Records("bridge.goal.pause").at(0)["status"], "paused");
  EXPECT_EQ(logs->Records("bridge.goal.resume").at(0)["status"], "active");
  EXPECT_EQ(logs->Records("bridge.goal.clear").size(), 1u);
}

TEST_F(GoalTest, WithoutKynCoreChangesFailAndTheReadDegrades) {
  startFails("no kyn-core");
  auto b = make();
  b->state().Write([](StateWriteLock& lk) { lk->currentSessionID = "s1"; });
  auto r = b->goals().PauseGoal();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "pause goal: runtime core unavailable");
  // The page gets its own words for it; the title bar's notice says why.
  EXPECT_EQ(EncodeBoundError(r.error()).message, "内核未能启动，原因见标题栏下方的提示");
  EXPECT_EQ(Json(b->goals().goalSnapshotReadOnly()), (Json{{"sessionId", "s1"},
                                                           {"objective", ""},
                                                           {"status", ""},
                                                           {"tokensUsed", 0},
                                                           {"timeUsedSeconds", 0},
                                                           {"goalId", ""}}));
}

TEST_F(GoalTest, ASessionWithoutAGoalShowsOnlyItsId) {
  auto b = withSession();
  EXPECT_EQ(Json(b->goals().goalSnapshotReadOnly()), (Json{{"sessionId", "s1"},
                                                           {"objective", ""},
                                                           {"status", ""},
                                                           {"tokensUsed", 0},
                                                           {"timeUsedSeconds", 0},
                                                           {"goalId", ""}}));
  gateway->FailWith("CoreGoalGetRPC", Error("boom"));
  EXPECT_EQ(Json(b->goals().goalSnapshotReadOnly())["sessionId"], "s1");
}

TEST_F(GoalTest, TheBoundSetGoalTakesNullOrAWholeNumberAsBudget) {
  auto b = withSession();
  gateway->Answer("CoreGoalSetRPC", goalOf("active"));
  BoundMethod set;
  for (auto& [name, fn] : BridgeServiceBindings(b))
    if (name == "BridgeService.SetGoal") set = fn;
  ASSERT_TRUE(set);
  ASSERT_TRUE(set(Json::array({"ship it", nullptr})));
  EXPECT_FALSE(gateway->CallsOf("CoreGoalSetRPC").back().Args["req"].contains("tokenBudget"));
  ASSERT_TRUE(set(Json::array({"ship it", 5000})));
  EXPECT_EQ(gateway->CallsOf("CoreGoalSetRPC").back().Args["req"]["tokenBudget"], 5000);
  auto bad = set(Json::array({"ship it", "lots"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(gateway->CallCount("CoreGoalSetRPC"), 2u);
}

}  // namespace
}  // namespace kyn::app
