/*
 * Plays the desktop host against the demo's agent: each test registers, reads the command the
 * agent sent, answers it by hand and checks which command follows. DesktopDemo keeps every message
 * the runtime emits, and the newest desktop command in that list is the one to answer. The order
 * matters, because the agent sends its next step only in response to an answer carrying the
 * current request id. The tests cover the straight path to the button press, refused steps,
 * incomplete reads and discoveries, and the life of a registration.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/fakecore/fake_demo.h"

namespace kyn::fakecore {
namespace {

// The callback below holds this, so an instance must not be copied or moved.
struct DesktopDemo {
  // Declared before demo so that it exists before the callback can append to it and is destroyed
  // after it.
  std::vector<Json> sent;
  DemoRuntime demo{[this](const Json& m) { sent.push_back(m); },
                   DemoOptions{"/demo/ws", 1, [] { return std::string("2026-12-13T09:00:00Z"); }}};
  // A method nobody claims comes back as null, so a check such as contains("result") fails plainly
  // instead of reading an empty optional.
  Json call(const std::string& method, Json params) { return demo.Handle(method, params).value_or(Json()); }
  // The last desktop command the demo's agent sent.
  Json lastCommand() {
    // Searches from the newest message back, since other events may have been sent after the
    // command.
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
      if ((*it)["params"]["event_type"] == "desktop.host.command") return (*it)["params"]["payload"];
    return nullptr;
  }
  // Copies the identifying fields from the command, because the agent refuses an answer with
  // another host or epoch and takes no step on one with another request id. With ok false the
  // result is ignored and an error is sent in its place.
  Json answer(const Json& cmd, Json result, bool ok = true) {
    Json r{{"host_id", cmd["host_id"]},
           {"request_id", cmd["request_id"]},
           {"chat_session_id", cmd["chat_session_id"]},
           {"turn_id", cmd["turn_id"]},
           {"desktop_session_id", cmd["desktop_session_id"]},
           {"epoch", cmd["epoch"]},
           {"ok", ok}};
    if (ok)
      r["result"] = std::move(result);
    else
      r["error"] = {{"code", "input_changed"}, {"message", "the pointer moved"}};
    return call("desktop/host/respond", r);
  }
  // Answers the agent's `action` with `result` for as long as it asks again (at most 100
  // times); returns how many times it asked.
  int answerWhileAsked(const std::string& action, const Json& result) {
    int asked = 0;
    // Stops when an answer adds no message to sent. The last, unanswered-to command is counted
    // too, so one first request and 20 repeats give 21. The cap of 100 keeps an agent that never
    // stops from hanging the test.
    for (size_t before = 0; before != sent.size() && asked < 100; ++asked) {
      before = sent.size();
      EXPECT_EQ(lastCommand()["action"], action);
      answer(lastCommand(), result);
    }
    return asked;
  }
};

// The blank chat_session_id is accepted because registration does not require it; in automatic
// mode the agent uses a chat id of its own. That mode also makes the agent send discover during
// the register call.
const Json kRegister{{"capabilities", {"snapshot", "status", "press", "set_value", "pause", "discover", "select"}},
                     {"chat_session_id", ""},
                     {"desktop_session_id", "d1"},
                     {"epoch", "e1"},
                     {"host_id", "h1"},
                     {"mode", "automatic"}};

TEST(FakeDemoDesktop, TheAgentDiscoversSelectsReadsAndPresses) {
  DesktopDemo d;
  ASSERT_TRUE(d.call("desktop/host/register", kRegister).contains("result"));
  Json discover = d.lastCommand();
  ASSERT_FALSE(discover.is_null());
  EXPECT_EQ(discover["action"], "discover");
  EXPECT_FALSE(discover["chat_session_id"].get<std::string>().empty());
  EXPECT_GT(discover["deadline_unix_ms"].get<int64_t>(), 0);

  Json target{{"pid", 42}, {"window_id", "W"}};
  d.answer(discover, Json{{"windows", {{{"target", target}, {"title", "Fixture"}, {"bundle_id", "f"}}}},
                          {"skipped", Json::array()},
                          {"truncated", false}});
  Json select = d.lastCommand();
  EXPECT_EQ(select["action"], "select");
  EXPECT_EQ(select["args"]["target"], target);

  d.answer(select, Json{{"session", {{"id", "desktop-1"}, {"target", target}, {"phase", "ready"}}}});
  Json snapshot = d.lastCommand();
  EXPECT_EQ(snapshot["action"], "snapshot");
  EXPECT_EQ(snapshot["args"]["native_session_id"], "desktop-1");

  // The button is second in the list, so the press shows that the agent picks by title and not by
  // position.
  d.answer(snapshot, Json{{"revision", 3},
                          {"elements", {{{"id", "E1"}, {"title", "Ready"}}, {{"id", "E2"}, {"title", "Press me"}}}}});
  Json press = d.lastCommand();
  EXPECT_EQ(press["action"], "press");
  EXPECT_EQ(press["args"]["element_id"], "E2");
  EXPECT_EQ(press["args"]["revision"], 3);
}

TEST(FakeDemoDesktop, ARefusedStepIsTriedAgainAndARefusedPressReadsTheWindowFirst) {
  DesktopDemo d;
  ASSERT_TRUE(d.call("desktop/host/register", kRegister).contains("result"));
  Json discover = d.lastCommand();
  d.answer(discover, nullptr, false);
  Json again = d.lastCommand();
  EXPECT_EQ(again["action"], "discover");
  // A retry is a new request: an answer with the old id would no longer move the agent on.
  EXPECT_NE(again["request_id"], discover["request_id"]);

  Json target{{"pid", 42}, {"window_id", "W"}};
  d.answer(again, Json{{"windows", {{{"target", target}, {"title", "Fixture"}}}}});
  d.answer(d.lastCommand(), Json{{"session", {{"id", "desktop-1"}}}});
  Json elements{{"revision", 3}, {"elements", {{{"id", "E2"}, {"title", "Press me"}}}}};
  d.answer(d.lastCommand(), elements);
  Json press = d.lastCommand();
  ASSERT_EQ(press["action"], "press");
  d.answer(press, nullptr, false);
  Json reread = d.lastCommand();
  EXPECT_EQ(reread["action"], "snapshot");
  // A new revision shows that the second press uses the fresh read and not the remembered 3.
  elements["revision"] = 4;
  d.answer(reread, elements);
  Json pressAgain = d.lastCommand();
  EXPECT_EQ(pressAgain["action"], "press");
  EXPECT_EQ(pressAgain["args"]["revision"], 4);

  // Not for ever: after a handful of refusals the agent gives up.
  for (int i = 0; i < 10; ++i) d.answer(d.lastCommand(), nullptr, false);
  // Refusals add up over the whole registration, up to 5 retries. The discover and the press above
  // used two, so the first three in the loop still bring a new command and the others bring none;
  // by now the agent is silent.
  size_t commands = d.sent.size();
  d.answer(d.lastCommand(), nullptr, false);
  EXPECT_EQ(d.sent.size(), commands);
}

TEST(FakeDemoDesktop, AReadWithoutTheButtonIsReadAgainABoundedNumberOfTimes) {
  DesktopDemo d;
  ASSERT_TRUE(d.call("desktop/host/register", kRegister).contains("result"));
  Json target{{"pid", 42}, {"window_id", "W"}};
  d.answer(d.lastCommand(), Json{{"windows", {{{"target", target}, {"title", "Fixture"}}}}});
  d.answer(d.lastCommand(), Json{{"session", {{"id", "desktop-1"}}}});
  Json partial{{"revision", 3}, {"elements", {{{"id", "E1"}, {"title", "Ready"}}}}};
  Json snapshot = d.lastCommand();
  d.answer(snapshot, partial);
  Json reread = d.lastCommand();
  EXPECT_EQ(reread["action"], "snapshot");
  EXPECT_NE(reread["request_id"], snapshot["request_id"]);
  d.answer(reread, Json{{"revision", 4}, {"elements", {{{"id", "E2"}, {"title", "Press me"}}}}});
  EXPECT_EQ(d.lastCommand()["action"], "press");

  // A window that never shows the button is not read for ever.
  ASSERT_TRUE(d.call("desktop/host/register", kRegister).contains("result"));
  d.answer(d.lastCommand(), Json{{"windows", {{{"target", target}, {"title", "Fixture"}}}}});
  d.answer(d.lastCommand(), Json{{"session", {{"id", "desktop-2"}}}});
  // Registering again reset the reread counter, so the earlier partial read does not count here:
  // one read and 20 rereads make 21.
  int reads = d.answerWhileAsked("snapshot", partial);
  EXPECT_GT(reads, 2);
  EXPECT_LT(reads, 100);
}

// A busy accessibility bus can leave the wanted window out of a discovery or give it without
// its title; the agent looks again instead of waiting for ever, a bounded number of times.
TEST(FakeDemoDesktop, ADiscoveryWithoutTheWantedWindowIsRunAgainABoundedNumberOfTimes) {
  ::setenv("KYN_FAKE_DESKTOP_TARGET", "Fixture", 1);
  // Clears the variable even when an ASSERT leaves the test early; otherwise later tests in this
  // process would also look for that title.
  struct Unset {
    ~Unset() { ::unsetenv("KYN_FAKE_DESKTOP_TARGET"); }
  } unset;
  DesktopDemo d;
  ASSERT_TRUE(d.call("desktop/host/register", kRegister).contains("result"));
  Json target{{"pid", 42}, {"window_id", "W"}};
  // The right target with a blank title still does not match, because the wanted window is
  // compared by title alone.
  Json untitled{{"windows", {{{"target", target}, {"title", ""}}}}, {"skipped", Json::array()}};
  Json discover = d.lastCommand();
  d.answer(discover, untitled);
  Json again = d.lastCommand();
  EXPECT_EQ(again["action"], "discover");
  EXPECT_NE(again["request_id"], discover["request_id"]);
  d.answer(again, Json{{"windows", Json::array()}, {"truncated", true}});
  Json third = d.lastCommand();
  EXPECT_EQ(third["action"], "discover");
  d.answer(third, Json{{"windows", {{{"target", target}, {"title", "Fixture"}}}}});
  EXPECT_EQ(d.lastCommand()["action"], "select");
  EXPECT_EQ(d.lastCommand()["args"]["target"], target);

  ASSERT_TRUE(d.call("desktop/host/register", kRegister).contains("result"));
  // The two repeats above were forgotten on registration, so the full allowance applies again.
  int looks = d.answerWhileAsked("discover", untitled);
  EXPECT_GT(looks, 2);
  EXPECT_LT(looks, 100);
}

TEST(FakeDemoDesktop, StatusFollowsRegistrationAndBadRegistrationsFail) {
  DesktopDemo d;
  Json probe{{"host_id", "h1"}, {"epoch", "e1"}};
  EXPECT_EQ(d.call("desktop/host/status", probe)["result"]["enabled"], false);
  ASSERT_TRUE(d.call("desktop/host/register", kRegister).contains("result"));
  EXPECT_EQ(d.call("desktop/host/status", probe)["result"]["enabled"], true);
  // A matching host_id is not enough: an epoch from another registration counts as not registered.
  EXPECT_EQ(d.call("desktop/host/status", Json{{"host_id", "h1"}, {"epoch", "old"}})["result"]["enabled"], false);
  d.call("desktop/host/unregister", probe);
  EXPECT_EQ(d.call("desktop/host/status", probe)["result"]["enabled"], false);
  Json bad = kRegister;
  bad.erase("host_id");
  EXPECT_TRUE(d.call("desktop/host/register", bad).contains("error"));
}

}  // namespace
}  // namespace kyn::fakecore
