#include "desktophost/host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

#include "base/base64.h"
#include "desktophost/fake_engine.h"
#include "desktophost/png.h"

namespace kyn::desktophost {
namespace {

using namespace std::chrono_literals;

class HostTest : public ::testing::Test {
 protected:
  HostTest() {
    auto e = std::make_unique<FakeEngine>();
    engine = e.get();
    host = NewWithEngine(std::move(e), clock);
  }
  Context ctx = Context::Background();
  ManualClock clock;
  FakeEngine* engine;
  std::unique_ptr<Host> host;

  // Open, snapshot and resume: a session ready for commands, and its revision.
  std::pair<std::string, uint64_t> ready(int64_t pid = 10) {
    auto s = host->Open(ctx, Target{pid, "W-" + std::to_string(pid)});
    EXPECT_TRUE(s);
    auto snap = host->Snapshot(ctx, s->ID);
    EXPECT_TRUE(snap);
    auto r = host->Resume(ctx, s->ID);
    EXPECT_TRUE(r.Status);
    return {s->ID, snap->Revision};
  }
};

TEST_F(HostTest, NewSessionIsPausedAndResumesOnlyAfterASnapshot) {
  auto s = host->Open(ctx, Target{10, "W"});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ID, "desktop-1");
  EXPECT_EQ(s->Phase, "paused");
  EXPECT_EQ(s->Reason, "desktop_host.paused");
  auto r = host->Resume(ctx, s->ID);
  EXPECT_EQ(CodeOf(r.Status), "desktop_host.snapshot_required");
  EXPECT_EQ(r.Session.Phase, "paused");

  auto snap = host->Snapshot(ctx, s->ID);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->Revision, 1u);
  r = host->Resume(ctx, s->ID);
  ASSERT_TRUE(r.Status);
  EXPECT_EQ(r.Session.Phase, "ready");
  EXPECT_EQ(r.Session.Reason, "");
}

TEST_F(HostTest, SessionIdsCountUpAndAreNeverReused) {
  auto a = host->Open(ctx, Target{10, "A"});
  ASSERT_TRUE(a);
  ASSERT_TRUE(host->CloseSession(a->ID));
  auto b = host->Open(ctx, Target{10, "A"});
  ASSERT_TRUE(b);
  EXPECT_EQ(a->ID, "desktop-1");
  EXPECT_EQ(b->ID, "desktop-2");
  EXPECT_EQ(CodeOf(host->State(a->ID)), "desktop_host.session_gone");
}

TEST_F(HostTest, OpenRefusesBadTargetsBusyTargetsAndThe65thSession) {
  EXPECT_EQ(CodeOf(host->Open(ctx, Target{0, "W"})), "desktop_host.invalid_request");
  EXPECT_EQ(CodeOf(host->Open(ctx, Target{2147483648LL, "W"})), "desktop_host.invalid_request");
  EXPECT_EQ(CodeOf(host->Open(ctx, Target{5, " \t"})), "desktop_host.invalid_request");
  for (int i = 1; i <= 64; ++i) ASSERT_TRUE(host->Open(ctx, Target{i, "W"})) << i;
  EXPECT_EQ(CodeOf(host->Open(ctx, Target{1, "W"})), "desktop_host.target_busy");
  EXPECT_EQ(CodeOf(host->Open(ctx, Target{65, "W"})), "desktop_host.limit_reached");
}

TEST_F(HostTest, OpenPassesTheEngineRefusalAndCreatesNoSession) {
  engine->validateError = MakeCode(code::kTargetGone);
  EXPECT_EQ(CodeOf(host->Open(ctx, Target{10, "W"})), "desktop_host.target_gone");
  engine->validateError.reset();
  auto s = host->Open(ctx, Target{10, "W"});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ID, "desktop-1");
}

TEST_F(HostTest, PauseBetweenSnapshotAndResumeRequiresANewSnapshot) {
  auto s = host->Open(ctx, Target{10, "W"});
  ASSERT_TRUE(host->Snapshot(ctx, s->ID));
  auto p = host->Pause(s->ID);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Reason, "desktop_host.paused");
  EXPECT_EQ(CodeOf(host->Resume(ctx, s->ID).Status), "desktop_host.snapshot_required");
  ASSERT_TRUE(host->Snapshot(ctx, s->ID));
  EXPECT_TRUE(host->Resume(ctx, s->ID).Status);
}

TEST_F(HostTest, SecureElementsLoseValueAndActions) {
  engine->inspection.Elements.push_back(
      Element{"pw", "password text", "Password", "", "hunter2", true, true, {"set_value"}});
  auto [id, rev] = ready();
  (void)rev;
  auto snap = host->Snapshot(ctx, id);
  ASSERT_TRUE(snap);
  const Element& pw = snap->Elements.back();
  EXPECT_EQ(pw.Value, "");
  EXPECT_TRUE(pw.Actions.empty());
  ASSERT_TRUE(host->Resume(ctx, id).Status);
  auto r = host->Perform(ctx, Command{id, snap->Revision, "pw", "set_value", "x"});
  EXPECT_EQ(CodeOf(r.Status), "desktop_host.action_unsupported");
  EXPECT_EQ(r.Session.Phase, "paused");
  EXPECT_TRUE(engine->performed.empty());
}

TEST_F(HostTest, InspectionWithEmptyOrRepeatedIdsPausesWithStaleElement) {
  for (auto ids : {std::vector<std::string>{"a", "a"}, std::vector<std::string>{""}}) {
    engine->inspection.Elements.clear();
    for (const auto& i : ids) engine->inspection.Elements.push_back(button(i));
    auto s = host->Open(ctx, Target{10, "W" + std::to_string(ids.size())});
    ASSERT_TRUE(s);
    EXPECT_EQ(CodeOf(host->Snapshot(ctx, s->ID)), "desktop_host.stale_element");
    auto st = host->State(s->ID);
    EXPECT_EQ(st->Reason, "desktop_host.stale_element");
    EXPECT_EQ(CodeOf(host->Resume(ctx, s->ID).Status), "desktop_host.snapshot_required");
  }
}

struct CommandCase {
  const char* name;
  std::function<Command(const std::string& id, uint64_t rev)> make;
  const char* code;
};

TEST_F(HostTest, BadCommandsPauseTheSessionAndNeverReachTheEngine) {
  engine->inspection.Elements.push_back(Element{"off", "push button", "Off", "", "", false, false, {"press"}});
  engine->inspection.Elements.push_back(Element{"lbl", "label", "L", "", "", true, false, {}});
  const std::vector<CommandCase> cases = {
      {"old revision",
       [](auto id, auto rev) {
         return Command{id, rev - 1, "e1", "press", ""};
       },
       "desktop_host.snapshot_required"},
      {"unknown action",
       [](auto id, auto rev) {
         return Command{id, rev, "e1", "click", ""};
       },
       "desktop_host.action_unsupported"},
      {"press with a value",
       [](auto id, auto rev) {
         return Command{id, rev, "e1", "press", "x"};
       },
       "desktop_host.invalid_request"},
      {"value over 65536 bytes",
       [](auto id, auto rev) {
         return Command{id, rev, "e1", "set_value", std::string(65537, 'a')};
       },
       "desktop_host.invalid_request"},
      {"value with NUL",
       [](auto id, auto rev) {
         return Command{id, rev, "e1", "set_value", std::string("a\0b", 3)};
       },
       "desktop_host.invalid_request"},
      {"value not UTF-8",
       [](auto id, auto rev) {
         return Command{id, rev, "e1", "set_value", "\xff"};
       },
       "desktop_host.invalid_request"},
      {"unknown element",
       [](auto id, auto rev) {
         return Command{id, rev, "zz", "press", ""};
       },
       "desktop_host.stale_element"},
      {"disabled element",
       [](auto id, auto rev) {
         return Command{id, rev, "off", "press", ""};
       },
       "desktop_host.action_unsupported"},
      {"action not offered",
       [](auto id, auto rev) {
         return Command{id, rev, "lbl", "press", ""};
       },
       "desktop_host.action_unsupported"},
  };
  int pid = 100;
  for (const auto& c : cases) {
    auto [id, rev] = ready(pid++);
    auto r = host->Perform(ctx, c.make(id, rev));
    EXPECT_EQ(CodeOf(r.Status), c.code) << c.name;
    EXPECT_EQ(r.Session.Phase, "paused") << c.name;
    EXPECT_EQ(r.Session.Reason, c.code) << c.name;
  }
  EXPECT_TRUE(engine->performed.empty());
}

TEST_F(HostTest, ValueOfExactly65536BytesIsAccepted) {
  engine->inspection.Elements.push_back(Element{"t", "text", "T", "", "", true, false, {"set_value"}});
  auto [id, rev] = ready();
  auto r = host->Perform(ctx, Command{id, rev, "t", "set_value", std::string(65536, 'a')});
  EXPECT_TRUE(r.Status);
  ASSERT_EQ(engine->performed.size(), 1u);
  EXPECT_EQ(engine->performed[0].Value.size(), 65536u);
}

TEST_F(HostTest, ASnapshotServesOneCommandOnly) {
  auto [id, rev] = ready();
  auto first = host->Perform(ctx, Command{id, rev, "e1", "press", ""});
  ASSERT_TRUE(first.Status);
  EXPECT_EQ(first.Session.Phase, "ready");
  auto second = host->Perform(ctx, Command{id, rev, "e2", "press", ""});
  EXPECT_EQ(CodeOf(second.Status), "desktop_host.snapshot_required");
  EXPECT_EQ(second.Session.Phase, "paused");
  EXPECT_EQ(engine->performed.size(), 1u);
}

TEST_F(HostTest, PerformOnAPausedSessionLeavesItUnchanged) {
  auto [id, rev] = ready();
  ASSERT_TRUE(host->Pause(id));
  auto r = host->Perform(ctx, Command{id, rev, "e1", "press", ""});
  EXPECT_EQ(CodeOf(r.Status), "desktop_host.paused");
  EXPECT_EQ(r.Session.Reason, "desktop_host.paused");
}

TEST_F(HostTest, ContextEndingDuringTheActionMakesItUncertain) {
  auto [id, rev] = ready();
  Context call = Context::Background().WithCancel();
  engine->onPerform = [&](const Context&) { call.Cancel(); };
  auto r = host->Perform(call, Command{id, rev, "e1", "press", ""});
  EXPECT_EQ(CodeOf(r.Status), "desktop_host.action_uncertain");
  EXPECT_EQ(r.Session.Reason, "desktop_host.action_uncertain");
}

TEST_F(HostTest, EngineFailuresBecomePauseReasons) {
  struct Case {
    std::optional<Error> err;
    const char* reason;
  };
  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  const std::vector<Case> cases = {
      {MakeCode(code::kTargetGone).Wrap("perform"), "desktop_host.target_gone"},
      {Error("something odd"), "desktop_host.ax_failure"},
      {Error(Canceled).Wrap("engine"), "desktop_host.cancelled"},
  };
  int pid = 200;
  for (const auto& c : cases) {
    auto [id, rev] = ready(pid++);
    engine->performError = c.err;
    auto r = host->Perform(ctx, Command{id, rev, "e1", "press", ""});
    EXPECT_FALSE(r.Status);
    EXPECT_EQ(r.Session.Reason, c.reason);
  }
}

TEST_F(HostTest, ADoneContextPausesTheSessionAsCancelled) {
  auto [id, rev] = ready();
  Context done = Context::Background().WithCancel();
  done.Cancel();
  auto r = host->Perform(done, Command{id, rev, "e1", "press", ""});
  EXPECT_TRUE(errors::Is(r.Status.error(), Canceled));
  EXPECT_EQ(r.Session.Phase, "paused");
  EXPECT_EQ(r.Session.Reason, "desktop_host.cancelled");
}

TEST_F(HostTest, CapturesAreLimitedToOnePerSecondButEachSpendsTheSnapshot) {
  auto [id, rev] = ready();
  auto first = host->Capture(ctx, id);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Revision, rev + 1);
  EXPECT_EQ(first->Width, 4);
  clock.Advance(500ms);
  auto second = host->Capture(ctx, id);
  EXPECT_EQ(CodeOf(second), "desktop_host.limit_reached");
  auto st = host->State(id);
  EXPECT_EQ(st->Phase, "ready");
  auto r = host->Perform(ctx, Command{id, rev, "e1", "press", ""});
  EXPECT_EQ(CodeOf(r.Status), "desktop_host.snapshot_required");
  ASSERT_TRUE(host->Snapshot(ctx, id));
  ASSERT_TRUE(host->Resume(ctx, id).Status);
  clock.Advance(600ms);
  auto third = host->Capture(ctx, id);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->Revision, rev + 4);  // two captures and a snapshot since
}

TEST(ImageCheck, RefusesPicturesThatAreNotTheAnnouncedPNG) {
  std::string good = pngBase64(4, 3);
  std::string png = Base64Decode(good).value();
  std::string wrongType = png;
  wrongType[12] = 'X';
  struct Case {
    const char* name;
    CapturedImage image;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"size differs from IHDR", {{}, 0, "image/png", 5, 3, good}, "desktop_host.invalid_request"},
      {"not base64", {{}, 0, "image/png", 4, 3, "!!!!"}, "desktop_host.invalid_request"},
      {"first chunk not IHDR", {{}, 0, "image/png", 4, 3, Base64Encode(wrongType)}, "desktop_host.invalid_request"},
      {"too short", {{}, 0, "image/png", 4, 3, Base64Encode(png.substr(0, 32))}, "desktop_host.invalid_request"},
      {"wrong mime", {{}, 0, "image/jpeg", 4, 3, good}, "desktop_host.limit_reached"},
      {"too wide", {{}, 0, "image/png", 2049, 3, good}, "desktop_host.limit_reached"},
      {"zero high", {{}, 0, "image/png", 4, 0, good}, "desktop_host.limit_reached"},
      {"data too long", {{}, 0, "image/png", 4, 3, std::string(5592412, 'A')}, "desktop_host.limit_reached"},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeOf(validateCapturedImage(c.image)), c.code) << c.name;
  EXPECT_TRUE(validateCapturedImage(CapturedImage{{}, 0, "image/png", 4, 3, good}));
}

TEST(PNG, WrittenPicturesReadBackPixelForPixel) {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 5 * 3; ++i) rgb.insert(rgb.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
  auto png = EncodePNG(rgb.data(), 5, 3);
  auto back = DecodePNG(png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 5);
  EXPECT_EQ(back->height, 3);
  EXPECT_EQ(back->rgb, rgb);
  EXPECT_TRUE(validateCapturedImage(CapturedImage{{}, 0, "image/png", 5, 3, Base64Encode(png)}));
}

TEST_F(HostTest, AMismatchedPictureIsRefusedAndPausesTheSession) {
  auto [id, rev] = ready();
  (void)rev;
  engine->image.Width = 5;
  EXPECT_EQ(CodeOf(host->Capture(ctx, id)), "desktop_host.invalid_request");
  EXPECT_EQ(host->State(id)->Reason, "desktop_host.invalid_request");
}

TEST_F(HostTest, PauseCancelsABlockedSnapshotAndRunsLast) {
  auto s = host->Open(ctx, Target{10, "W"});
  engine->blockInspect = true;
  Result<Snapshot> snap = std::unexpected(Error("not run"));
  std::thread t([&] { snap = host->Snapshot(ctx, s->ID); });
  while (!engine->inspecting) std::this_thread::sleep_for(1ms);
  auto p = host->Pause(s->ID);
  EXPECT_TRUE(engine->inspectReturned.load());  // the pause got the lock only after the snapshot let go
  t.join();
  EXPECT_FALSE(snap);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Phase, "paused");
  EXPECT_EQ(p->Reason, "desktop_host.paused");
}

TEST_F(HostTest, CloseEndsEverythingAndASecondCloseIsHarmless) {
  std::atomic<int> closes{0};
  engine->closes = &closes;
  auto [id, rev] = ready();
  ASSERT_TRUE(host->Close());
  EXPECT_EQ(CodeOf(host->State(id)), "desktop_host.closed");
  EXPECT_EQ(CodeOf(host->Open(ctx, Target{11, "X"})), "desktop_host.closed");
  EXPECT_EQ(CodeOf(host->Snapshot(ctx, id)), "desktop_host.closed");
  EXPECT_EQ(CodeOf(host->Perform(ctx, Command{id, rev, "e1", "press", ""}).Status), "desktop_host.closed");
  EXPECT_EQ(CodeOf(host->Capture(ctx, id)), "desktop_host.closed");
  EXPECT_EQ(CodeOf(host->Discover(ctx)), "desktop_host.closed");
  EXPECT_EQ(CodeOf(host->Pause(id)), "desktop_host.closed");
  EXPECT_EQ(CodeOf(host->CloseSession(id)), "desktop_host.closed");
  EXPECT_TRUE(host->Close());
  EXPECT_EQ(closes.load(), 1);
}

TEST_F(HostTest, DiscoveryRetainsOpenTargetsAndRefusesInconsistentWindows) {
  ASSERT_TRUE(host->Open(ctx, Target{10, "A"}));
  engine->discovered = {Window{{10, "A"}, "t", "app"}, Window{{11, "B"}, "", "other"}};
  auto ok = host->Discover(ctx);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  ASSERT_EQ(engine->retainedSeen.size(), 1u);
  EXPECT_EQ(engine->retainedSeen[0], (Target{10, "A"}));

  const std::vector<std::pair<std::vector<Window>, const char*>> bad = {
      {{Window{{10, "A"}, "", "app"}, Window{{10, "A"}, "", "app"}}, "desktop_host.ax_failure"},
      {{Window{{10, "A"}, "", ""}}, "desktop_host.ax_failure"},
      {{Window{{0, "A"}, "", "app"}}, "desktop_host.ax_failure"},
      {{Window{{10, ""}, "", "app"}}, "desktop_host.ax_failure"},
      {std::vector<Window>(257, Window{{10, "A"}, "", "app"}), "desktop_host.limit_reached"},
  };
  for (const auto& [windows, c] : bad) {
    engine->discovered = windows;
    EXPECT_EQ(CodeOf(host->Discover(ctx)), c);
  }
  engine->discovered.clear();
  auto none = host->Discover(ctx);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(HostWithoutInterfaces, AnEngineWithoutDiscoveryOrCaptureAnswersUnsupported) {
  auto host = NewWithEngine(std::make_unique<BareEngine>());
  Context ctx = Context::Background();
  EXPECT_EQ(CodeOf(host->Availability(ctx)), "desktop_host.unsupported");
  EXPECT_EQ(CodeOf(host->Discover(ctx)), "desktop_host.unsupported");
  EXPECT_TRUE(host->DiscoveryIssues().empty());
  EXPECT_FALSE(host->DiscoveryTruncated());
  auto s = host->Open(ctx, Target{10, "W"});
  ASSERT_TRUE(host->Snapshot(ctx, s->ID));
  ASSERT_TRUE(host->Resume(ctx, s->ID).Status);
  EXPECT_EQ(CodeOf(host->Capture(ctx, s->ID)), "desktop_host.unsupported");
  EXPECT_EQ(host->State(s->ID)->Reason, "desktop_host.unsupported");
  auto none = NewWithEngine(nullptr);
  EXPECT_EQ(CodeOf(none->Open(ctx, Target{10, "W"})), "desktop_host.unsupported");
}

TEST(HostLocking, CaptureGivesUpWaitingForTheLockWhenItsContextEnds) {
  auto e = std::make_unique<FakeEngine>();
  FakeEngine* engine = e.get();
  auto host = NewWithEngine(std::move(e));
  Context ctx = Context::Background();
  auto s = host->Open(ctx, Target{10, "W"});
  auto other = host->Open(ctx, Target{11, "V"});
  engine->blockInspect = true;
  std::thread t([&] { (void)host->Snapshot(ctx, other->ID); });
  while (!engine->inspecting) std::this_thread::sleep_for(1ms);
  auto start = std::chrono::steady_clock::now();
  auto r = host->Capture(Context::Background().WithTimeout(50ms), s->ID);
  EXPECT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), DeadlineExceeded));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_TRUE(host->Pause(other->ID));
  t.join();
}

}  // namespace
}  // namespace kyn::desktophost
