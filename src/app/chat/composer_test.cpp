/*
 * Runs the composer's two queries against a scripted gateway: one test answers, the others fail,
 * and what the composer returns is compared with what the gateway was told to say. The start
 * script set before make() decides whether there is a core to ask at all.
 */
#include "app/bridge_service_test_support.h"

namespace kyn::app {
namespace {
using testing::BridgeTest;

TEST_F(BridgeTest, InputBudgetPassesTheQuestionAndTheAnswerThrough) {
  startSucceeds();
  auto b = make();
  const std::string answer = R"({"model_name":"m1","estimated_tokens":3,"max_input_tokens":null})";
  gateway->Answer<Json>("CoreModelInputBudgetRPC", Json::parse(answer));
  for (const auto& [model, text] : std::vector<std::pair<std::string, std::string>>{{"m1", "hello"}, {"", ""}}) {
    // Without clearing, the second round would find two recorded calls and the size check below
    // would fail.
    gateway->ClearCalls();
    auto r = b->conversation().composer().ComposerInputBudget(model, text);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, Json::parse(answer));
    auto calls = gateway->CallsOf("CoreModelInputBudgetRPC");
    ASSERT_EQ(calls.size(), 1u);
    // Both go out unchanged, even when empty.
    EXPECT_EQ(calls[0].Args, Json({{"modelName", model}, {"text", text}}));
  }
}

TEST_F(BridgeTest, ComposerQueriesFailWithoutKynCoreOrWithItsError) {
  // No answer is scripted here: the error has to come from the failed start, and it is the same
  // text for both queries.
  startFails("no kyn-core");
  auto b = make();
  auto budget = b->conversation().composer().ComposerInputBudget("m", "x");
  ASSERT_FALSE(budget);
  EXPECT_EQ(budget.error().Message(), "runtime core unavailable");
  auto next = b->conversation().composer().PredictNextUserMessage("draft");
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().Message(), "runtime core unavailable");
}

TEST_F(BridgeTest, KynCoreErrorsReachTheComposerUnchanged) {
  startSucceeds();
  auto b = make();
  gateway->FailWith("CoreModelInputBudgetRPC", Error("unknown model"));
  gateway->FailWith("CorePredictNextUserMessageRPC", Error("busy"));
  EXPECT_EQ(b->conversation().composer().ComposerInputBudget("m", "x").error().Message(), "unknown model");
  EXPECT_EQ(b->conversation().composer().PredictNextUserMessage("d").error().Message(), "busy");
  // The scripted failure is removed before an answer is set, so the same call that gave "busy" now
  // succeeds on the same bridge.
  gateway->ClearScript("CorePredictNextUserMessageRPC");
  gateway->Answer<std::string>("CorePredictNextUserMessageRPC", "next words");
  EXPECT_EQ(b->conversation().composer().PredictNextUserMessage("d").value(), "next words");
}

}  // namespace
}  // namespace kyn::app
