/*
 * Drives the pet service over a fake host that records each request, and checks windows, layout,
 * focus, events and the preferences file. Most tests attach without the loop: they call the bound
 * methods directly, advance a manual clock and drain the queue with ProcessQueued, so timing is
 * exact and runs on the test's thread. The last test starts the real loop and sends gestures from
 * several threads. The record is shared with the host by shared_ptr, so it can be read after the
 * service is gone.
 */
#include "gui/pet_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/mutex.h"
#include "base/testing/temp_dir.h"
#include "base/wait_until.h"

namespace kyn::gui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Holds both the fake's inputs, such as areas, cursor and the failure switches, and what the
// service asked for. eventsMu covers events alone; the other fields have no lock.
struct HostLog {
  Mutex eventsMu;  // the loop thread emits while a test reads
  std::map<PetSurface, bool> shown, clickThrough;
  std::map<PetSurface, PetRect> bounds;
  std::map<PetSurface, int> boundsSet, focused;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<PetRect> areas = {{0, 0, 1280, 1024}};
  std::optional<PetPoint> cursor;
  std::optional<PetRect> mainFrame;
  bool mainFocused = false;
  int created = 0, mainBrought = 0, installs = 0, reserved = 0;
  uint64_t token = 0;
  std::map<PetSurface, bool> windows;
  bool configureFails = false, installFails = false;
  std::string label;
  bool expanded = false;
  PetHostHooks hooks;

  std::vector<Json> named(const std::string& name) {
    MutexLock lk(eventsMu);
    std::vector<Json> out;
    for (const auto& [n, d] : events)
      if (n == name) out.push_back(d);
    return out;
  }
};

// Windows as plain records: what the service asked for is what the test reads.
class FakeHost : public PetHost {
 public:
  explicit FakeHost(std::shared_ptr<HostLog> log) : log_(std::move(log)) {}
  void Emit(const std::string& name, const Json& data) override {
    MutexLock lk(log_->eventsMu);
    log_->events.emplace_back(name, data);
  }
  void ReservePetWindow() override { ++log_->reserved; }
  // Keeps the hooks of the last window made. That is enough, since the hooks of both windows post
  // to the same queue and closeAsked gets the surface as an argument.
  Status CreateWindow(PetSurface s, const PetHostHooks& hooks) override {
    ++log_->created;
    log_->windows[s] = true;
    log_->hooks = hooks;
    return Ok();
  }
  // Indexing the map reads a surface that was never created as false and leaves such an entry
  // behind.
  bool HasWindow(PetSurface s) const override { return log_->windows[s]; }
  Status Configure(PetSurface) override {
    if (log_->configureFails) return Fail("no page");
    return Ok();
  }
  // Counts the attempt before it can be refused, so installs includes failed ones.
  Status InstallInput(uint64_t token, const std::string& label, const std::string&) override {
    ++log_->installs;
    log_->token = token;
    if (log_->installFails) return Fail("refused");
    log_->label = label;
    return Ok();
  }
  void UpdateInput(const std::string& label, const std::string&, bool expanded) override {
    log_->label = label;
    log_->expanded = expanded;
  }
  void Show(PetSurface s) override { log_->shown[s] = true; }
  void Hide(PetSurface s) override { log_->shown[s] = false; }
  void SetBounds(PetSurface s, PetRect r) override {
    log_->bounds[s] = r;
    ++log_->boundsSet[s];
  }
  void SetClickThrough(PetSurface s, bool through) override { log_->clickThrough[s] = through; }
  void Focus(PetSurface s) override { ++log_->focused[s]; }
  std::vector<PetRect> WorkAreas() override { return log_->areas; }
  std::optional<PetPoint> Cursor() override { return log_->cursor; }
  // Answers from the recorded bounds, so moveWindow can play the system by changing them; before
  // the first SetBounds there is no position.
  std::optional<PetPoint> WindowPosition(PetSurface s) override {
    auto it = log_->bounds.find(s);
    if (it == log_->bounds.end()) return std::nullopt;
    return PetPoint{it->second.X, it->second.Y};
  }
  std::optional<PetRect> MainWindowFrame() override { return log_->mainFrame; }
  bool MainWindowFocused() override { return log_->mainFocused; }
  void BringMainWindow() override { ++log_->mainBrought; }

 private:
  std::shared_ptr<HostLog> log_;
};

PetPresentation shownPresentation() {
  PetPresentation p;
  p.visible = true;
  p.label = "Companion · Here with you";
  return p;
}

class PetServiceTest : public ::testing::Test {
 protected:
  // The service refers to clock_ and must be gone before the fixture's members are.
  void TearDown() override { pet_.reset(); }

  // No loop thread: queued inputs and ticks run only when a test calls for them.
  DesktopPetService& start() {
    pet_ = std::make_unique<DesktopPetService>(path_, clock_);
    pet_->AttachHost(std::make_unique<FakeHost>(log_), false);
    return *pet_;
  }
  // The pet shown on the desktop with its page ready, and the details' page when
  // the presentation asked for that window.
  DesktopPetService& shown(PetPresentation p = shownPresentation()) {
    auto& pet = start();
    EXPECT_TRUE(pet.Update(p));
    EXPECT_TRUE(pet.Ready("pet"));
    if (log_->windows[PetSurface::Details]) {
      EXPECT_TRUE(pet.Ready("details"));
    }
    return pet;
  }
  // Gives a null Json when the file can't be read.
  Json file() {
    auto text = ReadFile(path_);
    return text ? Json::parse(*text) : Json();
  }
  // The window as the system would report it after moving it.
  void moveWindow(int x, int y) {
    log_->bounds[PetSurface::Pet].X = x;
    log_->bounds[PetSurface::Pet].Y = y;
    log_->hooks.moved();
    pet_->ProcessQueued();
  }

  kyn::testing::TempDir tmp_;
  std::string dir_ = tmp_.path(), path_ = dir_ + "/state/desktop-pet.json";
  ManualClock clock_;
  std::shared_ptr<HostLog> log_ = std::make_shared<HostLog>();
  std::unique_ptr<DesktopPetService> pet_;
};

// On the 1280 x 1024 area the anchor is (1160, 824) and the window starts 4 points further out, at
// (1156, 820). Setting the mode it already has still saves, and that save must create the missing
// folder with mode 0700.
TEST_F(PetServiceTest, FirstStartPlacesThePetNearTheBottomRightAndSavesItWithTheNextWrite) {
  auto& pet = shown();
  EXPECT_EQ(log_->bounds[PetSurface::Pet], (PetRect{1156, 820, 88, 88}));
  EXPECT_TRUE(log_->shown[PetSurface::Pet]);
  EXPECT_FALSE(PathExists(path_)) << "placement alone writes nothing";
  ASSERT_TRUE(pet.Mode("desktop"));
  EXPECT_EQ(file(), Json::parse(R"({"mode":"desktop","anchor":{"x":1160,"y":824},"positioned":true})"));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(path_).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// With the main window over the whole area the first anchor moves to x = 40 at the same height, so
// the window starts at 36.
TEST_F(PetServiceTest, FirstStartOverAFullScreenMainWindowKeepsOffItsSendButton) {
  log_->mainFrame = PetRect{0, 0, 1280, 1024};
  auto& pet = shown();
  // The default corner is the composer's send button; the side list's end is empty.
  EXPECT_EQ(log_->bounds[PetSurface::Pet], (PetRect{36, 820, 88, 88}));
  ASSERT_TRUE(pet.Mode("desktop"));
  EXPECT_EQ(file()["anchor"], Json::parse(R"({"x":40,"y":824})"));
}

// With positioned set, the first-placement rule isn't consulted, so the full-screen frame that
// moved the pet in the test above has no effect.
TEST_F(PetServiceTest, APlacedPetStaysWhereTheUserPutItOverTheMainWindow) {
  ASSERT_TRUE(MakeDirs(fs::path(path_).parent_path()));
  ASSERT_TRUE(WriteFileAtomic(path_, R"({"mode":"desktop","anchor":{"x":1160,"y":824},"positioned":true})"));
  log_->mainFrame = PetRect{0, 0, 1280, 1024};
  shown();
  EXPECT_EQ(log_->bounds[PetSurface::Pet], (PetRect{1156, 820, 88, 88}));
}

// An unknown mode is replaced alone and the anchor kept. An anchor of the wrong type rejects the
// whole file, which is why the third case ends in desktop although it says inline.
TEST_F(PetServiceTest, PreferencesFileIsReadBackAndBadOnesFallBackToDefaults) {
  ASSERT_TRUE(MakeDirs(fs::path(path_).parent_path()));
  struct Case {
    const char* text;
    std::string mode;
    PetPoint anchor;
    bool positioned;
  } cases[] = {
      {R"({"mode":"inline","anchor":{"x":300,"y":200},"positioned":true})", "inline", {300, 200}, true},
      {R"({"mode":"floating","anchor":{"x":300,"y":200},"positioned":true})", "desktop", {300, 200}, true},
      {R"({"mode":"inline","anchor":{"x":"far"}})", "desktop", {0, 0}, false},
      {"not json", "desktop", {0, 0}, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFileAtomic(path_, c.text));
    DesktopPetService pet(path_, clock_);
    auto p = pet.Preferences();
    EXPECT_EQ(p.mode, c.mode) << c.text;
    EXPECT_EQ(p.anchor, c.anchor) << c.text;
    EXPECT_EQ(p.positioned, c.positioned) << c.text;
  }
}

// The rows run on one pet in order, so they also check that it hides and comes back. An absent
// enabled flag counts as enabled.
TEST_F(PetServiceTest, VisibilityFollowsEnabledVisibleAndFullscreen) {
  struct Case {
    const char* what;
    std::optional<bool> enabled;
    bool visible, fullscreen, shown;
  } cases[] = {
      {"enabled absent, visible", std::nullopt, true, false, true},
      {"disabled", false, true, false, false},
      {"hidden by the user", true, false, false, false},
      {"main window in full screen", true, true, true, false},
      {"enabled again", true, true, false, true},
  };
  auto& pet = shown();
  for (const auto& c : cases) {
    PetPresentation p = shownPresentation();
    p.enabled = c.enabled;
    p.visible = c.visible;
    p.fullscreen = c.fullscreen;
    ASSERT_TRUE(pet.Update(p));
    EXPECT_EQ(log_->shown[PetSurface::Pet], c.shown) << c.what;
  }
}

// Without a window neither surface can become ready. Once enabled, the second Update must find the
// window already there.
TEST_F(PetServiceTest, ADisabledPetCreatesNoWindows) {
  auto& pet = start();
  PetPresentation p = shownPresentation();
  p.enabled = false;
  ASSERT_TRUE(pet.Update(p));
  EXPECT_EQ(log_->created, 0);
  EXPECT_EQ(pet.Ready("pet").error().Message(), "pet window unavailable");
  EXPECT_EQ(pet.Ready("details").error().Message(), "pet details unavailable");
  p.enabled = true;
  ASSERT_TRUE(pet.Update(p));
  ASSERT_TRUE(pet.Update(p));
  EXPECT_EQ(log_->created, 1) << "created once, never again";
}

// Each window is a page in the web process: none is made before it is to be seen.
TEST_F(PetServiceTest, EachWindowIsMadeWhenItIsFirstShown) {
  auto& pet = start();
  PetPresentation p = shownPresentation();
  p.visible = false;
  ASSERT_TRUE(pet.Update(p));
  EXPECT_EQ(log_->created, 0) << "a hidden pet has no window";
  p.visible = true;
  ASSERT_TRUE(pet.Update(p));
  EXPECT_TRUE(log_->windows[PetSurface::Pet]);
  ASSERT_TRUE(pet.Ready("pet"));
  EXPECT_FALSE(log_->windows[PetSurface::Details]) << "nobody opened the details";
  EXPECT_EQ(pet.Ready("details").error().Message(), "pet details unavailable");

  p.expanded = true;
  ASSERT_TRUE(pet.Update(p));
  EXPECT_TRUE(log_->windows[PetSurface::Details]);
  EXPECT_FALSE(log_->shown[PetSurface::Details]) << "shown before its page could draw";
  ASSERT_TRUE(pet.Ready("details"));
  EXPECT_TRUE(log_->shown[PetSurface::Details]);
  EXPECT_EQ(log_->focused[PetSurface::Details], 1) << "the panel opened takes the keyboard";
  // The panel's right edge, 916 + 328 = 1244, lines up with the pet window's, 1156 + 88; its
  // bottom at 816 leaves 4 points above the pet.
  EXPECT_EQ(log_->bounds[PetSurface::Details], (PetRect{916, 688, 328, 128}));
  ASSERT_TRUE(pet.Update(p));
  EXPECT_EQ(log_->created, 2) << "each made once";
}

// In desktop mode the pet's view is made as the host is attached, before the main window
// shows; its page still waits until the pet is to be seen.
TEST_F(PetServiceTest, DesktopModeReservesThePetWindowAtAttachAndItsPageWaits) {
  ASSERT_TRUE(MakeDirs(fs::path(path_).parent_path()));
  struct Case {
    const char* file;  // null: no preferences yet
    int reserved;
  } cases[] = {
      {nullptr, 1},
      {R"({"mode":"desktop"})", 1},
      {R"({"mode":"inline"})", 0},
  };
  // A fresh log for each row keeps the counts apart; start replaces the previous service and reads
  // the file just written.
  for (const auto& c : cases) {
    log_ = std::make_shared<HostLog>();
    if (c.file)
      ASSERT_TRUE(WriteFileAtomic(path_, c.file));
    else
      fs::remove(path_);
    auto& pet = start();
    const std::string what = c.file ? c.file : "no file";
    EXPECT_EQ(log_->reserved, c.reserved) << what;
    PetPresentation p = shownPresentation();
    p.visible = false;
    ASSERT_TRUE(pet.Update(p));
    EXPECT_EQ(log_->created, 0) << what << ": a hidden pet has no page";
    // Puts the inline row into desktop mode too. The pet is still hidden, so this makes no window;
    // the Update after it does.
    ASSERT_TRUE(pet.Mode("desktop"));
    p.visible = true;
    ASSERT_TRUE(pet.Update(p));
    EXPECT_EQ(log_->created, 1) << what;
    EXPECT_EQ(log_->reserved, c.reserved) << what << ": reserved at attach only";
  }
}

// Walks the details window from nothing to a bubble, to a panel and back. Focus must go out only
// on the step from collapsed to expanded.
TEST_F(PetServiceTest, BubbleLetsClicksThroughAndTheExpandedPanelTakesFocusOnce) {
  PetPresentation p = shownPresentation();
  auto& pet = shown(p);
  EXPECT_FALSE(log_->shown[PetSurface::Details]);

  p.bubble = "Ready when you are~";
  ASSERT_TRUE(pet.Update(p));
  ASSERT_TRUE(pet.Ready("details"));  // its page, loaded for the first bubble
  EXPECT_TRUE(log_->shown[PetSurface::Details]);
  EXPECT_TRUE(log_->clickThrough[PetSurface::Details]);
  EXPECT_EQ(log_->focused[PetSurface::Details], 0);

  p.expanded = true;
  ASSERT_TRUE(pet.Update(p));
  EXPECT_FALSE(log_->clickThrough[PetSurface::Details]);
  EXPECT_EQ(log_->focused[PetSurface::Details], 1);
  EXPECT_EQ(log_->bounds[PetSurface::Details], (PetRect{916, 688, 328, 128}));
  ASSERT_TRUE(pet.Update(p));
  EXPECT_EQ(log_->focused[PetSurface::Details], 1) << "focus only on the way to expanded";

  // Typing in the main window goes on there when the panel opens.
  p.expanded = false;
  // Collapsing re-arms the focus step. The bubble text is still set, so the window itself stays
  // shown.
  ASSERT_TRUE(pet.Update(p));
  log_->mainFocused = true;
  p.expanded = true;
  // A new step to expanded, which would raise the focus count to 2 if the main window did not have
  // the keyboard.
  ASSERT_TRUE(pet.Update(p));
  EXPECT_TRUE(log_->shown[PetSurface::Details]);
  EXPECT_EQ(log_->focused[PetSurface::Details], 1) << "the panel took the keyboard from the main window";
  log_->mainFocused = false;

  p.expanded = false;
  p.bubble.clear();
  ASSERT_TRUE(pet.Update(p));
  EXPECT_FALSE(log_->shown[PetSurface::Details]);
  EXPECT_EQ(log_->expanded, false);
  EXPECT_EQ(log_->label, p.label);
}

// The save happens within Mode itself, so a second service over the same path reads inline at
// once.
TEST_F(PetServiceTest, InlineModeHidesTheWindowsSavesAndBringsTheMainWindowBack) {
  auto& pet = shown();
  auto state = pet.Mode("inline");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["mode"], "inline");
  EXPECT_FALSE(log_->shown[PetSurface::Pet]);
  EXPECT_EQ(log_->mainBrought, 1);
  EXPECT_EQ(file()["mode"], "inline");
  EXPECT_EQ(DesktopPetService(path_, clock_).Preferences().mode, "inline") << "kept across restarts";
}

TEST_F(PetServiceTest, AFailedSaveLeavesTheModeAsItWas) {
  // The preferences folder's place is taken by a file: the save cannot succeed.
  path_ = dir_ + "/blocked/desktop-pet.json";
  // MakeDirs fails on a regular file in the folder's place. The mode is put back before any window
  // is touched, so the pet stays shown.
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/blocked", "x"));
  auto& pet = shown();
  auto r = pet.Mode("inline");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().Message().empty());
  EXPECT_EQ(pet.State()["mode"], "desktop");
  EXPECT_TRUE(log_->shown[PetSurface::Pet]);
}

// The first service has no host, so even a valid Update is refused. Names are checked before
// anything is sent, hence no action event at the end.
TEST_F(PetServiceTest, RefusedArgumentsAndMissingPartsAreNamed) {
  DesktopPetService before(path_, clock_);
  EXPECT_EQ(before.Update(shownPresentation()).error().Message(), "pet host unavailable");
  auto& pet = shown();
  EXPECT_EQ(pet.Ready("panel").error().Message(), "invalid pet surface");
  EXPECT_EQ(pet.Mode("floating").error().Message(), R"(invalid pet mode "floating")");
  EXPECT_EQ(pet.Action("jump\"").error().Message(), R"(invalid pet action "jump\"")");
  EXPECT_TRUE(log_->named("kyn:pet:action").empty());
}

// Each refusal leaves ready false so the page can try again. Of the two installs counted, one was
// refused and one succeeded; the last Ready adds none because input is already installed.
TEST_F(PetServiceTest, PagesWithoutTransparencyOrInputAreRefused) {
  auto& pet = start();
  ASSERT_TRUE(pet.Update(shownPresentation()));
  log_->configureFails = true;
  EXPECT_EQ(pet.Ready("pet").error().Message(), "desktop pet transparency could not be configured");
  log_->configureFails = false;
  log_->installFails = true;
  EXPECT_EQ(pet.Ready("pet").error().Message(), "native pet input could not be installed");
  EXPECT_FALSE(pet.State()["ready"]);
  log_->installFails = false;
  ASSERT_TRUE(pet.Ready("pet"));
  ASSERT_TRUE(pet.Ready("pet"));  // a reloaded page: installed once
  EXPECT_EQ(log_->installs, 2);
  EXPECT_TRUE(pet.State()["ready"]);
}

// Update, Ready and Mode publish once each, giving revisions 1, 2 and 3; Action sends its own
// event and leaves the count alone.
TEST_F(PetServiceTest, EveryPublishedStateCountsOneUp) {
  auto& pet = start();
  ASSERT_TRUE(pet.Update(shownPresentation()));
  ASSERT_TRUE(pet.Ready("pet"));
  ASSERT_TRUE(pet.Action("toggle"));  // publishes nothing
  ASSERT_TRUE(pet.Mode("desktop"));
  auto states = log_->named("kyn:pet:state");
  ASSERT_EQ(states.size(), 3u);
  for (size_t i = 0; i < states.size(); ++i) EXPECT_EQ(states[i]["revision"], i + 1);
  EXPECT_EQ(pet.State()["revision"], 3);
  EXPECT_EQ(pet.State()["supported"], true);
  EXPECT_EQ(states.back()["layout"]["bounds"], Json::parse(R"({"X":1156,"Y":820,"Width":88,"Height":88})"));
}

// The pages read these keys of the state a call answers and the state event carries.
TEST_F(PetServiceTest, StateIsWrittenAsThePagesReadIt) {
  // Compares the dumped text, so the order of the keys and their case are pinned along with the
  // values. Revision 2 comes from one Update and one Ready. The details rectangle is computed
  // although that window doesn't exist.
  PetPresentation p = shownPresentation();
  p.skin = Json{{"id", "kyn.panda"}};
  auto& pet = shown(p);
  EXPECT_EQ(
      pet.State().dump(),
      R"({"revision":2,"supported":true,"mode":"desktop","ready":true,"presentation":{"skin":{"id":"kyn.panda"},)"
      R"("snapshot":{"state":"","sessionId":"","sessionTitle":"","turnKey":""},"label":"Companion · Here with you",)"
      R"("gestureHint":"","language":"","visible":true,"quiet":false,"reducedMotion":false,"fullscreen":false,)"
      R"("expanded":false,"bubble":"","petting":false,"cue":"","storageError":false},)"
      R"("layout":{"bounds":{"X":1156,"Y":820,"Width":88,"Height":88},"details":{"X":968,"Y":756,"Width":308,)"
      R"("Height":60},"pet":{"x":4,"y":4},"panel":{"x":4,"y":4},"bubble":{"x":4,"y":4}}})");
  // Reading the state doesn't raise the revision, so it equals the last one published.
  EXPECT_EQ(log_->named("kyn:pet:state").back(), pet.State());
}

// The close hooks only queue, so just the direct action is seen until ProcessQueued runs; the
// queued ones then follow in order.
TEST_F(PetServiceTest, ActionsAreAnnouncedAndSystemClosesBecomeHideAndDismiss) {
  auto& pet = shown();
  ASSERT_TRUE(pet.Action("back"));
  EXPECT_EQ(log_->mainBrought, 1);
  log_->hooks.closeAsked(PetSurface::Pet);
  log_->hooks.closeAsked(PetSurface::Details);
  EXPECT_TRUE(log_->named("kyn:pet:action").size() == 1) << "the close hook itself does no work";
  pet.ProcessQueued();
  auto actions = log_->named("kyn:pet:action");
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0], "back");
  EXPECT_EQ(actions[1], "hide");
  EXPECT_EQ(actions[2], "dismiss");
}

TEST_F(PetServiceTest, NativeGesturesBecomeActions) {
  auto& pet = shown();
  for (const char* a : {"toggle", "pet", "dismiss"}) pet.HandleInput({a, {}});
  // An unknown gesture is logged and sends no event.
  pet.HandleInput({"wiggle", {}});
  auto actions = log_->named("kyn:pet:action");
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0], "toggle");
  EXPECT_EQ(actions[1], "pet");
  EXPECT_EQ(actions[2], "dismiss");
}

// Both results fit a resting point of (1040, 532) with 240 points to a full turn: 240 / 240 = 1.0,
// then -60 / 240 = -0.25 and -120 / 240 = -0.5.
TEST_F(PetServiceTest, GazeOnlyWhenThePointerMovedAndNotWhenQuiet) {
  ASSERT_TRUE(MakeDirs(fs::path(path_).parent_path()));
  ASSERT_TRUE(WriteFileAtomic(path_, R"({"mode":"desktop","anchor":{"x":1000,"y":500},"positioned":true})"));
  auto& pet = shown();
  log_->cursor = PetPoint{1280, 532};
  pet.Tick();
  pet.Tick();  // resting
  log_->cursor = PetPoint{980, 412};
  pet.Tick();
  auto gaze = log_->named("kyn:pet:gaze");
  ASSERT_EQ(gaze.size(), 2u);
  EXPECT_EQ(gaze[0], Json::parse(R"({"x":1.0,"y":0.0})"));
  EXPECT_EQ(gaze[1], Json::parse(R"({"x":-0.25,"y":-0.5})"));

  PetPresentation p = shownPresentation();
  p.quiet = true;
  ASSERT_TRUE(pet.Update(p));
  // Differs from the last reported pointer, so only quiet, and then reduced motion, can hold the
  // event back.
  log_->cursor = PetPoint{0, 0};
  pet.Tick();
  EXPECT_EQ(log_->named("kyn:pet:gaze").size(), 2u);
  p.quiet = false;
  p.reducedMotion = true;
  ASSERT_TRUE(pet.Update(p));
  pet.Tick();
  EXPECT_EQ(log_->named("kyn:pet:gaze").size(), 2u);
}

// The layout is checked on the 40th tick. On the 800 x 600 area the window must end 4 points from
// the edges: 800 - 88 - 4 = 708 and 600 - 88 - 4 = 508.
TEST_F(PetServiceTest, PeriodicLayoutFollowsAShrunkenScreenEvenWhenQuiet) {
  PetPresentation p = shownPresentation();
  p.quiet = true;
  auto& pet = shown(p);
  log_->areas = {{0, 0, 800, 600}};
  size_t before = log_->named("kyn:pet:state").size();
  for (int i = 0; i < 39; ++i) pet.Tick();
  EXPECT_EQ(log_->bounds[PetSurface::Pet], (PetRect{1156, 820, 88, 88}));
  pet.Tick();
  EXPECT_EQ(log_->bounds[PetSurface::Pet], (PetRect{708, 508, 88, 88}));
  EXPECT_EQ(log_->named("kyn:pet:state").size(), before + 1);
  for (int i = 0; i < 40; ++i) pet.Tick();
  EXPECT_EQ(log_->named("kyn:pet:state").size(), before + 1) << "no change, no state";
}

// The drop gives the anchor (1254, 994), clamped to (1192, 936). It is written at once, with no
// settle time to wait for.
TEST_F(PetServiceTest, ADropPartlyOffScreenIsPulledBackAndTheClampedPlaceSaved) {
  auto& pet = shown();
  pet.HandleInput({"drag_begin", {}});
  EXPECT_EQ(log_->named("kyn:pet:gaze").size(), 0u);
  pet.HandleInput({"drag_end", {1250, 990}});
  EXPECT_EQ(log_->bounds[PetSurface::Pet], (PetRect{1188, 932, 88, 88}));
  EXPECT_EQ(file()["anchor"], Json::parse(R"({"x":1192,"y":936})"));
  EXPECT_FALSE(log_->clickThrough[PetSurface::Pet]);
}

// The second move comes 100 ms after the first and starts the wait again, so nothing is written
// 279 ms after the first move. One more millisecond completes 180 since the second, and the window
// at (410, 300) is saved as the anchor (414, 304).
TEST_F(PetServiceTest, ASystemMoveIsPublishedAtOnceAndSaved180msAfterTheLastMove) {
  auto& pet = shown();
  size_t states = log_->named("kyn:pet:state").size();
  moveWindow(400, 300);
  EXPECT_EQ(log_->named("kyn:pet:state").size(), states + 1);
  EXPECT_EQ(log_->named("kyn:pet:state").back()["layout"]["bounds"]["X"], 400);
  clock_.Advance(100ms);
  moveWindow(410, 300);
  clock_.Advance(179ms);
  pet.ProcessQueued();
  EXPECT_FALSE(PathExists(path_));
  clock_.Advance(1ms);
  pet.ProcessQueued();
  EXPECT_EQ(file()["anchor"], Json::parse(R"({"x":414,"y":304})"));
}

// The drag stops the timer armed by the move, so the settle that would have saved doesn't run.
TEST_F(PetServiceTest, ADragStartedWithinTheSettleTimeCancelsTheSave) {
  auto& pet = shown();
  moveWindow(400, 300);
  pet.HandleInput({"drag_begin", {}});
  clock_.Advance(500ms);
  pet.ProcessQueued();
  EXPECT_FALSE(PathExists(path_));
}

// No drag_end is sent. The move during the drag arms the timer, and its settle ends the drag,
// brings the details back and pulls the anchor from -36 to 8.
TEST_F(PetServiceTest, APointerRestingDuringADragEndsTheDragState) {
  PetPresentation p = shownPresentation();
  p.bubble = "Thinking…";
  auto& pet = shown(p);
  EXPECT_TRUE(log_->shown[PetSurface::Details]);
  pet.HandleInput({"drag_begin", {}});
  EXPECT_FALSE(log_->shown[PetSurface::Details]) << "the details hide while dragging";
  moveWindow(-40, 300);  // partly off the left edge
  clock_.Advance(180ms);
  pet.ProcessQueued();
  EXPECT_TRUE(log_->shown[PetSurface::Details]);
  EXPECT_EQ(log_->bounds[PetSurface::Pet], (PetRect{4, 300, 88, 88}));
  EXPECT_EQ(file()["anchor"], Json::parse(R"({"x":8,"y":304})"));
}

// The details window shows the drag state from outside: hidden while the drag goes on, shown again
// once toggle has ended it.
TEST_F(PetServiceTest, QuietKeepsADragGoingOtherActionsEndIt) {
  PetPresentation p = shownPresentation();
  p.bubble = "hi";
  auto& pet = shown(p);
  pet.HandleInput({"drag_begin", {}});
  ASSERT_TRUE(pet.Action("quiet"));
  EXPECT_FALSE(log_->shown[PetSurface::Details]);
  ASSERT_TRUE(pet.Action("toggle"));
  EXPECT_TRUE(log_->shown[PetSurface::Details]);
}

TEST_F(PetServiceTest, KeyboardMovesStepThePetAndKeepItInsideTheWorkArea) {
  // The first start's place: the window at (1156, 820) on a 1280 x 1024 area.
  struct Case {
    int64_t dx, dy;
    PetRect want;
  } cases[] = {
      {-16, 0, {1140, 820, 88, 88}},          {0, -64, {1140, 756, 88, 88}},
      {10000, 10000, {1188, 932, 88, 88}},  // the bottom-right margin
      {INT64_MIN, INT64_MIN, {4, 4, 88, 88}}, {INT64_MAX, 0, {1188, 4, 88, 88}},
  };
  auto& pet = shown();
  // Each step starts where the one before ended. The INT64_MIN step goes to the top-left margin at
  // (4, 4), so the last, along x only, ends at (1188, 4); both also check that the sum doesn't
  // overflow.
  for (const auto& c : cases) {
    size_t states = log_->named("kyn:pet:state").size();
    auto state = pet.Move(c.dx, c.dy);
    ASSERT_TRUE(state) << c.dx << "," << c.dy;
    EXPECT_EQ(log_->bounds[PetSurface::Pet], c.want) << c.dx << "," << c.dy;
    EXPECT_EQ((*state)["layout"]["bounds"], Json(c.want));
    EXPECT_EQ(log_->named("kyn:pet:state").size(), states + 1) << "published at once";
  }
  EXPECT_TRUE(log_->shown[PetSurface::Pet]);
}

// Two steps of -16 take the anchor from 1160 to 1128. The second restarts the wait, so 279 ms
// after the first nothing is on disk yet.
TEST_F(PetServiceTest, KeyboardMovesAreSavedOnceTheyRestAndEndADrag) {
  auto& pet = shown();
  pet.HandleInput({"drag_begin", {}});
  ASSERT_TRUE(pet.Move(-16, 0));
  clock_.Advance(100ms);
  pet.ProcessQueued();
  ASSERT_TRUE(pet.Move(-16, 0));  // a repeat within the settle time
  clock_.Advance(179ms);
  pet.ProcessQueued();
  EXPECT_FALSE(PathExists(path_)) << "not written while the keys repeat";
  clock_.Advance(1ms);
  pet.ProcessQueued();
  EXPECT_EQ(file(), Json::parse(R"({"mode":"desktop","anchor":{"x":1128,"y":824},"positioned":true})"));
  EXPECT_FALSE(log_->clickThrough[PetSurface::Pet]);
  log_->cursor = PetPoint{500, 500};
  pet.Tick();
  EXPECT_EQ(log_->named("kyn:pet:gaze").size(), 1u) << "the drag ended: the eyes follow again";
}

// Goes through the refusals in the order Move checks them. A refused step must leave the bounds
// alone and arm no timer, which the second of waiting shows.
TEST_F(PetServiceTest, KeyboardMovesNeedAShownPet) {
  auto& pet = start();
  EXPECT_EQ(pet.Move(16, 0).error().Message(), "pet window unavailable");
  ASSERT_TRUE(pet.Update(shownPresentation()));
  EXPECT_EQ(pet.Move(16, 0).error().Message(), "pet window unavailable") << "its page not ready";
  ASSERT_TRUE(pet.Ready("pet"));
  PetPresentation hidden = shownPresentation();
  hidden.visible = false;
  ASSERT_TRUE(pet.Update(hidden));
  EXPECT_EQ(pet.Move(16, 0).error().Message(), "pet not shown");
  EXPECT_EQ(log_->bounds[PetSurface::Pet], (PetRect{1156, 820, 88, 88}));
  clock_.Advance(1s);
  pet.ProcessQueued();
  EXPECT_FALSE(PathExists(path_));
}

// The move has armed the settle timer. Close stops it, so neither the revision nor the file
// changes when its time has passed.
TEST_F(PetServiceTest, AfterCloseAPendingMoveNeitherChangesStateNorWrites) {
  auto& pet = shown();
  moveWindow(400, 300);
  Json before = pet.State();
  pet.Close();
  clock_.Advance(1s);
  pet.ProcessQueued();
  EXPECT_EQ(pet.State(), before);
  EXPECT_FALSE(PathExists(path_));
}

// Four threads send ten toggles each, and 40 events must arrive: gestures, unlike window moves,
// are not merged. The host's log outlives the service, so the last check also covers its
// destruction.
TEST(PetServiceLoop, NativeGesturesReachThePagesThroughTheLoopUntilClose) {
  kyn::testing::TempDir tmp;
  auto log = std::make_shared<HostLog>();
  uint64_t token = 0;
  {
    DesktopPetService pet(tmp / "desktop-pet.json");
    pet.AttachHost(std::make_unique<FakeHost>(log), true);
    ASSERT_TRUE(pet.Update(shownPresentation()));
    ASSERT_TRUE(pet.Ready("pet"));
    token = log->token;
    ASSERT_NE(token, 0u);
    // From several threads at once, as the main thread and timers might.
    std::vector<std::jthread> senders;
    for (int i = 0; i < 4; ++i)
      senders.emplace_back([token] {
        for (int j = 0; j < 10; ++j) kynPetInputCallback(token, kPetInputToggle, 1, 1);
      });
    // Destroying the jthreads joins them, so the toggles have been sent before the wait begins.
    senders.clear();
    WaitUntil([&] { return log->named("kyn:pet:action").size() >= 40; });
    EXPECT_EQ(log->named("kyn:pet:action").size(), 40u);
    pet.Close();
    kynPetInputCallback(token, kPetInputToggle, 1, 1);  // unregistered by Close
  }
  EXPECT_EQ(log->named("kyn:pet:action").size(), 40u);
}

}  // namespace
}  // namespace kyn::gui
