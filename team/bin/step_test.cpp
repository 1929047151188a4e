/*
 * Drives step against a real store in a temporary directory, while a fake in place of kyn-core
 * records what it is asked and gives scripted answers. The tests compare the returned value or
 * error with the recorded calls and with the session read back from disk. Together they fix the
 * order of a step: load, probe, begin, create the agent, run it, finish. An error before begin
 * leaves the file as it was, and one from the agent's part is stored as a failed event.
 */
#include "team/bin/step.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "team/bin/test_support.h"
#include "team/core/session_json.h"
#include "team/core_client/json_text.h"

namespace kyn::team {
namespace {

using kyn::testing::TempDir;
using testing::ScopedEnv;

// kyn-core in the test: agents are created as "agent-<n>", runs complete with the
// output `output(agent)`, and any method can be overridden.
class FakeCore : public core_client::Rpc {
 public:
  std::vector<std::string> calls;
  std::function<std::string(const std::string&)> output = [](const std::string& agent) { return "work of " + agent; };
  std::function<std::optional<Result<Json>>(const std::string&, const Json&)> override;

  // The call is recorded before override is asked, so calls also lists the requests a test answers
  // itself. An override that returns nothing leaves the call to the default answers.
  Result<Json> call(std::string_view method, const Json& params) override {
    calls.push_back(std::string(method) + " " + core_client::CompactSorted(params));
    if (override) {
      if (auto r = override(std::string(method), params)) return *r;
    }
    if (method == "agent/run") {
      std::string agent = params["agent_id"];
      return Json{{"agent", {{"id", agent}, {"status", "completed"}}}, {"output", output(agent)}};
    }
    std::string action = params["action"];
    // Numbers go up for the life of this object, so three steps on one FakeCore give agent-1 to
    // agent-3. Another action, such as the probe's list, gets an empty agent array.
    if (action == "create") return Json{{"agent_id", "agent-" + std::to_string(++agents_)}};
    return Json{{"agents", Json::array()}};
  }

 private:
  int agents_ = 0;
};

class StepTest : public ::testing::Test {
 protected:
  // The environment is set before the store is opened, since open compares its path with HOME/.kyn
  // and the two variables. A developer's own values could otherwise make it refuse.
  void SetUp() override {
    env_.set("HOME", tmp_ / "home");
    env_.set("KYN_CORE_STORE_DIR", std::nullopt);
    env_.set("KYN_STORE_DIR", std::nullopt);
    store_ = store::Store::open(tmp_ / "store").value();
  }

  // Saves a new session under the one fixed id, so a second call in a test overwrites what the
  // steps before left there.
  std::string create(const std::string& task = "write the docs") {
    auto session = core::TeamSession::New(id_, task, core::Role::examples()).value();
    EXPECT_TRUE(store_->save(session).has_value());
    return id_;
  }
  core::TeamSession load() { return store_->load(id_).value(); }
  std::string file() { return ReadFile(store_->root() + "/" + id_ + ".json").value_or(""); }
  std::vector<std::string> eventTypes() {
    std::vector<std::string> out;
    for (const auto& e : load().events) out.emplace_back(core::EventType(e));
    return out;
  }

  TempDir tmp_;
  ScopedEnv env_;
  std::optional<store::Store> store_;
  const std::string id_ = "0b7e1a3c-4d5f-4a6b-8c9d-0e1f2a3b4c5d";
};

TEST_F(StepTest, ThreeStepsCompleteTheDefaultTeam) {
  create();
  FakeCore core;
  const std::vector<std::string> phases = {"ready", "ready", "completed"};
  for (size_t i = 0; i < phases.size(); ++i) {
    auto value = step(*store_, id_, core);
    ASSERT_TRUE(value.has_value()) << value.error().Message();
    EXPECT_EQ((*value)["phase"], phases[i]);
    EXPECT_EQ(*value, core::SessionValue(load())) << "the result is what was saved";
  }
  // Every step probes with list, then creates and runs one agent. From the second role on, the
  // task carries the summary of the role just before it and no earlier one: the tester sees only
  // the work of agent-2.
  EXPECT_EQ(
      core.calls,
      (std::vector<std::string>{
          R"(agent/control {"action":"list"})",
          R"(agent/control {"action":"create","role_id":"planner","task":"write the docs"})",
          R"(agent/run {"agent_id":"agent-1"})",
          R"(agent/control {"action":"list"})",
          R"(agent/control {"action":"create","role_id":"senior-dev","task":"write the docs\n\nPrevious role handoff:\nwork of agent-1"})",
          R"(agent/run {"agent_id":"agent-2"})",
          R"(agent/control {"action":"list"})",
          R"(agent/control {"action":"create","role_id":"tester","task":"write the docs\n\nPrevious role handoff:\nwork of agent-2"})",
          R"(agent/run {"agent_id":"agent-3"})",
      }));
  // One created event, four for each role with a successor and three for the last, which hands off
  // to no one: 1 + 4 + 4 + 3 = 12.
  EXPECT_EQ(eventTypes(), (std::vector<std::string>{"created", "started", "bound", "output", "handoff", "started",
                                                    "bound", "output", "handoff", "started", "bound", "output"}));

  // A completed session takes no further step and is not touched.
  std::string before = file();
  FakeCore after;
  auto r = step(*store_, id_, after);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "team is not ready (paused/unfinished operation requires attention)");
  EXPECT_EQ(after.calls, std::vector<std::string>{R"(agent/control {"action":"list"})"});
  EXPECT_EQ(file(), before);
}

TEST_F(StepTest, SummaryIsRedactedThenCutToFourThousandCodePoints) {
  create();
  FakeCore core;
  // Two-byte characters: the cut counts characters, not bytes.
  core.output = [](const std::string&) {
    std::string out;
    for (int i = 0; i < 5000; ++i) out += "\xc3\xa9";
    return out;
  };
  ASSERT_TRUE(step(*store_, id_, core).has_value());
  auto handoff = std::get<core::Handoff>(load().events.back());
  EXPECT_EQ(handoff.summary.size(), 8000u);

  // The secret sits across the cut: replaced first, it cannot leak in part.
  env_.set("TEAM_TEST_API_KEY", "s3cr3t-value-123");
  // The secret starts after 3995 characters, so five places remain below the limit of 4000 and the
  // first five characters of the marker fill them. Cutting first would have kept five characters
  // of the secret, which redact could no longer find.
  core.output = [](const std::string&) { return std::string(3995, 'a') + "s3cr3t-value-123 and more"; };
  ASSERT_TRUE(step(*store_, id_, core).has_value());
  handoff = std::get<core::Handoff>(load().events.back());
  EXPECT_EQ(handoff.summary, std::string(3995, 'a') + "[REDA");
  EXPECT_EQ(file().find("s3cr3t"), std::string::npos);
}

TEST_F(StepTest, FailuresAfterTheAgentIsAskedForAreRecorded) {
  struct Case {
    const char* name;
    std::string method;  // overridden method ("agent/control" means create)
    Result<Json> answer;
    std::string error;
    bool bound;
  };
  // The flag bound tells whether the failure comes after bind: a failed create leaves no agent id,
  // a failed run does. In the last case only the status code of the output reaches the error, not
  // the text after it.
  const std::vector<Case> cases = {
      {"empty agent id", "create", Json{{"agent_id", ""}}, "incompatible agent/control(create) response", false},
      {"spawn transport", "create", Fail("invalid bridge frame"), "invalid bridge frame", false},
      {"run id mismatch", "agent/run", Json{{"agent", {{"id", "other"}, {"status", "completed"}}}, {"output", "x"}},
       "agent/run response id mismatch", true},
      {"provider status", "agent/run",
       Json{{"agent", {{"id", "agent-1"}, {"status", "failed"}}}, {"output", "HTTP 429 slow down"}},
       "agent did not complete: provider HTTP 429; inspect core before retrying", true},
  };
  for (const auto& c : cases) {
    create();
    FakeCore core;
    core.override = [&](const std::string& method, const Json& params) -> std::optional<Result<Json>> {
      // The word create in a case is no method name; it picks agent/control with the action
      // create, so the probe's list call still gets its normal answer and the step reaches the
      // spawn.
      bool hit = c.method == "create" ? method == "agent/control" && params["action"] == "create" : method == c.method;
      if (hit) return c.answer;
      return std::nullopt;
    };
    auto r = step(*store_, id_, core);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Message(), c.error) << c.name;
    auto session = load();
    // A failure adds an event but leaves the phase at running, so the session is not ready for the
    // next step.
    EXPECT_EQ(session.phase, core::Phase::running) << c.name;
    EXPECT_EQ(session.agent_id.has_value(), c.bound) << c.name;
    EXPECT_EQ(eventTypes().back(), "failed") << c.name;
    // Created, started and failed make 3; bound among them makes 4.
    EXPECT_EQ(eventTypes().size(), c.bound ? 4u : 3u) << c.name;

    // The way on is quit; another step is refused before any agent is created.
    FakeCore next;
    auto again = step(*store_, id_, next);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().Message(), "team is not ready (paused/unfinished operation requires attention)");
  }
}

TEST_F(StepTest, RefusalsBeforeTheAgentLeaveTheFileAlone) {
  create();
  {
    FakeCore core;
    // An object where the agents should be an array fails the probe, before begin has changed
    // anything.
    core.override = [](const std::string&, const Json&) -> std::optional<Result<Json>> {
      return Json{{"agents", Json::object()}};
    };
    std::string before = file();
    auto r = step(*store_, id_, core);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "incompatible agent/control(list) response");
    EXPECT_EQ(file(), before);
  }
  auto paused = load();
  ASSERT_TRUE(paused.pause().has_value());
  ASSERT_TRUE(store_->save(paused).has_value());
  auto quit = paused;
  ASSERT_TRUE(quit.resume().has_value());
  ASSERT_TRUE(quit.quit().has_value());
  for (const auto& session : {paused, quit}) {
    ASSERT_TRUE(store_->save(session).has_value());
    std::string before = file();
    FakeCore core;
    auto r = step(*store_, id_, core);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(core.calls, std::vector<std::string>{R"(agent/control {"action":"list"})"});
    EXPECT_EQ(file(), before);
  }
  FakeCore core;
  // A well-formed id with no file behind it, so load fails before the client is built.
  auto missing = step(*store_, "1c8f2b4d-5e6a-4b7c-9d0e-1f2a3b4c5d6e", core);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(core.calls.empty()) << "nothing is asked of kyn-core for a session that does not load";
}

}  // namespace
}  // namespace kyn::team
