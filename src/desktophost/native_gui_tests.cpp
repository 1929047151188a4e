// Desktop control against real windows: GTK fixture apps on a virtual display with a window
// manager, reached through the accessibility bus.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "base/base64.h"
#include "base/process.h"
#include "base/testing/run.h"
#include "desktophost/engine_adapter.h"
#include "desktophost/host.h"
#include "desktophost/native_platform.h"
#include "desktophost/png.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#undef Status  // Xlib's macro; the project's type has the name

namespace kyn::desktophost {
namespace {

using namespace std::chrono_literals;

// What a shell command line writes to its standard output.
std::string run(const std::string& cmd) {
  auto ran = testing::Run({.argv = {"/bin/sh", "-c", cmd}});
  EXPECT_TRUE(ran) << ran.error().Message();
  return ran ? ran->out : std::string();
}

// One fixture window; killed when the object goes.
class Fixture {
 public:
  explicit Fixture(std::vector<std::string> args) {
    args.insert(args.begin(), KYN_DESKTOP_FIXTURE);
    ProcessOptions o;
    o.argv = args;
    o.stdoutSetup = StdioSetup::Pipe();
    auto p = Process::Start(o);
    if (!p) throw std::runtime_error(p.error().Message());
    proc = std::move(*p);
    char buf[64] = {};
    ssize_t n = read(proc->StdoutFd(), buf, sizeof buf - 1);  // "ready <pid>"
    (void)n;
    // Viewable only once the window manager has mapped (and, as it does with new windows,
    // focused) it: a window still waiting for that could take the focus from the one a test
    // activates next.
    run("xdotool search --sync --onlyvisible --pid " + std::to_string(proc->Pid()) + " >/dev/null 2>&1");
  }
  int pid() const { return proc->Pid(); }
  void stop() { proc.reset(); }
  // A stopped process answers nothing on the bus, like an application busy on a loaded machine.
  void freeze(bool frozen) { ::kill(proc->Pid(), frozen ? SIGSTOP : SIGCONT); }
  std::unique_ptr<Process> proc;
};

// Makes the window titled `title` the active one (the frontmost application).
void activate(const std::string& title) {
  run("xdotool search --sync --name '^" + title + "$' windowactivate --sync 2>/dev/null");
}

// The top-level window (the window manager's frame) around the window titled `title`.
unsigned long frameOf(Display* d, const std::string& title) {
  std::string id = run("xdotool search --sync --name '^" + title + "$' 2>/dev/null | head -1");
  ::Window w = std::strtoul(id.c_str(), nullptr, 10), root = DefaultRootWindow(d), parent = 0, r = 0, *kids = nullptr;
  unsigned int n = 0;
  while (w && XQueryTree(d, w, &r, &parent, &kids, &n)) {
    if (kids) XFree(kids);
    if (parent == root) return w;
    w = parent;
  }
  return 0;
}

int trappedErrors = 0;
int trapError(Display*, XErrorEvent*) {
  ++trappedErrors;
  return 0;
}

// Whether `w` keeps its pixels off screen: only a redirected window has a pixmap to name.
bool redirected(Display* d, unsigned long w) {
  XSync(d, False);
  trappedErrors = 0;
  XErrorHandler before = XSetErrorHandler(trapError);
  Pixmap p = XCompositeNameWindowPixmap(d, w);
  XSync(d, False);
  XSetErrorHandler(before);
  if (trappedErrors == 0) XFreePixmap(d, p);
  return trappedErrors == 0;
}

// The session's accessibility switched off for as long as the object lives.
class AccessibilityOff {
 public:
  AccessibilityOff() { run(std::string(KYN_ACCESSIBILITY_SWITCH) + " off"); }
  ~AccessibilityOff() { run(std::string(KYN_ACCESSIBILITY_SWITCH) + " on"); }
};

void moveWindow(const std::string& title, int x, int y) {
  run("xdotool search --sync --name '^" + title + "$' windowmove --sync " + std::to_string(x) + " " +
      std::to_string(y) + " 2>/dev/null");
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    front = std::make_unique<Fixture>(
        std::vector<std::string>{"--title", "Front", "--size", "200x150", "--at", "1000,800", "--no-password"});
    host = New();
  }
  void TearDown() override { host.reset(); }

  // The fixture's window, once it is on the accessibility bus.
  Target windowOf(const Fixture& f) {
    for (int i = 0; i < 100; ++i) {
      auto w = host->Windows(ctx, f.pid());
      if (w && !w->empty()) return (*w)[0].Target;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "fixture window never appeared";
    return {};
  }

  // A running session with a fresh snapshot.
  std::pair<std::string, Snapshot> session(const Target& t) {
    auto s = host->Open(ctx, t);
    EXPECT_TRUE(s) << (s ? "" : s.error().Message());
    if (!s) return {};
    auto snap = host->Snapshot(ctx, s->ID);
    EXPECT_TRUE(snap) << (snap ? "" : snap.error().Message());
    EXPECT_TRUE(host->Resume(ctx, s->ID).Status);
    return {s->ID, snap ? *snap : Snapshot{}};
  }

  Snapshot fresh(const std::string& id) {
    auto snap = host->Snapshot(ctx, id);
    EXPECT_TRUE(snap) << (snap ? "" : snap.error().Message());
    EXPECT_TRUE(host->Resume(ctx, id).Status);
    return snap ? *snap : Snapshot{};
  }

  static const Element* find(const Snapshot& s, const std::string& title) {
    for (const auto& e : s.Elements)
      if (e.Title == title) return &e;
    return nullptr;
  }

  Context ctx = Context::Background();
  std::unique_ptr<Fixture> front;
  std::unique_ptr<Host> host;
};

TEST_F(DesktopTest, DiscoveryListsBackgroundWindowsWithStableIdsAndSkipsTheFrontmost) {
  Fixture a({"--title", "Fixture A", "--at", "10,10"});
  Target t = windowOf(a);
  activate("Front");
  auto first = host->Discover(ctx);
  ASSERT_TRUE(first) << first.error().Message();
  auto second = host->Discover(ctx);
  ASSERT_TRUE(second) << second.error().Message();
  auto idOf = [&](const std::vector<Window>& ws, int pid) -> std::string {
    for (const auto& w : ws)
      if (w.Target.PID == pid) return w.Target.WindowID;
    return "";
  };
  std::string id = idOf(*first, a.pid());
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id, idOf(*second, a.pid()));
  EXPECT_EQ(id, t.WindowID);  // the listing's id is kept by discovery
  EXPECT_EQ(idOf(*first, front->pid()), "");
  EXPECT_EQ(idOf(*first, getpid()), "");
  for (const auto& w : *first) {
    if (w.Target.PID == a.pid()) {
      EXPECT_EQ(w.Title, "Fixture A");
      EXPECT_EQ(w.BundleID, "kyn-desktop-fixture");
    }
  }
  EXPECT_FALSE(host->DiscoveryTruncated());
}

TEST_F(DesktopTest, ARelaunchedAppsOldWindowIsGone) {
  auto a = std::make_unique<Fixture>(std::vector<std::string>{"--title", "Relaunch", "--at", "10,10"});
  Target old = windowOf(*a);
  activate("Front");
  ASSERT_TRUE(host->Discover(ctx));
  a->stop();
  Fixture again({"--title", "Relaunch", "--at", "10,10"});
  Target now = windowOf(again);
  activate("Front");
  EXPECT_NE(now.WindowID, old.WindowID);
  EXPECT_EQ(CodeOf(host->Open(ctx, old)), "desktop_host.target_gone");
  EXPECT_TRUE(host->Open(ctx, now));
}

// The accessibility library answers a request that timed out with an empty value and no
// error: an application that does not answer must read as unresponsive, not as one without
// windows, and its window must keep its id for when it answers again.
TEST_F(DesktopTest, AnApplicationThatDoesNotAnswerIsUnresponsiveNotWindowless) {
  Fixture a({"--title", "Sleeper", "--at", "10,10"});
  Target t = windowOf(a);
  activate("Front");
  struct Thaw {
    Fixture& f;
    ~Thaw() { f.freeze(false); }
  } thaw{a};
  a.freeze(true);
  EXPECT_EQ(CodeOf(host->Windows(ctx, a.pid())), "desktop_host.target_unresponsive");
  EXPECT_EQ(CodeOf(host->Open(ctx, t)), "desktop_host.target_unresponsive");
  a.freeze(false);
  auto opened = host->Open(ctx, t);
  ASSERT_TRUE(opened) << opened.error().Message();
  ASSERT_TRUE(host->CloseSession(opened->ID));

  a.freeze(true);
  auto found = host->Discover(ctx);
  ASSERT_TRUE(found) << found.error().Message();
  for (const auto& w : *found) EXPECT_NE(w.Target.PID, a.pid());
  bool skipped = false;
  for (const auto& issue : host->DiscoveryIssues())
    skipped =
        skipped || (issue.BundleID == "kyn-desktop-fixture" && issue.Reason == "desktop_host.target_unresponsive");
  EXPECT_TRUE(skipped);
}

TEST_F(DesktopTest, TheFrontmostWindowIsRefused) {
  Target t = windowOf(*front);
  activate("Front");
  EXPECT_EQ(CodeOf(host->Open(ctx, t)), "desktop_host.target_foreground");
}

TEST_F(DesktopTest, WithoutTheAccessibilityBusEveryOperationNeedsPermission) {
  std::string out =
      run(std::string("env -u AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent ") + KYN_DESKTOP_CALL +
          " '{\"operation\":\"availability\"}' '{\"operation\":\"windows\",\"pid\":1}'");
  EXPECT_EQ(out,
            "{\"error\":\"desktop_host.permission_required\"}\n{\"error\":\"desktop_host.permission_required\"}\n");
}

TEST_F(DesktopTest, WithTheDesktopsAccessibilityOffEveryOperationNeedsPermission) {
  std::string out;
  {
    AccessibilityOff off;
    // The bus still answers: only the desktop's switch is off.
    out = run(std::string(KYN_DESKTOP_CALL) +
              " '{\"operation\":\"availability\"}' '{\"operation\":\"windows\",\"pid\":1}'");
  }
  EXPECT_EQ(out,
            "{\"error\":\"desktop_host.permission_required\"}\n{\"error\":\"desktop_host.permission_required\"}\n");
  EXPECT_EQ(run(std::string(KYN_DESKTOP_CALL) + " '{\"operation\":\"availability\"}'"), "{\"result\":{}}\n");
}

TEST_F(DesktopTest, AWindowThatVanishedDuringACallEndsNothing) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  ::Window root = DefaultRootWindow(d);
  Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  auto activeWindow = [&] {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    unsigned long w = 0;
    if (XGetWindowProperty(d, root, active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && count == 1)
      w = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return w;
  };
  auto setActive = [&](unsigned long w) {
    XChangeProperty(d, root, active, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&w), 1);
    XSync(d, False);
  };
  unsigned long before = activeWindow();
  // The window manager names a window as active that is gone by the time the engine asks it
  // for its process: the request fails inside the window system.
  ::Window gone = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(d, gone);
  std::string out;
  for (int i = 0; i < 3; ++i) {  // the window manager may name another window meanwhile
    setActive(gone);
    out = run(std::string(KYN_DESKTOP_CALL) + " '{\"operation\":\"discover\",\"retained\":[]}'; echo status $?");
    if (activeWindow() == gone) break;
  }
  setActive(before);
  XCloseDisplay(d);
  EXPECT_EQ(out, "{\"error\":\"desktop_host.ax_failure\"}\nstatus 2\n");
}

TEST_F(DesktopTest, TheProtocolRefusesBadRequests) {
  std::string out = run(std::string(KYN_DESKTOP_CALL) +
                        " '[1]' 'nope' '{\"operation\":\"validate\",\"target\":{\"pid\":\"1\",\"window_id\":\"x\"}}'"
                        " '{\"operation\":\"validate\",\"target\":{\"pid\":1,\"window_id\":\"never\"}}'"
                        " '{\"operation\":\"discover\",\"retained\":{}}'");
  EXPECT_EQ(out,
            "{\"error\":\"desktop_host.invalid_request\"}\n{\"error\":\"desktop_host.invalid_request\"}\n"
            "{\"error\":\"desktop_host.invalid_request\"}\n{\"error\":\"desktop_host.target_gone\"}\n"
            "{\"error\":\"desktop_host.invalid_request\"}\n");
}

TEST_F(DesktopTest, PasswordFieldsAreSecureAndEmpty) {
  Fixture a({"--title", "Secrets", "--at", "10,10"});
  Target t = windowOf(a);
  activate("Front");
  auto [id, snap] = session(t);
  const Element* pw = find(snap, "Password entry");
  ASSERT_NE(pw, nullptr);
  EXPECT_TRUE(pw->Secure);
  EXPECT_EQ(pw->Value, "");
  EXPECT_TRUE(pw->Actions.empty());
  for (const auto& e : snap.Elements) EXPECT_EQ(e.Value.find("hunter2"), std::string::npos) << e.Title;
  const Element* ro = find(snap, "Read-only entry");
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(ro->Value, "fixed");
  EXPECT_EQ(std::count(ro->Actions.begin(), ro->Actions.end(), "set_value"), 0);
  const Element* off = find(snap, "Disabled");
  ASSERT_NE(off, nullptr);
  EXPECT_FALSE(off->Enabled);
  EXPECT_TRUE(off->Actions.empty());
  // A window showing a secret is never pictured.
  EXPECT_EQ(CodeOf(host->Capture(ctx, id)), "desktop_host.capture_sensitive");
}

TEST_F(DesktopTest, PressChangesTheLabelAndSetValueFillsTheEntry) {
  Fixture a({"--title", "Actions", "--at", "10,10"});
  Target t = windowOf(a);
  activate("Front");
  auto [id, snap] = session(t);
  const Element* press = find(snap, "Press me");
  ASSERT_NE(press, nullptr);
  ASSERT_TRUE(host->Perform(ctx, Command{id, snap.Revision, press->ID, "press", ""}).Status);
  // The same id is spent.
  EXPECT_EQ(CodeOf(host->Perform(ctx, Command{id, snap.Revision, press->ID, "press", ""}).Status),
            "desktop_host.snapshot_required");
  Snapshot after;
  for (int i = 0; i < 40; ++i) {  // the toolkit runs the click from its main loop
    after = fresh(id);
    if (find(after, "Pressed 1")) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(find(after, "Pressed 1"), nullptr);

  const Element* entry = find(after, "Name entry");
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(host->Perform(ctx, Command{id, after.Revision, entry->ID, "set_value", "hello there"}).Status);
  Snapshot filled = fresh(id);
  ASSERT_NE(find(filled, "Name entry"), nullptr);
  EXPECT_EQ(find(filled, "Name entry")->Value, "hello there");
}

TEST_F(DesktopTest, APointerMoveDuringTheActionIsReported) {
  Fixture a({"--title", "Pointer", "--at", "10,10"});
  Target t = windowOf(a);
  activate("Front");
  auto [id, snap] = session(t);
  const Element* entry = find(snap, "Pointer entry");
  ASSERT_NE(entry, nullptr);
  auto r = host->Perform(ctx, Command{id, snap.Revision, entry->ID, "set_value", "move"});
  EXPECT_EQ(CodeOf(r.Status), "desktop_host.input_changed");
  EXPECT_EQ(r.Session.Phase, "paused");
}

TEST_F(DesktopTest, ManyWidgetsAreCutAt256) {
  Fixture a({"--title", "Many", "--buttons", "300", "--at", "10,10"});
  Target t = windowOf(a);
  activate("Front");
  auto [id, snap] = session(t);
  // A walk also stops at its time budget, which a loaded machine can reach first; that
  // cut says nothing of the cap, so look again.
  for (int i = 0; i < 3 && snap.Elements.size() < 256u; ++i) snap = fresh(id);
  EXPECT_EQ(snap.Elements.size(), 256u);
  EXPECT_TRUE(snap.Truncated);
  EXPECT_EQ(CodeOf(host->Capture(ctx, id)), "desktop_host.capture_sensitive");
}

// Reading the elements in exchanges of many requests, and from the application's cache, lists
// exactly what reading one property per request lists: the same elements in the same order with
// the same roles, texts, states and actions, secure fields included.
TEST_F(DesktopTest, BatchedReadsListWhatOneRequestAtATimeLists) {
  Fixture plain({"--title", "Plain", "--at", "10,10"});
  Fixture many({"--title", "Many", "--buttons", "40", "--at", "10,10"});
  Fixture deep({"--title", "Deep", "--nest", "12", "--no-password", "--at", "10,10"});
  uintptr_t token = registerCallContext(ctx);
  for (const Fixture* f : {&plain, &many, &deep}) {
    windowOf(*f);
    std::vector<native::Ref> windows;
    ASSERT_EQ(native::applicationWindows(f->pid(), windows), "");
    ASSERT_FALSE(windows.empty());
    native::WindowEntry w{.element = windows[0]};
    Json one, batched;
    ASSERT_EQ(native::inspectWith(w, token, one, true), "");
    ASSERT_EQ(native::inspect(w, token, batched), "");
    auto withoutIDs = [](Json j) {
      for (auto& e : j["elements"]) e.erase("id");
      return j;
    };
    EXPECT_EQ(withoutIDs(batched), withoutIDs(one)) << "fixture " << f->pid();
    EXPECT_GT(batched["elements"].size(), 5u);
  }
  unregisterCallContext(token);
}

TEST_F(DesktopTest, DeeplyNestedElementsAreNotListed) {
  Fixture a({"--title", "Deep", "--nest", "12", "--no-password", "--at", "10,10"});
  Fixture shallow({"--title", "Shallow", "--nest", "2", "--no-password", "--at", "10,10"});
  Target t = windowOf(a);
  activate("Front");
  auto [id, snap] = session(t);
  EXPECT_EQ(find(snap, "Bottom button"), nullptr);
  EXPECT_TRUE(snap.Truncated);
  auto [other, near] = session(windowOf(shallow));
  (void)other;
  EXPECT_NE(find(near, "Bottom button"), nullptr);
  EXPECT_FALSE(near.Truncated);
}

TEST_F(DesktopTest, CaptureShowsTheWindowsOwnPixelsAlsoWhenCovered) {
  Fixture p({"--title", "Paint", "--paint", "--size", "800x600", "--at", "20,20"});
  Target t = windowOf(p);
  activate("Front");
  moveWindow("Front", 100, 100);  // covers part of the red quadrant
  auto [id, snap] = session(t);
  (void)snap;
  auto img = host->Capture(ctx, id);
  ASSERT_TRUE(img) << img.error().Message();
  EXPECT_EQ(img->Width, 800);
  EXPECT_EQ(img->Height, 600);
  auto png = DecodePNG(Base64Decode(img->Data).value());
  ASSERT_TRUE(png);
  auto px = [&](int x, int y) {
    const uint8_t* p = &png->rgb[(static_cast<size_t>(y) * png->width + x) * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // Quadrants: red, green / blue, yellow; (150, 150) lies under the covering window.
  EXPECT_EQ(px(150, 150), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(px(10, 10), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(px(790, 10), (std::array<int, 3>{0, 255, 0}));
  EXPECT_EQ(px(10, 590), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(px(790, 590), (std::array<int, 3>{255, 255, 0}));

  // Only the target was redirected, and only for the picture: the covering window and the
  // target itself draw on screen as before.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  for (const char* title : {"Front", "Paint"}) {
    unsigned long frame = frameOf(d, title);
    ASSERT_NE(frame, 0u) << title;
    EXPECT_FALSE(redirected(d, frame)) << title;
  }
  std::string client = run("xdotool search --sync --name '^Paint$' 2>/dev/null | head -1");
  EXPECT_FALSE(redirected(d, std::strtoul(client.c_str(), nullptr, 10)));
  XCloseDisplay(d);
}

}  // namespace
}  // namespace kyn::desktophost
