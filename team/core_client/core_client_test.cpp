/*
 * Runs CoreClient against a scripted transport, with no process or pipe involved. Each case queues
 * one answer, makes one call, then checks both the returned value or error text and the exact
 * request that was recorded. The request texts are compared as sorted compact JSON, so a renamed
 * or added parameter fails the test.
 */
#include "team/core_client/core_client.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "team/core_client/json_text.h"

namespace kyn::team::core_client {
namespace {

// Answers calls from a list and keeps what was asked.
class ScriptedRpc : public Rpc {
 public:
  // Taken from the front, one per call. An entry can be a failure as well as a value, which is how
  // transport errors are simulated.
  std::deque<Result<Json>> answers;
  std::vector<std::string> calls;  // method + " " + compact params

  Result<Json> call(std::string_view method, const Json& params) override {
    calls.push_back(std::string(method) + " " + CompactSorted(params));
    // Guards front() on an empty deque, which would be undefined behaviour. An unexpected extra
    // call shows up as this error instead, and is still recorded because the push comes first.
    if (answers.empty()) return Fail("no answer scripted");
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

Json json(const std::string& text) {
  return ParseJsonText(text).value();
}

TEST(CoreClient, Probe) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{}", true},
      {R"({"agents":[]})", true},
      {R"({"agents":[{"id":"a"}],"x":1})", true},
      {R"({"agents":{}})", false},
      {R"({"agents":null})", false},
      {"null", false},
      {"[]", false},
      {R"("ok")", false},
  };
  // A fresh transport per case keeps the recorded calls of one case out of the next.
  for (const auto& [answer, ok] : cases) {
    ScriptedRpc rpc;
    rpc.answers.push_back(json(answer));
    auto r = CoreClient(rpc).probe();
    EXPECT_EQ(r.has_value(), ok) << answer;
    if (!ok && !r) {
      EXPECT_EQ(r.error().Message(), "incompatible agent/control(list) response");
    }
    // Checked for refused answers too: a bad shape must not cause a second request.
    EXPECT_EQ(rpc.calls, std::vector<std::string>{R"(agent/control {"action":"list"})"});
  }
  ScriptedRpc failing;
  failing.answers.push_back(Fail("invalid bridge frame"));
  // The transport's own message must come through unchanged, not replaced by the "incompatible"
  // text.
  EXPECT_EQ(CoreClient(failing).probe().error().Message(), "invalid bridge frame");
}

TEST(CoreClient, Spawn) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"agent_id":"ag-1"})", "ag-1"},   {R"({"agent_id":"ag-2","status":"idle"})", "ag-2"},
      {R"({"agent_id":""})", std::nullopt}, {R"({"agent_id":7})", std::nullopt},
      {R"({"id":"ag-1"})", std::nullopt},   {"null", std::nullopt},
  };
  for (const auto& [answer, id] : cases) {
    ScriptedRpc rpc;
    rpc.answers.push_back(json(answer));
    auto r = CoreClient(rpc).spawn("senior-dev", "line one\nline two");
    ASSERT_EQ(rpc.calls.size(), 1u);
    // The task was passed with a real newline. In this raw literal the \n is a backslash and an n,
    // the escaped form JSON uses, so the text stays one string in the request.
    EXPECT_EQ(rpc.calls[0], R"(agent/control {"action":"create","role_id":"senior-dev","task":"line one\nline two"})");
    if (id) {
      ASSERT_TRUE(r.has_value()) << answer;
      EXPECT_EQ(*r, *id);
    } else {
      ASSERT_FALSE(r.has_value()) << answer;
      EXPECT_EQ(r.error().Message(), "incompatible agent/control(create) response");
    }
  }
}

// Covers the order of the checks in run: first the agent id, then the status, then the output. An
// answer with id "B" therefore reports a mismatch although it is completed and has output.
TEST(CoreClient, Run) {
  const std::string notDone = "agent did not complete; inspect core before retrying";
  struct Case {
    std::string answer;
    std::optional<std::string> output;
    std::string error;
  };
  // An empty output here means an error is expected. The HTTP rows show where the status pattern
  // stops matching: too few digits, a letter among them, or a lowercase prefix all fall back to
  // the general message.
  const std::vector<Case> cases = {
      {R"({"agent":{"id":"A","status":"completed"},"output":"done"})", "done", ""},
      {R"({"agent":{"id":"B","status":"completed"},"output":"done"})", std::nullopt, "agent/run response id mismatch"},
      {R"({"agent":{"status":"completed"},"output":"done"})", std::nullopt, "agent/run response id mismatch"},
      {R"({"agent":"A","output":"done"})", std::nullopt, "agent/run response id mismatch"},
      {R"({"agent":{"id":"A","status":"completed"}})", std::nullopt, "incompatible agent/run response"},
      {R"({"agent":{"id":"A","status":"completed"},"output":5})", std::nullopt, "incompatible agent/run response"},
      {R"({"agent":{"id":"A","status":"failed"},"output":"HTTP 429 Too Many Requests"})", std::nullopt,
       "agent did not complete: provider HTTP 429; inspect core before retrying"},
      {R"({"agent":{"id":"A"},"output":"HTTP 500"})", std::nullopt,
       "agent did not complete: provider HTTP 500; inspect core before retrying"},
      {R"({"agent":{"id":"A","status":"failed"},"output":"HTTP 42"})", std::nullopt, notDone},
      {R"({"agent":{"id":"A","status":"failed"},"output":"HTTP 4x9 oops"})", std::nullopt, notDone},
      {R"({"agent":{"id":"A","status":"failed"},"output":"http 429 x"})", std::nullopt, notDone},
      {R"({"agent":{"id":"A","status":"Completed"},"output":"done"})", std::nullopt, notDone},
      {R"({"agent":{"id":"A","status":"failed"}})", std::nullopt, notDone},
  };
  for (const auto& c : cases) {
    ScriptedRpc rpc;
    rpc.answers.push_back(json(c.answer));
    auto r = CoreClient(rpc).run("A");
    EXPECT_EQ(rpc.calls, std::vector<std::string>{R"(agent/run {"agent_id":"A"})"});
    // ASSERT rather than EXPECT, since reading the value of a failed result on the next line would
    // not be valid.
    if (c.output) {
      ASSERT_TRUE(r.has_value()) << c.answer << ": " << r.error().Message();
      EXPECT_EQ(*r, *c.output);
    } else {
      ASSERT_FALSE(r.has_value()) << c.answer;
      EXPECT_EQ(r.error().Message(), c.error) << c.answer;
    }
  }
}

TEST(CoreClient, CancelAcceptsAnyResult) {
  // Even {"ok":false} and non-object answers count as success, because cancel looks only at
  // whether the call failed.
  for (const char* answer : {"null", "{}", R"({"ok":false})", "[1]"}) {
    ScriptedRpc rpc;
    rpc.answers.push_back(json(answer));
    EXPECT_TRUE(CoreClient(rpc).cancel("A").has_value()) << answer;
    EXPECT_EQ(rpc.calls, std::vector<std::string>{R"(agent/control {"action":"cancel","agent_id":"A"})"});
  }
  ScriptedRpc failing;
  failing.answers.push_back(Fail("core RPC error (details withheld; inspect core log)"));
  EXPECT_FALSE(CoreClient(failing).cancel("A").has_value());
}

}  // namespace
}  // namespace kyn::team::core_client
