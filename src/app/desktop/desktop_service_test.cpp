/*
 * Drives the desktop service end to end with a fake engine below it and a fake gateway in place of
 * kyn-core. The fixture wires the service into a real bridge, and each test then sets a fault or a
 * state on the fakes, calls the service and checks the returned state, the calls recorded by the
 * gateway or the events sent to the page. Enabling control registers a host with kyn-core, and
 * later commands, cancels and the end of the event stream come back asynchronously, so the tests
 * of those wait for recorded calls.
 */
#include "app/desktop/desktop_service.h"

#include <gtest/gtest.h>

#include "app/bridge_service_test_support.h"
#include "base/mutex.h"
#include "base/wait_until.h"
#include "desktophost/fake_engine.h"

namespace kyn::app {
namespace {

namespace dh = desktophost;
using namespace std::chrono_literals;
using testing::BridgeTest;

// The service over a fake engine, inside a bridge whose kyn-core is the fake gateway.
class DesktopServiceTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    startSucceeds();
    make();
    bridge->events().app.store(&desktop);
    auto e = std::make_unique<dh::FakeEngine>();
    // Ownership of the engine moves into the controller below, so the raw pointer is taken first;
    // tests use it to change the engine's behaviour after construction.
    engine = e.get();
    engine->discovered = {dh::Window{{77, "WIN-A"}, "Notes", "notes"}};
    svc = std::make_unique<DesktopService>(
        bridge->context(),
        DesktopServiceDeps{.core = bridge->core(), .events = bridge->events(), .sessions = bridge->sessions()},
        std::make_unique<desktopController>(dh::NewWithEngine(std::move(e), clock)));
    answerCore();
  }
  void TearDown() override {
    // The bridge closes while the service still exists. The service holds references into the
    // bridge, so it is destroyed next, before the base fixture tears down; engine dangles from
    // then on.
    if (bridge) bridge->Close();
    svc.reset();
    BridgeTest::TearDown();
  }

  // kyn-core's desktop methods, by the gateway operation that sends each.
  static constexpr std::pair<const char*, const char*> kHostOps[] = {
      {"CoreDesktopHostRegisterRPC", "desktop/host/register"},
      {"CoreDesktopHostUnregisterRPC", "desktop/host/unregister"},
      {"CoreDesktopHostRespondRPC", "desktop/host/respond"},
      {"CoreDesktopHostStatusRPC", "desktop/host/status"}};
  // kyn-core's desktop methods: a status answer and methods that fail.
  void answerCore() {
    // One handler is installed per operation, with the method name copied into it. The fault
    // settings are read on every call, so a test can change them after SetUp.
    for (const auto& [op, m] : kHostOps)
      gateway->Handle<Json>(op, [this, method = std::string(m)](const Json&) -> Result<Json> {
        MutexLock lk(mu);
        // Checked before the status branch, so a status request can be made to fail as well.
        if (failing.count(method)) return Fail("kyn-core refused " + method);
        if (method == "desktop/host/status") return Json{{"enabled", coreKnowsBinding}};
        return Json::object();
      });
  }
  // Returns the params of each recorded call to one method, so tests can count calls and read what
  // was sent. A method missing from the table gives an empty list.
  std::vector<Json> rawCalls(const std::string& method) {
    std::vector<Json> out;
    for (const auto& [op, m] : kHostOps)
      if (m == method)
        for (const auto& c : gateway->CallsOf(op)) out.push_back(c.Args["params"]);
    return out;
  }

 public:
  dh::FakeEngine* engine = nullptr;
  std::unique_ptr<DesktopService> svc;
  std::set<std::string> failing;
  // Sent back as "enabled" in the status answer; false plays a kyn-core that no longer has the
  // binding.
  bool coreKnowsBinding = true;
};

// One failure comes from the engine before control can start, the other from kyn-core refusing the
// registration. Both must come back as a reason code in a disabled state.
TEST_F(DesktopServiceTest, TheSwitchReportsEveryFailureInsideTheStateAndNeverAsAnError) {
  struct Case {
    std::string name;
    std::function<void(DesktopServiceTest&)> arrange;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"no accessibility permission",
       [](DesktopServiceTest& t) { t.engine->availabilityError = dh::MakeCode(dh::code::kPermissionRequired); },
       "desktop_host.permission_required"},
      {"kyn-core refuses the registration", [](DesktopServiceTest& t) { t.failing.insert("desktop/host/register"); },
       "desktop_host.core_unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one service, so the previous case's fault is cleared before the next is
    // arranged.
    engine->availabilityError.reset();
    failing.clear();
    c.arrange(*this);
    uint64_t before = svc->ai().State().Generation;
    DesktopAIState s = svc->DesktopControlEnable();
    EXPECT_FALSE(s.Enabled);
    EXPECT_FALSE(s.Ready);
    EXPECT_EQ(s.Reason, c.reason);
    // The failure state reports; it does not move the state on by itself.
    EXPECT_EQ(s.Generation, svc->ai().State().Generation);
    // An attempt may or may not advance the generation before it fails, so only going backwards is
    // ruled out.
    EXPECT_GE(s.Generation, before);
  }
}

// The second call must return the same state, generation included, and the single register call
// shows that the existing binding was kept.
TEST_F(DesktopServiceTest, EnablingTwiceAnswersTheEnabledStateUnchanged) {
  DesktopAIState first = svc->DesktopControlEnable();
  ASSERT_TRUE(first.Enabled);
  DesktopAIState again = svc->DesktopControlEnable();
  EXPECT_EQ(again, first);
  EXPECT_EQ(rawCalls("desktop/host/register").size(), 1u);
}

// Opening a window is refused with a translated message, while asking for the current session
// succeeds with JSON null, which is an answer and not an error.
TEST_F(DesktopServiceTest, ThePickerIsRefusedWhileControlIsOnButTheCurrentSessionStillAnswers) {
  ASSERT_TRUE(svc->DesktopControlEnable().Enabled);
  auto opened = svc->DesktopOpen(dh::Target{77, "WIN-A"});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(), "此窗口已有控制会话");
  auto cur = svc->DesktopCurrent();
  ASSERT_TRUE(cur) << cur.error().Message();
  EXPECT_TRUE(cur->is_null());
}

// The unknown id is reported as an error, yet the stop still takes effect: control is off and the
// host is unregistered once.
TEST_F(DesktopServiceTest, StoppingAStaleSessionStillTurnsControlOff) {
  ASSERT_TRUE(svc->DesktopControlEnable().Enabled);
  auto st = svc->DesktopStop("no-such-session");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "此后台控制会话已不存在");
  EXPECT_FALSE(svc->ai().State().Enabled);
  EXPECT_EQ(rawCalls("desktop/host/unregister").size(), 1u);
}

TEST_F(DesktopServiceTest, PickerErrorsBecomeMessagesAndUntranslatedCodesStayCodes) {
  struct Case {
    std::optional<Error> err;
    std::string message;
  };
  // The four cases are a code with a translation, a code without one, a plain error that gets the
  // general message, and a deadline that reads as a cancellation.
  const std::vector<Case> cases{
      {dh::MakeCode("desktop_host.target_gone"), "所选应用或窗口已不可用，请重新选择"},
      {dh::MakeCode("desktop_host.target_unavailable"), "desktop_host.target_unavailable"},
      {Error("engine exploded"), "应用的辅助功能接口无法完成请求"},
      {DeadlineExceeded, "后台应用控制已取消"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    engine->validateError = c.err;
    auto opened = svc->DesktopOpen(dh::Target{77, "WIN-A"});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().Message(), c.message);
    // Holds for the untranslated code too: its text survives as the message, but the error is no
    // longer recognised as carrying a code.
    EXPECT_TRUE(dh::CodeOf(opened.error()).empty()) << "the code stays out of the message";
  }
  engine->validateError.reset();
  EXPECT_TRUE(svc->DesktopOpen(dh::Target{77, "WIN-A"})) << "the gate is released after a failure";
}

// The status call asks kyn-core about the binding. The answer "enabled": false ends it locally and
// still sends an unregister.
TEST_F(DesktopServiceTest, StatusEndsABindingKynCoreForgotWithoutAnError) {
  ASSERT_TRUE(svc->DesktopControlEnable().Enabled);
  coreKnowsBinding = false;
  DesktopAIState s = svc->DesktopControlStatus();
  EXPECT_FALSE(s.Enabled);
  EXPECT_EQ(rawCalls("desktop/host/unregister").size(), 1u);
}

// Permission is lost after control was enabled, so the status call itself must turn control off
// and give the engine's code as the reason.
TEST_F(DesktopServiceTest, StatusDisablesControlWhenTheHostBecomesUnavailable) {
  ASSERT_TRUE(svc->DesktopControlEnable().Enabled);
  engine->availabilityError = dh::MakeCode(dh::code::kPermissionRequired);
  DesktopAIState s = svc->DesktopControlStatus();
  EXPECT_FALSE(s.Enabled);
  EXPECT_FALSE(s.Ready);
  EXPECT_EQ(s.Reason, "desktop_host.permission_required");
}

TEST_F(DesktopServiceTest, EveryStateReachesThePageTwiceInOrderWithEqualPayloads) {
  ASSERT_TRUE(svc->DesktopControlEnable().Enabled);
  svc->DesktopControlDisable();
  auto ai = desktop.EventsNamed(kEventDesktopAI);
  auto control = desktop.EventsNamed(kEventDesktopControl);
  // Each state goes out under two event names; equal counts make the comparison by index below
  // valid.
  ASSERT_EQ(ai.size(), control.size());
  ASSERT_GE(ai.size(), 2u);
  for (size_t i = 0; i < ai.size(); ++i) EXPECT_EQ(ai[i].data, control[i].data);
  EXPECT_TRUE(ai.front().data["enabled"].get<bool>());
  EXPECT_FALSE(ai.back().data["enabled"].get<bool>());
  // Strictly rising generations let the page tell a newer state from an older one.
  for (size_t i = 1; i < ai.size(); ++i) EXPECT_LT(ai[i - 1].data["generation"], ai[i].data["generation"]);
}

TEST_F(DesktopServiceTest, KynCoreCommandsAreAnsweredAndACancelOrTheEndOfTheStreamEndsControl) {
  ASSERT_TRUE(svc->DesktopControlEnable().Enabled);
  auto subs = gateway->CallsOf("CoreSubscribeEventsRPC");
  ASSERT_FALSE(subs.empty());
  EXPECT_EQ(subs.back().Args["queueSize"], 128);
  Json reg = rawCalls("desktop/host/register").at(0);
  // Host, session and epoch are taken from the registration just sent, so the events below address
  // the live binding.
  Json corr{{"host_id", reg["host_id"]},
            {"request_id", "r1"},
            {"chat_session_id", "chat"},
            {"turn_id", "t1"},
            {"desktop_session_id", reg["desktop_session_id"]},
            {"epoch", reg["epoch"]}};

  adapter::Event cmd;
  cmd.EventType = "desktop.host.command";
  cmd.Payload = corr;
  cmd.Payload["action"] = "discover";
  // The deadline is measured on the fixture's clock, five seconds ahead, so the command has not
  // expired when it is handled.
  cmd.Payload["deadline_unix_ms"] = clock.Now().UnixMilli() + 5000;
  ASSERT_TRUE(gateway->Publish(cmd));
  // The event is handled away from the test's own call, so the answer has to be waited for.
  ASSERT_TRUE(WaitUntil([&] { return !rawCalls("desktop/host/respond").empty(); }));
  Json resp = rawCalls("desktop/host/respond").at(0);
  EXPECT_TRUE(resp["ok"].get<bool>()) << resp.dump();
  EXPECT_EQ(resp["result"]["windows"][0]["title"], "Notes");
  // Answering a command leaves control on; only the cancel below ends it.
  EXPECT_TRUE(svc->ai().State().Enabled);

  adapter::Event cancel;
  cancel.EventType = "desktop.host.cancel";
  cancel.Payload = corr;
  ASSERT_TRUE(gateway->Publish(cancel));
  ASSERT_TRUE(WaitUntil([&] { return rawCalls("desktop/host/unregister").size() == 1; }));
  EXPECT_FALSE(svc->ai().State().Enabled);

  // Enabled again; the stream ends with the application's stop: control goes off.
  ASSERT_TRUE(svc->DesktopControlEnable().Enabled);
  // Cancelling the stop channel ends the event stream without any event from kyn-core.
  bridge->context().stopCh.Cancel();
  // Revoked first, unregistered after: the end is the second unregister.
  ASSERT_TRUE(WaitUntil([&] { return rawCalls("desktop/host/unregister").size() == 2u; }));
  EXPECT_FALSE(svc->ai().State().Enabled);
}

// A failed subscription is logged once and does not undo the enabling.
TEST_F(DesktopServiceTest, WithoutEventsControlCanStillBeEnabled) {
  gateway->FailWith("CoreSubscribeEventsRPC", Error("events off"));
  EXPECT_TRUE(svc->DesktopControlEnable().Enabled);
  EXPECT_EQ(logs->Records("bridge.desktop.events.unavailable").size(), 1u);
}

}  // namespace
}  // namespace kyn::app
