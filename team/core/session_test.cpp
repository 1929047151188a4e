/*
 * Pins down the behaviour of TeamSession, a state machine that hands one task through an ordered
 * list of roles and logs events as it goes. A normal round is begin, bind an agent, then finish,
 * which moves the cursor to the next role and leaves a handoff that the next input is built from.
 * The tests read the public fields directly and compare event type names in order, so both the
 * sequence of events and the exact error texts are part of what they fix. The table-driven tests
 * build a new session for every row, so no row depends on another.
 */
#include "team/core/session.h"

#include <gtest/gtest.h>

#include <functional>

namespace kyn::team::core {
namespace {

// The one refusal begin gives for a session in any phase but ready, so running, paused, completed
// and quit rows share it.
constexpr const char* kNotReady = "team is not ready (paused/unfinished operation requires attention)";

// Starting point for most tests: a ready session with three roles, the cursor at 0 and one created
// event. It uses EXPECT because the ASSERT macros only work in functions that return void.
TeamSession fresh() {
  auto s = TeamSession::New("id-1", "ship it", Role::examples());
  EXPECT_TRUE(s.has_value());
  return *s;
}

// Reduces the event log to its type names, so that a test can compare order and count without
// spelling out each payload.
std::vector<std::string> types(const TeamSession& s) {
  std::vector<std::string> out;
  for (const auto& e : s.events) out.emplace_back(EventType(e));
  return out;
}

// Maps success to an empty string, which lets a table row use an empty want for "accepted" and
// check both outcomes with a single comparison.
std::string errorOf(const Status& st) {
  return st ? std::string() : st.error().Message();
}

TEST(TeamSession, NewFromDefaultRoles) {
  auto s = fresh();
  EXPECT_EQ(s.version, 1u);
  EXPECT_EQ(s.phase, Phase::ready);
  EXPECT_EQ(s.next, 0u);
  EXPECT_FALSE(s.agent_id);
  EXPECT_EQ(types(s), std::vector<std::string>{"created"});
  // Must stop the test on a mismatch, since the next lines index up to roles[2].
  ASSERT_EQ(s.roles.size(), 3u);
  EXPECT_EQ(s.roles[0], (Role{"planner", "planner"}));
  EXPECT_EQ(s.roles[1], (Role{"implementer", "senior-dev"}));
  EXPECT_EQ(s.roles[2], (Role{"tester", "tester"}));
}

TEST(TeamSession, NewRefusals) {
  struct Case {
    std::string id, task;
    std::vector<Role> roles;
    std::string want;  // empty: accepted
  };
  // The rows also fix the order of checks: a blank task wins over a list with too few roles, as
  // the last row shows. Blank means Unicode whitespace too, such as U+3000 or U+00A0. Names are
  // compared exactly for duplicates, so "planner " and "Planner" both count as different from
  // "planner".
  const std::vector<Case> cases = {
      {"i", "t", {{"planner", "planner"}}, "at least two roles required"},
      {"i", "t", {{"planner", "a"}, {"planner", "b"}}, "duplicate role"},
      {"i", "t", {{"planner", "a"}, {"planner ", "b"}}, ""},
      {"i", "t", {{"Planner", "a"}, {"planner", "b"}}, ""},
      {"i", "t", {{"a", "   "}, {"b", "b"}}, "empty role"},
      {"i", "t", {{"a", "a"}, {"\t\u3000", "b"}}, "empty role"},
      {"i", "t", {{"a", "a"}, {"b", "\xc2\xa0"}}, "empty role"},
      // A duplicate that follows an empty role is reported as the empty one.
      {"i", "t", {{"a", "a"}, {"a", " "}}, "empty role"},
      {"i", "   ", Role::examples(), "id/task required"},
      {"i", "\u2028\u00a0", Role::examples(), "id/task required"},
      {"", "t", Role::examples(), "id/task required"},
      {" ", "t", Role::examples(), ""},  // the id is not trimmed
      {"i", "", {{"only", "one"}}, "id/task required"},
  };
  for (const auto& c : cases) {
    auto s = TeamSession::New(c.id, c.task, c.roles);
    if (c.want.empty()) {
      EXPECT_TRUE(s.has_value()) << c.task << " " << (s ? "" : s.error().Message());
    } else {
      // ASSERT rather than EXPECT, because error() may only be read when no session was returned.
      ASSERT_FALSE(s.has_value()) << c.want;
      EXPECT_EQ(s.error().Message(), c.want);
    }
  }
}

TEST(TeamSession, ThreeRolesRunThrough) {
  auto s = fresh();
  EXPECT_EQ(s.input(), "ship it");
  const std::vector<std::string> coreRoles = {"planner", "senior-dev", "tester"};
  // Each pass needs this order: finish is refused without an agent, and begin is refused until
  // finish has put the session back to ready. Finish must also release the agent, or the bind of
  // the next pass would fail as already bound.
  for (size_t k = 0; k < 3; ++k) {
    auto role = s.begin();
    ASSERT_TRUE(role.has_value());
    EXPECT_EQ(role->core_role, coreRoles[k]);
    // The first role has no predecessor and sees the bare task. For k = 1 the input carries
    // "summary 0", the text that the previous pass gave to finish.
    if (k > 0) {
      EXPECT_EQ(s.input(), "ship it\n\nPrevious role handoff:\nsummary " + std::to_string(k - 1));
    }
    ASSERT_TRUE(s.bind("agent-" + std::to_string(k)));
    ASSERT_TRUE(s.finish("summary " + std::to_string(k)));
  }
  // The last role logs an output but no handoff, as nobody follows it, which gives 1 + 4 + 4 + 3 =
  // 12 events. The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(types(s), (std::vector<std::string>{"created", "started", "bound", "output", "handoff", "started", "bound",
                                                "output", "handoff", "started", "bound", "output"}));
  EXPECT_EQ(s.phase, Phase::completed);
  // One past the last role index; a completed session is valid only with the cursor there.
  EXPECT_EQ(s.next, 3u);
  EXPECT_FALSE(s.agent_id);
  EXPECT_TRUE(s.validate());
  // The started event names the role, not its core role.
  EXPECT_EQ(std::get<events::Started>(s.events[5]).role, "implementer");
  EXPECT_EQ(std::get<events::Output>(s.events[3]), (events::Output{"planner", "agent-0", "summary 0"}));
  EXPECT_EQ(std::get<Handoff>(s.events[8]), (Handoff{"implementer", "tester", "summary 1"}));
}

// Each row brings a session into a state and applies one operation.
TEST(TeamSession, TransitionTable) {
  using Op = std::function<Status(TeamSession&)>;
  // Begin returns the role on success, so it is adapted to the common Status type and its error
  // wrapped again by hand.
  const Op begin = [](TeamSession& s) -> Status {
    auto r = s.begin();
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const Op bind = [](TeamSession& s) { return s.bind("agent-x"); };
  const Op bindEmpty = [](TeamSession& s) { return s.bind(""); };
  const Op bindSpace = [](TeamSession& s) { return s.bind(" "); };
  const Op finish = [](TeamSession& s) { return s.finish("done"); };
  const Op pause = [](TeamSession& s) { return s.pause(); };
  const Op resume = [](TeamSession& s) { return s.resume(); };
  const Op quit = [](TeamSession& s) { return s.quit(); };

  auto ready = [] { return fresh(); };
  auto running = [] {
    auto s = fresh();
    (void)s.begin();
    return s;
  };
  auto bound = [] {
    auto s = fresh();
    (void)s.begin();
    (void)s.bind("agent-1");
    return s;
  };
  // Fail leaves the phase at running and the agent bound. That is why the table refuses begin and
  // pause from here but still accepts finish.
  auto failed = [] {
    auto s = fresh();
    (void)s.begin();
    (void)s.bind("agent-1");
    s.fail();
    return s;
  };
  auto paused = [] {
    auto s = fresh();
    (void)s.pause();
    return s;
  };
  // Three full rounds, one for each default role; with fewer the session would stop in ready.
  auto completed = [] {
    auto s = fresh();
    for (int k = 0; k < 3; ++k) {
      (void)s.begin();
      (void)s.bind("a" + std::to_string(k));
      (void)s.finish("s");
    }
    return s;
  };
  auto quitted = [] {
    auto s = fresh();
    (void)s.quit();
    return s;
  };
  auto exhausted = [] {  // ready, but the cursor ran out (never valid on disk)
    auto s = fresh();
    // Set by hand while the phase stays ready, so begin passes its phase check and reaches the one
    // for a missing role.
    s.next = 3;
    return s;
  };

  using Types = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<TeamSession()> make;
    Op op;
    std::string want;  // empty: accepted
    Phase after;
    Types appended;  // events the accepted operation adds
  };
  // Read each row as start state, operation, error, resulting phase and new events. Binding an
  // empty id to a bound session reports the invalid binding, so that check comes before the one
  // for an existing agent, while a single space is a legal id. Finish reports a wrong phase
  // separately from a missing agent. Pause works from ready only, and quit from everything but
  // completed and quit.
  const std::vector<Case> cases = {
      {"begin ready", ready, begin, "", Phase::running, {"started"}},
      {"begin running", running, begin, kNotReady, Phase::running, {}},
      {"begin paused", paused, begin, kNotReady, Phase::paused, {}},
      {"begin failed", failed, begin, kNotReady, Phase::running, {}},
      {"begin completed", completed, begin, kNotReady, Phase::completed, {}},
      {"begin quit", quitted, begin, kNotReady, Phase::quit, {}},
      {"begin exhausted", exhausted, begin, "no next role", Phase::ready, {}},
      {"bind running", running, bind, "", Phase::running, {"bound"}},
      {"bind single space", running, bindSpace, "", Phase::running, {"bound"}},
      {"bind empty", running, bindEmpty, "invalid agent binding", Phase::running, {}},
      {"bind ready", ready, bind, "invalid agent binding", Phase::ready, {}},
      {"bind twice", bound, bind, "agent already bound", Phase::running, {}},
      {"bind empty when bound", bound, bindEmpty, "invalid agent binding", Phase::running, {}},
      {"bind completed", completed, bind, "invalid agent binding", Phase::completed, {}},
      {"finish before bind", running, finish, "agent missing", Phase::running, {}},
      {"finish ready", ready, finish, "team is not running", Phase::ready, {}},
      {"finish quit", quitted, finish, "team is not running", Phase::quit, {}},
      {"finish bound", bound, finish, "", Phase::ready, {"output", "handoff"}},
      {"finish after fail", failed, finish, "", Phase::ready, {"output", "handoff"}},
      {"pause ready", ready, pause, "", Phase::paused, {"paused"}},
      {"pause paused", paused, pause, "pause only between steps", Phase::paused, {}},
      {"pause running", running, pause, "pause only between steps", Phase::running, {}},
      {"pause failed", failed, pause, "pause only between steps", Phase::running, {}},
      {"pause completed", completed, pause, "pause only between steps", Phase::completed, {}},
      {"resume paused", paused, resume, "", Phase::ready, {"resumed"}},
      {"resume ready", ready, resume, "team is not paused", Phase::ready, {}},
      {"resume quit", quitted, resume, "team is not paused", Phase::quit, {}},
      {"quit ready", ready, quit, "", Phase::quit, {"quit"}},
      {"quit paused", paused, quit, "", Phase::quit, {"quit"}},
      {"quit running", running, quit, "", Phase::quit, {"quit"}},
      {"quit failed", failed, quit, "", Phase::quit, {"quit"}},
      {"quit completed", completed, quit, "team already terminal", Phase::completed, {}},
      {"quit quit", quitted, quit, "team already terminal", Phase::quit, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TeamSession s = c.make();
    // Taken before the operation, to prove that a refusal leaves the session equal to what it was
    // and to know how many events were already there.
    const TeamSession before = s;
    Status st = c.op(s);
    EXPECT_EQ(errorOf(st), c.want);
    EXPECT_EQ(s.phase, c.after);
    if (!c.want.empty()) {
      EXPECT_EQ(s, before) << "a refusal must change nothing";
      continue;
    }
    Types all = types(s);
    // Guards the iterator arithmetic below, which would run past the end if the log had shrunk.
    ASSERT_GE(all.size(), before.events.size());
    // Compares only the new tail. For "finish bound" the log grows from 3 to 5 entries, and the
    // last two must be output and handoff.
    EXPECT_EQ(Types(all.begin() + before.events.size(), all.end()), c.appended);
  }
}

TEST(TeamSession, FailKeepsPhaseAndAgentAndQuitKeepsThem) {
  auto s = fresh();
  ASSERT_TRUE(s.begin());
  ASSERT_TRUE(s.bind("agent-7"));
  s.fail();
  EXPECT_EQ(s.phase, Phase::running);
  EXPECT_EQ(s.agent_id, "agent-7");
  EXPECT_EQ(types(s).back(), "failed");
  // fail is never refused, even in a terminal phase.
  auto c = fresh();
  ASSERT_TRUE(c.quit());
  c.fail();
  EXPECT_EQ(types(c).back(), "failed");
  EXPECT_EQ(c.phase, Phase::quit);

  ASSERT_TRUE(s.quit());
  EXPECT_EQ(s.phase, Phase::quit);
  // Still 0 although the role was begun and bound: the cursor moves on finish, not on begin.
  EXPECT_EQ(s.next, 0u);
  EXPECT_EQ(s.agent_id, "agent-7");
  EXPECT_EQ(types(s).back(), "quit");
  EXPECT_TRUE(s.validate());
}

// Events are pushed straight into the log, which shows that input looks there for the last handoff
// whatever the phase or cursor. A later output does not hide it, and a handoff with an empty
// summary still replaces the older one and keeps the heading.
TEST(TeamSession, InputUsesOnlyLatestHandoff) {
  TeamSession s = fresh();
  s.events.push_back(Handoff{"planner", "implementer", "first"});
  s.events.push_back(events::Output{"implementer", "a", "not a handoff"});
  EXPECT_EQ(s.input(), "ship it\n\nPrevious role handoff:\nfirst");
  s.events.push_back(Handoff{"implementer", "tester", ""});
  EXPECT_EQ(s.input(), "ship it\n\nPrevious role handoff:\n");
}

// Edits fields directly to reach states the operations refuse to produce. With three roles, ready,
// running and paused need a cursor of 0 to 2, completed needs exactly 3, and quit takes 0 to 3.
TEST(TeamSession, ValidateOrder) {
  struct Case {
    const char* name;
    std::function<void(TeamSession&)> edit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"completed short", [](TeamSession& s) { s.phase = Phase::completed, s.next = 2; }, "incomplete role sequence"},
      {"ready at end", [](TeamSession& s) { s.next = 3; }, "no pending role"},
      {"running at end", [](TeamSession& s) { s.phase = Phase::running, s.next = 3; }, "no pending role"},
      {"paused at end", [](TeamSession& s) { s.phase = Phase::paused, s.next = 3; }, "no pending role"},
      {"cursor past end", [](TeamSession& s) { s.next = 4; }, "invalid role cursor"},
      {"quit cursor past end", [](TeamSession& s) { s.phase = Phase::quit, s.next = 4; }, "invalid role cursor"},
      {"quit at zero", [](TeamSession& s) { s.phase = Phase::quit, s.next = 0; }, ""},
      {"quit at end", [](TeamSession& s) { s.phase = Phase::quit, s.next = 3; }, ""},
      {"completed at end", [](TeamSession& s) { s.phase = Phase::completed, s.next = 3; }, ""},
      {"version 2", [](TeamSession& s) { s.version = 2, s.id.clear(); }, "unsupported team store version"},
      {"version 0", [](TeamSession& s) { s.version = 0; }, "unsupported team store version"},
      {"no events", [](TeamSession& s) { s.events.clear(); }, ""},
      {"empty role before cursor",
       [](TeamSession& s) {
         // Two faults at once: the role name is reported rather than the cursor of 9, so roles are
         // checked first. The "version 2" row does the same for the version against a cleared id.
         s.roles[2].name = "";
         s.next = 9;
       },
       "empty role"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = fresh();
    c.edit(s);
    EXPECT_EQ(errorOf(s.validate()), c.want);
  }
}

}  // namespace
}  // namespace kyn::team::core
