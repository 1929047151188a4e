/*
 * Runs desktopAIController against a fake engine, recorded calls to kyn-core and a manual clock.
 * The fixture wires the controller's outgoing calls to one recorder and collects the states it
 * publishes. A test of a binding enables it, keeps the registration with remember(), then builds
 * commands that carry the registered ids and hands them to Execute or handleCommand. Execute
 * returns the response together with the binding it revoked, or null if control goes on, while
 * handleCommand also sends the answer to kyn-core. The first two tests need no fixture, since they
 * only read and write JSON records.
 */
#include "app/desktop/desktop_ai.h"

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "desktophost/fake_engine.h"

namespace kyn::app {
namespace {

namespace dh = desktophost;
using namespace std::chrono_literals;

// One outgoing call, with its params turned into JSON when it was made, so a test can look up
// members by name whatever type the request had.
struct Call {
  std::string method;
  Json params;
};

// A controller over a fake engine, a recording kyn-core and a manual clock.
class DesktopAITest : public ::testing::Test {
 protected:
  // The raw engine pointer is taken before ownership moves into the host, so that tests can still
  // script and inspect the engine. It stays valid as long as native does.
  DesktopAITest() {
    auto e = std::make_unique<dh::FakeEngine>();
    engine = e.get();
    engine->discovered = {dh::Window{{77, "WIN-A"}, "Notes", "notes"}, dh::Window{{78, "WIN-B"}, "Mail", "mail"}};
    native = std::make_unique<desktopController>(dh::NewWithEngine(std::move(e), clock));
    // The controller gets a plain pointer to native. Because ai is declared after native, it is
    // destroyed first and does not outlive what it points to.
    ai = std::make_unique<desktopAIController>(
        native.get(),
        desktopAIController::HostCalls{recorded<coreapi::DesktopHostRegisterRequest>("desktop/host/register"),
                                       recorded<coreapi::DesktopHostUnregisterRequest>("desktop/host/unregister"),
                                       recorded<coreapi::DesktopHostRespondRequest>("desktop/host/respond")},
        [this](const DesktopAIState& s) { emitted.push_back(s); }, clock);
  }

  // kyn-core's method `method`, recorded and answered as the test says.
  template <class Params>
  desktopAIController::HostCalls::Call<Params> recorded(std::string method) {
    return [this, method](const Context&, const Params& params) -> Result<Json> {
      // The call is recorded before failures is consulted, so a refused call still shows up in
      // callsTo. ARefusedRegistrationRevokesAndUnregisters depends on this lock and map being read
      // on the way out of the controller, after the test has filled the map.
      MutexLock lk(callsMu);
      calls.push_back({method, Json(params)});
      if (auto it = failures.find(method); it != failures.end()) return std::unexpected(Error(it->second));
      return Json::object();
    };
  }

  // Hands out copies in the order of the calls, so back() is the latest one and the caller needs
  // no lock to read it. Locks callsMu itself, so it must not be called with that lock held.
  std::vector<Call> callsTo(const std::string& method) {
    MutexLock lk(callsMu);
    std::vector<Call> out;
    for (const auto& c : calls)
      if (c.method == method) out.push_back(c);
    return out;
  }

  // Uses EXPECT, not ASSERT, because a gtest ASSERT returns without a value and cannot stand in a
  // function that returns a state. The desktop session id is fixed and the chat is empty, so
  // commands may name a chat of their own.
  DesktopAIState enableAutomatic(const std::string& mode = "automatic") {
    auto [state, st] = ai->enable(Context::Background(), "desk-1", "", mode);
    EXPECT_TRUE(st) << (st ? "" : st.error().Message());
    return state;
  }

  desktopAICommand command(const std::string& action, const std::string& requestID, const std::string& turn = "t1") {
    MutexLock lk(callsMu);
    // Takes the ids from the latest call if that was a registration, otherwise from what
    // remember() kept. At least one call must therefore have been made, and once an answer or an
    // unregistering has followed the registration, remember() must have run before it, or there
    // are no ids to read.
    const Json& reg = calls.back().method == "desktop/host/register" ? calls.back().params : registered;
    desktopAICommand c;
    c.Correlation = {
        reg["host_id"].get<std::string>(), requestID, "chat-1", turn, reg["desktop_session_id"].get<std::string>(),
        reg["epoch"].get<std::string>()};
    c.Action = action;
    // Five seconds ahead of the manual clock, half of the ten the controller accepts. A test that
    // advances the clock after building the command has to set the deadline again.
    c.DeadlineUnixMS = clock.Now().UnixMilli() + 5000;
    return c;
  }

  // Remembers the registration so that commands can name it.
  void remember() { registered = callsTo("desktop/host/register").back().params; }

  // Gives the first answer to the request, or a JSON null when there was none. Comparing a member
  // of that null then fails the expectation instead of crashing the test.
  Json respondedTo(const std::string& requestID) {
    for (const auto& c : callsTo("desktop/host/respond"))
      if (c.params["request_id"] == requestID) return c.params;
    return nullptr;
  }

  ManualClock clock;
  // Owned by the host inside native; do not delete it here.
  dh::FakeEngine* engine;
  std::unique_ptr<desktopController> native;
  std::unique_ptr<desktopAIController> ai;
  Mutex callsMu;
  std::vector<Call> calls KYN_GUARDED_BY(callsMu);
  // From method name to the error text it should fail with. A method that is absent succeeds with
  // an empty object.
  std::map<std::string, std::string> failures;
  bool statusEnabled = true;
  std::vector<DesktopAIState> emitted;
  // The params of the registration that commands refer to. They go stale when a test enables
  // again, so remember() has to follow each new enabling whose commands come after other calls.
  Json registered;
};

TEST(DesktopAIRecords, ACorrelationIsReadAndWrittenAsKyncoreHasIt) {
  const char* empty =
      R"({"host_id":"","request_id":"","chat_session_id":"","turn_id":"","desktop_session_id":"","epoch":""})";
  // The result is compared as text, so member order counts too: the first case puts epoch first in
  // its input and still expects it last. A missing member reads as empty and an unknown one is
  // dropped, but a member that is present must be a string.
  struct {
    const char* what;
    const char* in;
    const char* out;  // written back, or "refused"
  } cases[] = {
      {"every member",
       R"({"epoch":"6","turn_id":"4","host_id":"1","request_id":"2","chat_session_id":"3","desktop_session_id":"5",)"
       R"("other":1})",
       R"({"host_id":"1","request_id":"2","chat_session_id":"3","turn_id":"4","desktop_session_id":"5","epoch":"6"})"},
      {"nothing set", "{}", empty},
      {"a null member", R"({"host_id":null})", "refused"},
      {"a member of the wrong type", R"({"epoch":6})", "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got;
    try {
      // Reading and writing both happen inside the try, so a throw at either step counts as
      // refused.
      got = Json(Json::parse(c.in).get<desktopAICorrelation>()).dump();
    } catch (const std::exception&) {
      got = "refused";
    }
    EXPECT_EQ(got, c.out);
  }
}

TEST(DesktopAIRecords, ACommandIsReadAsKyncoreSendsIt) {
  // Flattens a command to one line to compare all fields at once. Empty strings leave their
  // separators standing: a command with nothing set gives an empty action, 0, an empty session id,
  // 0/ and 0, hence the double spaces in the expected text.
  auto described = [](const desktopAICommand& c) {
    return Json(c.Correlation).dump() + " " + c.Action + " " + std::to_string(c.DeadlineUnixMS) + " " +
           c.Args.NativeSessionID + " " + std::to_string(c.Args.Target.PID) + "/" + c.Args.Target.WindowID + " " +
           std::to_string(c.Args.Revision) + " " + c.Args.ElementID + " " + c.Args.Value;
  };
  const std::string correlation =
      R"({"host_id":"h","request_id":"r","chat_session_id":"c","turn_id":"t","desktop_session_id":"d","epoch":"e"})";
  const std::string empty =
      R"({"host_id":"","request_id":"","chat_session_id":"","turn_id":"","desktop_session_id":"","epoch":""})";
  // Absent and malformed are kept apart. Args or a target that is no object count as unset, yet a
  // target that is an object must carry both members, and a null is refused where a missing member
  // is not. A fractional deadline is cut, 12.9 to 12, while 1e30 is refused because it does not
  // fit.
  struct {
    const char* what;
    std::string in;
    std::string out;  // described, or "refused"
  } cases[] = {
      {"every member",
       R"({"host_id":"h","request_id":"r","chat_session_id":"c","turn_id":"t","desktop_session_id":"d","epoch":"e",)"
       R"("action":"press","deadline_unix_ms":12.9,"args":{"native_session_id":"n","target":{"pid":7,"window_id":"w"},)"
       R"("revision":3,"element_id":"el","value":"v"}})",
       correlation + " press 12 n 7/w 3 el v"},
      {"nothing set", "{}", empty + "  0  0/ 0  "},
      {"args that are no object", R"({"args":[1]})", empty + "  0  0/ 0  "},
      {"a target that is no object", R"({"args":{"target":"w"}})", empty + "  0  0/ 0  "},
      {"not an object", "[]", "refused"},
      {"a correlation member of the wrong type", R"({"turn_id":1})", "refused"},
      {"a null action", R"({"action":null})", "refused"},
      {"a null deadline", R"({"deadline_unix_ms":null})", "refused"},
      {"a deadline beyond its type", R"({"deadline_unix_ms":1e30})", "refused"},
      {"a target missing a member", R"({"args":{"target":{"pid":7}}})", "refused"},
      {"a negative revision", R"({"args":{"revision":-1}})", "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got;
    try {
      got = described(Json::parse(c.in).get<desktopAICommand>());
    } catch (const std::exception&) {
      got = "refused";
    }
    EXPECT_EQ(got, c.out);
  }
}

// Both automatic modes go out under the same mode name, so the added "capture" capability is what
// tells kyn-core that images are allowed. A manual binding offers five capabilities against seven
// and eight.
TEST_F(DesktopAITest, RegistrationSendsSortedParamsAndTheCapabilitiesOfItsMode) {
  struct Case {
    std::string mode;
    std::string sent;
    std::vector<std::string> caps;
  };
  const std::vector<Case> cases = {
      {"automatic", "automatic", {"snapshot", "status", "press", "set_value", "pause", "discover", "select"}},
      {"automatic_images",
       "automatic",
       {"snapshot", "status", "press", "set_value", "pause", "discover", "select", "capture"}},
  };
  for (const auto& c : cases) {
    DesktopAIState s = enableAutomatic(c.mode);
    EXPECT_TRUE(s.Enabled);
    EXPECT_TRUE(s.Ready);
    EXPECT_EQ(s.CaptureAllowed, c.mode == "automatic_images");
    Json p = callsTo("desktop/host/register").back().params;
    std::vector<std::string> keys;
    // Collected in iteration order, so the comparison below checks the order in which the members
    // are sent as well as their names.
    for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"capabilities", "chat_session_id", "desktop_session_id", "epoch",
                                              "host_id", "mode"}));
    EXPECT_EQ(p["mode"], c.sent);
    EXPECT_EQ(p["capabilities"].get<std::vector<std::string>>(), c.caps);
    EXPECT_EQ(p["epoch"].get<std::string>().size(), 32u);
    EXPECT_NE(p["epoch"], p["host_id"]);
    // The next round enables again, which would be refused as target_busy while this binding
    // stood.
    ASSERT_TRUE(ai->Disable().second);
  }

  auto session = native->open(dh::Target{77, "WIN-A"});
  ASSERT_TRUE(session);
  auto [manual, st] = ai->Enable(Context::Background(), session->ID, "chat-9");
  ASSERT_TRUE(st) << st.error().Message();
  Json p = callsTo("desktop/host/register").back().params;
  EXPECT_EQ(p["mode"], "manual");
  EXPECT_EQ(p["capabilities"].size(), 5u);
  EXPECT_EQ(p["chat_session_id"], "chat-9");
  // The test never calls resume itself, so the ready phase comes from the enabling.
  EXPECT_EQ(native->host().State(session->ID)->Phase, "ready");
}

TEST_F(DesktopAITest, EnablingTwiceIsRefusedAndKeepsTheFirstBinding) {
  DesktopAIState first = enableAutomatic();
  auto [second, st] = ai->EnableAutomatic(Context::Background());
  EXPECT_EQ(dh::CodeOf(st), "desktop_host.target_busy");
  // The refused call returns a state of its own that is not enabled, while State() goes on
  // describing the first binding. The matching epoch shows that the binding was not quietly
  // replaced.
  EXPECT_FALSE(second.Enabled);
  EXPECT_EQ(ai->State().Epoch, first.Epoch);
  EXPECT_TRUE(ai->State().Enabled);
}

TEST_F(DesktopAITest, ARefusedRegistrationRevokesAndUnregisters) {
  failures["desktop/host/register"] = "no such method";
  auto [state, st] = ai->EnableAutomatic(Context::Background());
  EXPECT_EQ(dh::CodeOf(st), "desktop_host.core_unavailable");
  // The code tells that kyn-core could not be used, and its own text has to survive in the
  // message.
  EXPECT_NE(st.error().Message().find("no such method"), std::string::npos);
  EXPECT_FALSE(ai->State().Enabled);
  // Unregister is sent although register failed, so kyn-core is not left with a binding this side
  // has given up.
  ASSERT_EQ(callsTo("desktop/host/unregister").size(), 1u);
}

TEST_F(DesktopAITest, AManualBindingNeedsThePickersCurrentSession) {
  auto [state, st] = ai->Enable(Context::Background(), "desktop-9", "chat-1");
  EXPECT_EQ(dh::CodeOf(st), "desktop_host.session_gone");
  // No session was opened, so the id cannot be current, and the refusal has to come before
  // kyn-core hears of the binding.
  EXPECT_TRUE(callsTo("desktop/host/register").empty());
}

TEST_F(DesktopAITest, AutomaticEnablingClosesThePickersSession) {
  auto session = native->open(dh::Target{77, "WIN-A"});
  ASSERT_TRUE(session);
  enableAutomatic();
  auto cur = native->current();
  // Two layers are checked: the call itself succeeds, and the optional inside it is empty.
  // desktopController keeps one current session, so one left over from the picker would make a
  // later open answer target_busy.
  ASSERT_TRUE(cur);
  EXPECT_FALSE(cur->has_value());
}

TEST_F(DesktopAITest, ACommandWithoutAValidDeadlineIsCancelledAndEndsControl) {
  enableAutomatic();
  remember();
  auto c = command("status", "r1");
  // Zero is far behind the clock. Unlike a bad request id, a bad deadline costs the binding, but
  // the request is still answered.
  c.DeadlineUnixMS = 0;
  ai->handleCommand(c);
  Json r = respondedTo("r1");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "desktop_host.cancelled");
  EXPECT_FALSE(ai->State().Enabled);
  ASSERT_EQ(callsTo("desktop/host/unregister").size(), 1u);
  // The lambda is run on the spot so that the lock covers just the copying of the names.
  auto order = [&] {
    MutexLock lk(callsMu);
    std::vector<std::string> m;
    for (const auto& call : calls) m.push_back(call.method);
    return m;
  }();
  EXPECT_EQ(order.back(), "desktop/host/unregister");  // after the answer
}

TEST_F(DesktopAITest, DeadlinesMustLieWithinTheNextTenSeconds) {
  enableAutomatic();
  remember();
  auto ok = command("status", "r1");
  // The manual clock does not move between building and running the command, so the limit can be
  // hit exactly: 10000 ms ahead is accepted, 10001 is not. The accepted command goes first because
  // the late one ends the binding.
  ok.DeadlineUnixMS = clock.Now().UnixMilli() + 10000;
  auto [resp, revoked] = ai->Execute(ok);
  EXPECT_TRUE(resp.OK) << resp.Error;
  EXPECT_EQ(revoked, nullptr);
  auto late = command("status", "r2");
  late.DeadlineUnixMS = clock.Now().UnixMilli() + 10001;
  auto [resp2, revoked2] = ai->Execute(late);
  EXPECT_EQ(resp2.Error, "desktop_host.cancelled");
  EXPECT_NE(revoked2, nullptr);
}

// The same command goes in twice while the binding stands. The second one must neither run again
// nor produce a second response, so one answer is recorded in total.
TEST_F(DesktopAITest, ARepeatedRequestIdIsNotAnsweredAgain) {
  enableAutomatic();
  remember();
  auto c = command("status", "same");
  ai->handleCommand(c);
  ai->handleCommand(c);
  EXPECT_EQ(callsTo("desktop/host/respond").size(), 1u);
  Json r = respondedTo("same");
  EXPECT_EQ(r["ok"], true);
  // Nothing has been selected yet, so a working binding reports enabled without a selected window.
  EXPECT_EQ(r["result"], (Json{{"enabled", true}, {"selected", false}}));
}

// These refusals return null for the revoked binding: a malformed or stale command is turned away,
// but the user's control stays on. Request ids may have up to 256 characters, and 257 is one too
// many.
TEST_F(DesktopAITest, RequestIdsAreCheckedWithoutEndingControl) {
  enableAutomatic();
  remember();
  auto [ok, r1] = ai->Execute(command("status", std::string(256, 'x')));
  EXPECT_TRUE(ok.OK);
  auto [bad, r2] = ai->Execute(command("status", std::string(257, 'x')));
  EXPECT_EQ(bad.Error, "desktop_host.invalid_request");
  EXPECT_EQ(r2, nullptr);
  auto [noTurn, r3] = ai->Execute(command("status", "r3", ""));
  EXPECT_EQ(noTurn.Error, "desktop_host.invalid_request");
  EXPECT_TRUE(ai->State().Enabled);
  auto other = command("status", "r4");
  // Everything but the epoch matches the live binding, so this stands for a command meant for
  // another registration. It is answered as paused and must not end the present one.
  other.Correlation.Epoch = "0123";
  auto [stale, r4] = ai->Execute(other);
  EXPECT_EQ(stale.Error, "desktop_host.paused");
  EXPECT_EQ(r4, nullptr);
  EXPECT_TRUE(ai->State().Enabled);
}

// Walks the whole path of an agent: discover lists the windows, select opens one of them, snapshot
// yields a revision, and press names that revision and an element.
TEST_F(DesktopAITest, DiscoverSelectAndPressRunOnTheSelectedWindow) {
  enableAutomatic();
  remember();
  auto [found, r1] = ai->Execute(command("discover", "d1"));
  ASSERT_TRUE(found.OK) << found.Error;
  EXPECT_EQ(found.Result["windows"].size(), 2u);
  auto sel = command("select", "s1");
  sel.Args.Target = {77, "WIN-A"};
  auto [picked, r2] = ai->Execute(sel);
  ASSERT_TRUE(picked.OK) << picked.Error;
  EXPECT_EQ(picked.Result["session"]["phase"], "ready");
  EXPECT_EQ(ai->State().TargetTitle, "Notes");
  std::string nativeID = picked.Result["session"]["id"];

  auto snap = command("snapshot", "n1");
  snap.Args.NativeSessionID = nativeID;
  auto [s, r3] = ai->Execute(snap);
  ASSERT_TRUE(s.OK) << s.Error;
  // Resuming by this id works because the select made the session the controller's current one;
  // requireCurrent would otherwise answer session_gone.
  ASSERT_TRUE(native->resume(nativeID));
  auto press = command("press", "p1");
  press.Args.NativeSessionID = nativeID;
  press.Args.Revision = s.Result["revision"];
  press.Args.ElementID = "e1";
  auto [p, r4] = ai->Execute(press);
  EXPECT_TRUE(p.OK) << p.Error;
  // Checked at the engine, not just in the response, to show that the press got through exactly
  // once.
  ASSERT_EQ(engine->performed.size(), 1u);
  EXPECT_EQ(engine->performed[0].ElementID, "e1");

  // Another chat may not drive the selected window.
  auto foreign = command("snapshot", "n2");
  // Host, epoch and session are all right and only the chat differs. Unlike a stale epoch, this
  // ends control.
  foreign.Correlation.ChatSessionID = "chat-2";
  foreign.Args.NativeSessionID = nativeID;
  auto [f, r5] = ai->Execute(foreign);
  EXPECT_EQ(f.Error, "desktop_host.session_gone");
  EXPECT_NE(r5, nullptr);
  EXPECT_FALSE(ai->State().Enabled);
  // Revocation paused and closed the selected session.
  EXPECT_EQ(dh::CodeOf(native->requireCurrent(nativeID)), "desktop_host.session_gone");
}

// Each case starts from a select that would succeed and changes one thing about it. The refusal
// also ends the binding, which is why the loop enables and discovers afresh every time.
TEST_F(DesktopAITest, ASelectNeedsAFreshDiscoveryOfTheSameTurn) {
  struct Case {
    const char* name;
    std::function<void(desktopAICommand&)> change;
  };
  const std::vector<Case> cases = {
      {"60 seconds later", [&](desktopAICommand&) { clock.Advance(60s); }},
      {"another turn", [](desktopAICommand& c) { c.Correlation.TurnID = "t2"; }},
      {"a window not discovered",
       [](desktopAICommand& c) {
         c.Args.Target = {99, "WIN-Z"};
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    enableAutomatic();
    remember();
    ASSERT_TRUE(ai->Execute(command("discover", "d" + std::to_string(n))).first.OK);
    auto sel = command("select", "s" + std::to_string(n++));
    sel.Args.Target = {77, "WIN-A"};
    c.change(sel);
    // Set again after the change: with the clock moved by 60 s, the deadline built 5 s ahead would
    // lie 55 s in the past, and the select would be refused as cancelled before the age of the
    // discovery mattered.
    sel.DeadlineUnixMS = clock.Now().UnixMilli() + 5000;
    auto [resp, revoked] = ai->Execute(sel);
    EXPECT_EQ(resp.Error, "desktop_host.stale_element") << c.name;
    EXPECT_NE(revoked, nullptr) << c.name;
    EXPECT_FALSE(ai->State().Enabled) << c.name;
  }
}

TEST_F(DesktopAITest, CapturesNeedImageConsent) {
  enableAutomatic("automatic");
  remember();
  ASSERT_TRUE(ai->Execute(command("discover", "d1")).first.OK);
  auto sel = command("select", "s1");
  sel.Args.Target = {77, "WIN-A"};
  auto picked = ai->Execute(sel).first;
  ASSERT_TRUE(picked.OK);
  auto cap = command("capture", "c1");
  // The session is the right one and current, so the missing consent is the one reason left to
  // refuse.
  cap.Args.NativeSessionID = picked.Result["session"]["id"];
  auto [resp, revoked] = ai->Execute(cap);
  EXPECT_EQ(resp.Error, "desktop_host.capture_permission_required");
  EXPECT_NE(revoked, nullptr);
}

TEST_F(DesktopAITest, AKyncoreThatForgotTheBindingEndsItWithoutError) {
  enableAutomatic();
  statusEnabled = false;
  Json asked;
  // The probe answers false without an error: kyn-core is reachable but does not know the binding.
  // That is a normal outcome, so the status is good although control ends and is unregistered.
  auto [state, st] = ai->Check(Context::Background(),
                               [&](const Context&, const coreapi::DesktopHostStatusRequest& params) -> Result<bool> {
                                 asked = params;
                                 return statusEnabled;
                               });
  EXPECT_EQ(asked["epoch"].get<std::string>().size(), 32u);
  // The question carries four members, enough to name the binding but not the six of a
  // registration.
  EXPECT_EQ(asked.size(), 4u);
  EXPECT_TRUE(st);
  EXPECT_FALSE(state.Enabled);
  EXPECT_EQ(callsTo("desktop/host/unregister").size(), 1u);
}

TEST_F(DesktopAITest, AvailabilityFailuresDisableAndTimeoutsChangeNothing) {
  enableAutomatic();
  size_t before = emitted.size();
  // A cancelled context plays the part of a timeout. It says nothing about the desktop, so the
  // binding stays and no state is published.
  Context expired = Context::Background().WithCancel();
  expired.Cancel();
  auto [same, st1] = ai->availabilityState(expired);
  EXPECT_TRUE(st1);
  EXPECT_TRUE(same.Enabled);
  EXPECT_EQ(emitted.size(), before);

  // Now the engine itself reports a failure, which does count: the binding ends, and the code
  // becomes the reason the page is shown.
  engine->availabilityError = dh::MakeCode(dh::code::kPermissionRequired);
  auto [off, st2] = ai->availabilityState(Context::Background());
  EXPECT_EQ(dh::CodeOf(st2), "desktop_host.permission_required");
  EXPECT_FALSE(off.Enabled);
  EXPECT_FALSE(off.Ready);
  EXPECT_EQ(off.Reason, "desktop_host.permission_required");
  EXPECT_EQ(emitted.back(), off);
  size_t after = emitted.size();
  engine->availabilityError.reset();
  ASSERT_TRUE(ai->availabilityState(Context::Background()).second);
  ASSERT_TRUE(ai->availabilityState(Context::Background()).second);
  EXPECT_EQ(emitted.size(), after + 1);  // only the change to ready is published
}

// The user turns accessibility on after the page read it as off, then turns control on: the
// enabling tested availability, so control that a failed step ends reads off, ready to be
// turned on again, not unavailable.
TEST_F(DesktopAITest, ControlEndedByAFailedStepIsReadyAfterAnEnablingThatFoundTheDesktopAvailable) {
  engine->availabilityError = dh::MakeCode(dh::code::kPermissionRequired);
  // Puts the controller into the unavailable state first, so that Ready being true at the end can
  // only stem from the enabling.
  ASSERT_FALSE(ai->availabilityState(Context::Background()).first.Ready);
  engine->availabilityError.reset();
  enableAutomatic();
  remember();
  // No discover came before this select, so it fails as stale_element and ends control.
  auto sel = command("select", "s1");
  sel.Args.Target = {77, "WIN-A"};
  auto [resp, revoked] = ai->Execute(sel);
  ASSERT_EQ(resp.Error, "desktop_host.stale_element");
  DesktopAIState off = ai->State();
  EXPECT_FALSE(off.Enabled);
  EXPECT_TRUE(off.Ready);
  EXPECT_EQ(off.Reason, "");
  EXPECT_EQ(emitted.back(), off);
}

TEST_F(DesktopAITest, PublishedGenerationsOnlyIncrease) {
  enableAutomatic();
  remember();
  ai->handleCommand(command("discover", "d1"));
  ai->Disable();
  enableAutomatic("automatic_images");
  ai->Disable();
  // Disabling with nothing bound must not publish an old or equal generation either.
  ai->Disable();
  ASSERT_GE(emitted.size(), 4u);
  // Strictly greater, so whoever receives two states can tell which is newer. The four expected at
  // least are two enablings and two disablings.
  for (size_t i = 1; i < emitted.size(); ++i) EXPECT_GT(emitted[i].Generation, emitted[i - 1].Generation);
}

TEST_F(DesktopAITest, ACancelEventRevokesTheMatchingBinding) {
  enableAutomatic();
  remember();
  // Request "x" was never run, so a cancel does not need a command in progress. What matters is
  // whose binding it names: a wrong host id revokes nothing and returns null.
  auto c = command("status", "x").Correlation;
  c.HostID = "other";
  EXPECT_EQ(ai->Cancel(c), nullptr);
  EXPECT_TRUE(ai->State().Enabled);
  c = command("status", "x").Correlation;
  EXPECT_NE(ai->Cancel(c), nullptr);
  EXPECT_FALSE(ai->State().Enabled);
}

TEST_F(DesktopAITest, ThePickerIsKeptOutWhileABindingExists) {
  // The returned function gives the picker's turn back. It is called before the enabling, which
  // would otherwise meet a picker operation still under way.
  auto release = ai->BeginManual();
  ASSERT_TRUE(release);
  (*release)();
  enableAutomatic();
  auto busy = ai->BeginManual();
  ASSERT_FALSE(busy);
  EXPECT_EQ(dh::CodeOf(busy.error()), "desktop_host.target_busy");
}

}  // namespace
}  // namespace kyn::app
