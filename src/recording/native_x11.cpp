/*
 * Lists X11 screens and windows as recording sources, checks that a listed one still exists, takes
 * still thumbnails and runs one recorder at a time. A source travels as a text id such as
 * "screen:66" or "window:4242:27262983": the listing builds it, and Validate splits it and asks
 * the server about its numbers again. Listing, checking and thumbnails share one display
 * connection under displayMu_, while Start opens a capture without that connection. The current
 * recorder sits under mu_, which is held just long enough to copy or swap the pointer, so slow
 * work on a recorder does not block other callers.
 */
#include "recording/native_x11.h"

#include <charconv>
#include <fstream>
#include <string>

#include "base/env.h"
#include "base/mutex.h"
#include "recording/native_encoder.h"
#include "recording/recorder.h"

#include "recording/native_capture.h"  // the X headers last

namespace kyn::recording {
namespace {

// One property as raw items; empty when absent or of another format.
std::vector<unsigned long> cardinals(Display* dpy, Window w, const char* name, Atom type) {
  Atom prop = XInternAtom(dpy, name, False);
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // The length 4096 counts 32-bit units, so at most 4096 items come back. A property of another
  // type reports a count of 0, which leaves the result empty.
  if (XGetWindowProperty(dpy, w, prop, 0, 4096, False, type, &actualType, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    auto* items = reinterpret_cast<unsigned long*>(data);  // format 32 arrives as longs
    out.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

// Same steps as cardinals, but for format 8, where count is a number of bytes. The length comes
// from count and not from a terminator, and 4096 units allow up to 16384 bytes.
std::string textProperty(Display* dpy, Window w, const char* name, Atom type) {
  Atom prop = XInternAtom(dpy, name, False);
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(dpy, w, prop, 0, 4096, False, type, &actualType, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 8) {
    out.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::optional<long> windowPID(Display* dpy, Window w) {
  auto pid = cardinals(dpy, w, "_NET_WM_PID", XA_CARDINAL);
  if (pid.empty()) return std::nullopt;
  return static_cast<long>(pid[0]);
}

std::string windowTitle(Display* dpy, Window w) {
  std::string title = textProperty(dpy, w, "_NET_WM_NAME", XInternAtom(dpy, "UTF8_STRING", False));
  // The older property is read with any type, so its bytes may be in an encoding other than UTF-8.
  // Dispatch replaces such bytes when it writes the reply.
  if (title.empty()) title = textProperty(dpy, w, "WM_NAME", AnyPropertyType);
  return title;
}

std::string applicationName(Display* dpy, Window w, long pid) {
  XClassHint hint{};
  std::string name;
  if (XGetClassHint(dpy, w, &hint) != 0) {
    // The class is copied before the hint's strings are released; both strings belong to the
    // caller and need their own XFree.
    if (hint.res_class != nullptr) name = hint.res_class;
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
  }
  // Without a class name the process name stands in. If that file cannot be read, the name stays
  // empty.
  if (name.empty()) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, name);
  }
  return name;
}

// The managed windows a user would pick: normal windows and dialogs; no menus, docks or
// desktop. Without a window manager every top-level window counts as normal.
bool isNormalOrDialog(Display* dpy, Window w) {
  auto types = cardinals(dpy, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  if (types.empty()) return true;
  Atom normal = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NORMAL", False);
  Atom dialog = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  // Just the first type counts, since clients list their types in order of preference.
  return types[0] == normal || types[0] == dialog;
}

std::vector<Window> candidateWindows(Display* dpy) {
  Window root = DefaultRootWindow(dpy);
  auto managed = cardinals(dpy, root, "_NET_CLIENT_LIST", XA_WINDOW);
  // The window manager's list wins when it has entries; otherwise the root's direct children are
  // used, which also covers a session with no window manager.
  if (!managed.empty()) return std::vector<Window>(managed.begin(), managed.end());
  std::vector<Window> out;
  Window rootReturn = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(dpy, root, &rootReturn, &parent, &children, &count) != 0 && children != nullptr) {
    out.assign(children, children + count);
    XFree(children);
  }
  return out;
}

// The pid has meaning only when listable is true; each early return leaves it at 0.
struct WindowFacts {
  bool listable = false;
  long pid = 0;
};

// Whether the window may be listed and recorded: viewable, at least 2x2, at least partly on
// the screen, a normal window or dialog, and owned by a process.
WindowFacts listableWindow(Display* dpy, Window w) {
  // The window can vanish between any two requests here, which the server reports as an error. The
  // trap is asked after the attributes and again after the property reads, so a half-read window
  // is never listed.
  XErrorTrap trap(dpy);
  WindowFacts facts;
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(dpy, w, &attrs) == 0 || trap.Failed()) return facts;
  // Override-redirect windows, such as menus and tooltips, bypass the window manager, and
  // InputOnly windows have no pixels to record.
  if (attrs.map_state != IsViewable || attrs.c_class != InputOutput || attrs.override_redirect) return facts;
  if (attrs.width < 2 || attrs.height < 2) return facts;
  int x = 0, y = 0;
  Window child = None;
  // Attributes give a position relative to the parent, which may be a window manager's frame, so
  // the origin is translated to root coordinates before the bounds test. A window 300 wide at x =
  // -300 ends at 0 and is rejected; at x = -299 one column is visible and it passes.
  XTranslateCoordinates(dpy, w, attrs.root, 0, 0, &x, &y, &child);
  int rootW = DisplayWidth(dpy, DefaultScreen(dpy)), rootH = DisplayHeight(dpy, DefaultScreen(dpy));
  if (x + attrs.width <= 0 || y + attrs.height <= 0 || x >= rootW || y >= rootH) return facts;
  auto pid = windowPID(dpy, w);
  if (!pid || !isNormalOrDialog(dpy, w) || trap.Failed()) return facts;
  facts.listable = true;
  facts.pid = *pid;
  return facts;
}

// A window being recorded stays valid while it is shown and keeps its owner, wherever it is
// moved or however small it is made.
bool shownWithOwner(Display* dpy, Window w, long pid) {
  XErrorTrap trap(dpy);
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(dpy, w, &attrs) == 0 || trap.Failed() || attrs.map_state != IsViewable) return false;
  auto owner = windowPID(dpy, w);
  // An absent pid compares unequal to any number, so a window that lost the property fails.
  // Comparing the owner also catches a window id that the server has since given to another
  // process.
  return !trap.Failed() && owner == pid;
}

std::vector<Source> screens(Display* dpy) {
  std::vector<Source> out;
  XErrorTrap trap(dpy);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
  if (res == nullptr) return out;
  for (int i = 0; i < res->noutput; ++i) {
    int x = 0, y = 0, w = 0, h = 0;
    // Outputs for which no rectangle is obtained are left out of the list.
    if (!OutputRect(dpy, res->outputs[i], x, y, w, h)) continue;
    auto id = static_cast<unsigned>(res->outputs[i]);
    out.push_back(Source{"screen:" + std::to_string(id), "screen", DisplayName(id, w, h), res->outputs[i]});
  }
  XRRFreeScreenResources(res);
  return out;
}

std::vector<Source> windows(Display* dpy) {
  std::vector<Source> out;
  for (Window w : candidateWindows(dpy)) {
    auto facts = listableWindow(dpy, w);
    if (!facts.listable) continue;
    // The trap inside listableWindow ended with that call, so the name reads need one of their
    // own.
    XErrorTrap trap(dpy);
    std::string name = WindowName(applicationName(dpy, w, facts.pid), windowTitle(dpy, w));
    if (trap.Failed()) continue;  // gone while we read it
    // The pid is part of the id so that Validate can compare owners later. The window is written
    // as an unsigned number because Validate parses it back into 32 bits.
    out.push_back(Source{"window:" + std::to_string(facts.pid) + ":" + std::to_string(static_cast<unsigned>(w)),
                         "window", std::move(name), w});
  }
  return out;
}

// Succeeds only if the whole text is one number that fits T. "12x", an empty text and, for a
// 32-bit unsigned T, "4294967296" all fail.
template <class T>
bool parseNumber(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The parts are views into id, so its text must outlive them. Empty parts are kept: "window::7"
// gives three parts with an empty middle one, which parseNumber then refuses.
std::vector<std::string_view> splitID(std::string_view id) {
  std::vector<std::string_view> parts;
  if (id.empty()) return parts;
  size_t start = 0;
  for (;;) {
    size_t colon = id.find(':', start);
    parts.push_back(id.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return parts;
}

}  // namespace

X11Platform& X11Platform::Shared() {
  // Destroyed at exit, which finishes a recording still running so its file stays playable.
  static X11Platform platform;
  return platform;
}

// A failed open leaves display_ null, so the next call tries again.
Display* X11Platform::displayLocked() {
  if (display_ == nullptr) display_ = OpenDisplay().release();  // kept for the process's life
  return display_;
}

bool X11Platform::Available() {
  MutexLock lock(displayMu_);
  return displayLocked() != nullptr;
}

// Linux has no screen-capture permission; the switch lets tests walk the refusal path.
bool X11Platform::PermissionGranted() {
  return env::GetOr("KYN_RECORDING_TEST_DENY_PERMISSION") != "1";
}

// Asks the server about this one id without listing everything. Windows go through shownWithOwner
// and not listableWindow, so one dragged off the screen or shrunk still validates. A malformed id,
// an unknown output and a closed window all end in the same error.
kyn::Status X11Platform::Validate(std::string_view sourceID) {
  auto parts = splitID(sourceID);
  MutexLock lock(displayMu_);
  Display* dpy = displayLocked();
  if (dpy == nullptr) return Fail("recording.source_lost");
  if (parts.size() == 2 && parts[0] == "screen") {
    uint32_t output = 0;
    int x = 0, y = 0, w = 0, h = 0;
    if (parseNumber(parts[1], output) && OutputRect(dpy, output, x, y, w, h)) return Ok();
  } else if (parts.size() == 3 && parts[0] == "window") {
    long pid = 0;
    uint32_t window = 0;
    // Window 0 is None in X and never names a real window.
    if (parseNumber(parts[1], pid) && parseNumber(parts[2], window) && window != 0) {
      if (shownWithOwner(dpy, window, pid)) return Ok();
    }
  }
  return Fail("recording.source_lost");
}

Result<std::vector<Source>> X11Platform::Enumerate() {
  MutexLock lock(displayMu_);
  Display* dpy = displayLocked();
  if (dpy == nullptr) return Fail("recording.sources_unavailable");
  auto out = screens(dpy);
  auto listed = windows(dpy);
  // Screens come first, then windows; the move iterators hand over the strings instead of copying
  // them.
  out.insert(out.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
  return out;
}

std::string X11Platform::Thumbnail(const Source& source) {
  // The capture borrows the shared connection, so the lock stays held until the picture has been
  // encoded. Every failure gives an empty string, so one bad source does not spoil a listing.
  MutexLock lock(displayMu_);
  Display* dpy = displayLocked();
  if (dpy == nullptr) return {};
  auto capture = OpenCapture(source, /*cursor=*/false, dpy);
  if (!capture || !(*capture)->Grab()) return {};
  const FrameView* frame = (*capture)->Latest();
  return frame != nullptr ? PNGThumbnail(*frame, 320, 200) : std::string();
}

// Capture and encoder are both opened before the running recorder is touched, so a failure in
// either returns its error and leaves that recording going.
kyn::Status X11Platform::Start(const Source& source, const StartRequest& request) {
  if (request.path.empty()) return Fail("recording.save_failed");
  auto capture = OpenCapture(source, request.cursor);
  if (!capture) return std::unexpected(capture.error());
  Size pixels = (*capture)->SourceSize();
  // The encoder and the recorder must get the same size, so it is worked out once from the
  // source's pixels and the requested limits.
  Size size = OutputSize(pixels.width, pixels.height, request.maxWidth, request.maxHeight);
  auto encoder = OpenMP4Encoder(request.path, size);
  if (!encoder) return std::unexpected(encoder.error());
  auto recorder = std::make_shared<Recorder>(std::move(*capture), std::move(*encoder), request.path, size);

  std::shared_ptr<Recorder> previous;
  {
    // Only the pointer is copied under the lock. Finish and Join run outside it, so a status
    // request need not wait for the old recording to end.
    MutexLock lock(mu_);
    previous = current_;
  }
  // A recorder still running is finished first, so that two never capture at once.
  if (previous) {
    previous->Finish();
    previous->Join();
  }
  recorder->Begin();
  {
    MutexLock lock(mu_);
    previous = std::exchange(current_, std::move(recorder));
  }
  return Ok();  // the replaced recorder is released here, outside the lock
}

// Empty only until the first successful Start. The pointer is never cleared, so a finished
// recorder can still be asked for its status.
std::optional<Json> X11Platform::RecorderStatus() {
  std::shared_ptr<Recorder> recorder;
  {
    MutexLock lock(mu_);
    recorder = current_;
  }
  if (!recorder) return std::nullopt;
  return recorder->Status();
}

// Finishes the recorder but does not join it or drop it from current_, so later status calls still
// reach it. The local shared_ptr keeps it alive if a Start replaces it meanwhile.
std::optional<Json> X11Platform::StopRecorder() {
  std::shared_ptr<Recorder> recorder;
  {
    MutexLock lock(mu_);
    recorder = current_;
  }
  if (!recorder) return std::nullopt;
  recorder->Finish();
  return recorder->Status();
}

}  // namespace kyn::recording
