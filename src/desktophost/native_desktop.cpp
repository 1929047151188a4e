// The Linux engine's entry points, dispatcher and shared steps. AT-SPI stands for the
// accessibility interface, X11 (EWMH properties) for the window server and /proc for the
// running-application records.

#include <gio/gio.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>

#include "base/mutex.h"
#include "desktophost/desktop_abi.h"
#include "desktophost/native_platform.h"
#include "desktophost/types.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kyn::desktophost::native {

// --- references --------------------------------------------------------------

Ref::Ref(AtspiAccessible* a) : a_(a) {}
// Copying takes a reference of its own, while the constructor from a raw pointer adds none and so
// takes over the caller's. Wrapping a pointer that someone else still has to release would drop it
// twice.
Ref::Ref(const Ref& o) : a_(o.a_) {
  if (a_) g_object_ref(a_);
}
Ref& Ref::operator=(const Ref& o) {
  if (this == &o) return *this;
  // The new object is referenced before the old one is released. Two Refs may hold the same
  // object, and releasing first could free it before it is taken again.
  if (o.a_) g_object_ref(o.a_);
  if (a_) g_object_unref(a_);
  a_ = o.a_;
  return *this;
}
Ref::~Ref() {
  if (a_) g_object_unref(a_);
}
bool Ref::operator==(const Ref& o) const {
  // Two empty Refs are equal, an empty and a filled one are not. Separate proxies can stand for
  // one remote object, so beyond pointer identity the bus name and object path decide; when either
  // is missing, the answer is "different".
  if (a_ == o.a_) return true;
  if (!a_ || !o.a_) return false;
  auto* x = ATSPI_OBJECT(a_);
  auto* y = ATSPI_OBJECT(o.a_);
  if (!x->app || !y->app || !x->path || !y->path || !x->app->bus_name || !y->app->bus_name) return false;
  return std::strcmp(x->path, y->path) == 0 && std::strcmp(x->app->bus_name, y->app->bus_name) == 0;
}

EngineHost::~EngineHost() {
  if (display) {
    // The pointer leaves the error handler's set before the connection is freed. A later
    // connection could get the same address, and its errors would then be dropped as if they were
    // the engine's.
    forgetDisplay(display);
    XCloseDisplay(display);
  }
}

// --- helpers -----------------------------------------------------------------

bool cancelled(uintptr_t token) {
  return KYNDesktopIsCancelled(token) != 0;
}

double uptime() {
  // The monotonic clock does not jump when the wall clock is set, so deadlines and elapsed times
  // computed from it hold. The value only means something as a difference.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string newUUID() {
  // One generator per thread, seeded on that thread's first call, so no lock is needed.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  uint64_t a = rng(), b = rng();
  // Random bits become a version 4 UUID: this mask puts 4 in the version digit, the next one sets
  // the top two bits of b to binary 10, the variant. The third group therefore starts with 4 and
  // the fourth with 8, 9, A or B.
  a = (a & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
  b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  char buf[40];
  // The groups are 8, 4 and 4 digits from a, then the top 16 and low 48 bits of b as 4 and 12
  // digits. With four hyphens that is 36 characters plus the terminator, which fits buf.
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>(a >> 16 & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  return buf;
}

std::string clampText(const char* text) {
  if (!text) return {};
  // Count UTF-16 code units: one per code point, two above the basic plane.
  size_t units = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0, n = std::strlen(text);
  while (i < n) {
    unsigned char c = p[i];
    // The lead byte gives the sequence length: 0xE2 >> 4 is 14, so three bytes; 0xF0 >> 3 is 30,
    // so four bytes and two units. A byte that fits no pattern counts as one byte and one unit, so
    // the loop moves on even in malformed text.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    size_t add = len == 4 ? 2 : 1;
    // The cut falls between sequences. With 2047 units counted, a four-byte character would make
    // 2049 and is left out whole.
    if (units + add > 2048) break;
    units += add;
    i += len;
  }
  // A sequence cut short at the end of the text can carry i past n; the minimum keeps the copy
  // inside the string.
  return std::string(text, std::min(i, n));
}

Code mapError(const GError* err) {
  // The error stays the caller's to free. No error object at all still maps to a failure, so
  // callers may pass null after a call that failed without saying why.
  if (!err) return code::kAXFailure;
  if (err->domain == G_DBUS_ERROR) {
    switch (err->code) {
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        return code::kTargetGone;
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_NO_REPLY:
        return code::kTargetUnresponsive;
      default:
        break;
    }
  }
  // libatspi reports bus failures with its own domain and the D-Bus error name in the text.
  const char* m = err->message ? err->message : "";
  if (std::strstr(m, "UnknownObject") || std::strstr(m, "UnknownMethod") || std::strstr(m, "ServiceUnknown") ||
      std::strstr(m, "NameHasNoOwner") || std::strstr(m, "Unknown object") || std::strstr(m, "was not provided")) {
    return code::kTargetGone;
  }
  if (std::strstr(m, "NoReply") || std::strstr(m, "Timeout") || std::strstr(m, "timed out") ||
      std::strstr(m, "Did not receive a reply")) {
    return code::kTargetUnresponsive;
  }
  if (std::strstr(m, "Disconnected") || std::strstr(m, "NoServer")) {
    // A lost bus has two readings: with accessibility switched off the user has to act, otherwise
    // the target is unavailable for now. Asking again separates them, at the price of more bus
    // calls on this path.
    return accessibilityTrusted() ? code::kTargetUnavailable : code::kPermissionRequired;
  }
  return code::kAXFailure;
}

namespace {
int messagingTimeoutMS = 0;  // engine calls are serialised by the host
}  // namespace

void setTimeout(int ms) {
  // The value is kept because timeoutAsError measures against it. Calling atspi_set_timeout
  // directly would leave the two out of step. The setting is global and stays in force until the
  // next call, so each step sets the limit it needs.
  messagingTimeoutMS = ms;
  atspi_set_timeout(ms, ms);
}

void timeoutAsError(double started, GError*& err) {
  // Covers calls that come back empty without an error. With a 400 ms limit, an empty answer after
  // 410 ms becomes a timeout, which mapError turns into kTargetUnresponsive; after 5 ms err stays
  // null and the answer stands. The start time must be taken right before the call, and an error
  // made here is the caller's to free.
  if (err || messagingTimeoutMS <= 0 || (uptime() - started) * 1000.0 < messagingTimeoutMS) return;
  err = g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT, "the application did not answer in time");
}

void logSystem(const std::string& line) {
  // The text goes through "%s" because names of applications end up in it, and a percent sign
  // there must not be read as a format.
  syslog(LOG_NOTICE, "%s", line.c_str());
}

// --- accessibility bus -------------------------------------------------------

namespace {

GMainContext* privateContext = nullptr;

// libatspi would attach its bus to the default main context, which the toolkit's main loop
// iterates on another thread; it gets a context of its own that only engine calls pump.
void ensureInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    atspi_init();
    privateContext = g_main_context_new();
    atspi_set_main_context(privateContext);
  });
  // Handles events already waiting on the private context without blocking, on every request after
  // the first as well, since no loop runs it between calls.
  while (g_main_context_iteration(privateContext, FALSE)) {
  }
}

// The desktop's accessibility switch: on while a screen reader runs or the user turned
// accessibility on in the desktop settings. Off, applications may not answer on the bus.
bool accessibilityEnabled(GDBusConnection* session) {
  GError* err = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
  // No answer within two seconds, or any other failure, counts as switched off.
  if (!reply) {
    if (err) g_error_free(err);
    return false;
  }
  GVariant* value = nullptr;
  // Unpacking "(v)" hands out a new reference to the inner value, so value and reply are both
  // released below.
  g_variant_get(reply, "(v)", &value);
  // The type is checked first because g_variant_get_boolean may only be used on a boolean.
  bool on = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return on;
}

// The accessibility bus itself answers.
bool accessibilityBusReachable(GDBusConnection* session) {
  GError* err = nullptr;
  // An address in the environment takes precedence and is tested by connecting and dropping the
  // connection again. An empty variable counts as unset.
  if (const char* addr = std::getenv("AT_SPI_BUS_ADDRESS"); addr && *addr) {
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(addr, G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT,
                                                                nullptr, nullptr, &err);
    if (err) g_error_free(err);
    if (!c) return false;
    g_object_unref(c);
    return true;
  }
  // Without the variable the session bus is asked for the address. An answer is enough; the
  // address itself is not used.
  GVariant* reply =
      g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
  if (!reply) {
    if (err) g_error_free(err);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

bool accessibilityTrusted() {
  GError* err = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!session) {
    if (err) g_error_free(err);
    return false;
  }
  // The switch is tested first, so the bus is not contacted when accessibility is off.
  // g_bus_get_sync returns a connection shared by the process, and the unref below gives back only
  // this reference.
  bool trusted = accessibilityEnabled(session) && accessibilityBusReachable(session);
  g_object_unref(session);
  return trusted;
}

namespace {

AtspiAccessible* desktop() {
  AtspiAccessible* d = atspi_get_desktop(0);
  // Without clearing the cache, the child count could come from an earlier call and miss
  // applications started or ended since. The caller owns the returned reference.
  if (d) atspi_accessible_clear_cache(d);
  return d;
}

}  // namespace

Ref applicationElement(int pid, Code& c) {
  // An empty Code means success throughout the engine. On return either the Ref is filled and c is
  // empty, or the Ref is empty and c says why.
  c.clear();
  Ref d(desktop());
  if (!d) {
    c = code::kAXFailure;
    return {};
  }
  GError* err = nullptr;
  double started = uptime();
  int n = atspi_accessible_get_child_count(d.get(), &err);
  // Zero is a valid count when it came quickly; the search then ends in kTargetGone. Only a slow
  // zero or a negative count is turned into a timeout.
  if (n <= 0) timeoutAsError(started, err);
  if (err) {
    c = mapError(err);
    g_error_free(err);
    return {};
  }
  for (int i = 0; i < n; ++i) {
    Ref app(atspi_accessible_get_child_at_index(d.get(), i, nullptr));
    // An entry that cannot be read is passed over, so one hanging application does not hide the
    // one being looked for. Each such entry can still cost up to the timeout the caller has set.
    if (!app) continue;
    atspi_accessible_clear_cache(app.get());
    GError* e = nullptr;
    guint p = atspi_accessible_get_process_id(app.get(), &e);
    if (e) {
      g_error_free(e);
      continue;
    }
    if (static_cast<int>(p) == pid) return app;
  }
  c = code::kTargetGone;
  return {};
}

Code applicationWindows(int pid, std::vector<Ref>& out) {
  out.clear();
  // This limit is still in force after the return; callers that go on talking to the application
  // set their own.
  setTimeout(400);
  Code c;
  Ref app = applicationElement(pid, c);
  if (!app) return c;
  GError* err = nullptr;
  double started = uptime();
  int n = atspi_accessible_get_child_count(app.get(), &err);
  if (n <= 0) timeoutAsError(started, err);
  if (err) {
    c = mapError(err);
    g_error_free(err);
    return c;
  }
  for (int i = 0; i < n; ++i) {
    GError* e = nullptr;
    started = uptime();
    AtspiAccessible* w = atspi_accessible_get_child_at_index(app.get(), i, &e);
    if (!w) timeoutAsError(started, e);
    // One unreadable child fails the whole call. Callers take a window that is not in the list for
    // closed, so a list with gaps would make them forget live windows. After a failure, out may
    // hold a partial list and must not be used.
    if (e) {
      c = mapError(e);
      g_error_free(e);
      if (w) g_object_unref(w);
      return c;
    }
    if (!w) return code::kAXFailure;
    out.emplace_back(w);
  }
  return {};
}

// --- running applications ----------------------------------------------------

std::optional<AppIdentity> runningApp(int pid) {
  if (pid < 1) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  // The command name may hold spaces and parentheses; the fields resume after the last ')'.
  size_t close = stat.rfind(')');
  // The fields start two characters after the parenthesis, past the space. For "42 (a) b) S 1" the
  // last ')' is found, and the first field read is "S".
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  std::vector<std::string> fields;
  size_t i = close + 2;
  while (i < stat.size()) {
    size_t sp = stat.find(' ', i);
    if (sp == std::string::npos) sp = stat.size();
    fields.push_back(stat.substr(i, sp - i));
    i = sp + 1;
  }
  // fields[0] is the state (field 3); the start time is field 22.
  if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
  AppIdentity id;
  id.pid = pid;
  // The list starts at field 3, so field 22 is at index 22 - 3 = 19. The start time tells two
  // processes apart that had the same pid one after the other.
  id.startTicks = std::strtoull(fields[19].c_str(), nullptr, 10);
  char exe[4096];
  // readlink adds no terminator, hence the byte held back and the explicit zero. It fails for
  // kernel threads and for processes the user may not look into; these count as not running.
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
  if (n <= 0) return std::nullopt;
  exe[n] = 0;
  std::string path(exe);
  // Linux appends this suffix, ten characters long, once the executable has been removed or
  // replaced on disk. Dropping it keeps the name stable when an application is upgraded while it
  // runs.
  if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
  id.bundle = path.substr(path.rfind('/') + 1);
  return id;
}

bool sameApp(const WindowEntry& w, const std::optional<AppIdentity>& app) {
  // A start time of zero, which strtoull also gives for unreadable digits, never matches: without
  // it a reused pid could not be noticed.
  return app && app->startTicks != 0 && *app == w.app;
}

// --- window system -----------------------------------------------------------

// --- X errors ----------------------------------------------------------------
// Xlib's own handler ends the process on any error, and a window can vanish between two
// requests of one call. Errors on the engine's connections are dropped (the request then
// reads as failed); errors on other connections (the toolkit's) go to the handler that was
// there before.

namespace {

// The error handler is one for the process and runs on whichever thread is using Xlib, so the set
// needs a lock.
Mutex xDisplaysMu;
std::set<Display*> xDisplays KYN_GUARDED_BY(xDisplaysMu);
XErrorHandler previousXHandler = nullptr;

int onXError(Display* d, XErrorEvent* e) {
  {
    // The lock ends with this block, so the earlier handler runs without it.
    MutexLock lk(xDisplaysMu);
    if (xDisplays.contains(d)) return 0;
  }
  return previousXHandler ? previousXHandler(d, e) : 0;
}

}  // namespace

void forgetDisplay(Display* d) {
  MutexLock lk(xDisplaysMu);
  xDisplays.erase(d);
}

Display* display(EngineHost& host) {
  // The connection is opened on first use and then belongs to the host, whose destructor closes
  // it. A failed open is not remembered; the next call tries again.
  if (host.display) return host.display;
  host.display = XOpenDisplay(nullptr);
  if (!host.display) return nullptr;
  static std::once_flag installed;
  std::call_once(installed, [] { previousXHandler = XSetErrorHandler(onXError); });
  MutexLock lk(xDisplaysMu);
  xDisplays.insert(host.display);
  return host.display;
}

namespace {

bool windowProperty(Display* d, ::Window w, const char* name, Atom type, std::vector<unsigned long>& out) {
  out.clear();
  // True means the name is looked up but not created. If no client has ever used it, no window can
  // carry the property.
  Atom prop = XInternAtom(d, name, True);
  if (prop == None) return false;
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // The length is given in 32-bit units, so at most 4096 items are read. A property of another
  // type succeeds with no items, and the function then returns false because out is empty.
  if (XGetWindowProperty(d, w, prop, 0, 4096, False, type, &actual, &format, &count, &after, &data) != Success) {
    return false;
  }
  if (data && format == 32) {
    // Xlib delivers 32-bit items as an array of long, eight bytes each on 64-bit Linux. Reading
    // them as 32-bit integers would give wrong values.
    auto* v = reinterpret_cast<unsigned long*>(data);
    out.assign(v, v + count);
  }
  if (data) XFree(data);
  return !out.empty();
}

int windowPID(Display* d, ::Window w) {
  std::vector<unsigned long> v;
  if (!windowProperty(d, w, "_NET_WM_PID", XA_CARDINAL, v)) return 0;
  return static_cast<int>(v[0]);
}

}  // namespace

int frontmostPID(EngineHost& host) {
  Display* d = display(host);
  if (!d) return 0;
  std::vector<unsigned long> v;
  // Zero stands for no known application in front: no display, no active window, or one that does
  // not state its pid.
  if (!windowProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW, v) || v[0] == 0) return 0;
  return windowPID(d, static_cast<::Window>(v[0]));
}

bool pointer(EngineHost& host, int& x, int& y) {
  Display* d = display(host);
  if (!d) return false;
  ::Window root, child;
  int wx, wy;
  unsigned int mask;
  // Coordinates are relative to the root window. The result is false when the pointer is on
  // another screen.
  return XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
}

std::set<int> regularPIDs(EngineHost& host) {
  std::set<int> out;
  Display* d = display(host);
  if (!d) return out;
  std::vector<unsigned long> clients;
  // When the list cannot be read, clients stays empty and so does the result. Windows that do not
  // state a pid are left out.
  windowProperty(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW, clients);
  for (unsigned long w : clients) {
    if (int pid = windowPID(d, static_cast<::Window>(w)); pid > 0) out.insert(pid);
  }
  return out;
}

// --- target resolution -------------------------------------------------------

Code resolveTarget(EngineHost& host, const Json& target, std::shared_ptr<WindowEntry>& out) {
  auto pid = target.find("pid");
  auto wid = target.find("window_id");
  if (pid == target.end() || !pid->is_number() || wid == target.end() || !wid->is_string()) {
    return code::kInvalidRequest;
  }
  auto it = host.windows.find(wid->get<std::string>());
  if (it == host.windows.end() || it->second->app.pid != json::Integer<int64_t>(*pid)) return code::kTargetGone;
  auto& w = it->second;
  // The pid alone is not enough: after a relaunch or pid reuse the start time differs and the id
  // no longer holds. This reads only /proc, so it comes before the slower bus calls.
  if (!sameApp(*w, runningApp(w->app.pid))) return code::kTargetGone;
  if (frontmostPID(host) == w->app.pid) return code::kTargetForeground;
  std::vector<Ref> windows;
  if (Code c = applicationWindows(w->app.pid, windows); !c.empty()) return c;
  bool found = false;
  // The stored element is compared by bus name and path with the windows the application reports
  // now, which catches a window closed since its id was issued.
  for (const auto& e : windows) found = found || e == w->element;
  if (!found) return code::kTargetGone;
  setTimeout(200);
  GError* err = nullptr;
  AtspiStateSet* states = atspi_accessible_get_state_set(w->element.get());
  if (!states) return code::kAXFailure;
  bool minimized = atspi_state_set_contains(states, ATSPI_STATE_ICONIFIED);
  bool defunct = atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT);
  g_object_unref(states);
  if (err) g_error_free(err);
  if (defunct) return code::kTargetGone;
  if (minimized) return code::kTargetMinimized;
  // Set only after every check has passed, so the caller gets an entry exactly when the returned
  // code is empty.
  out = w;
  return {};
}

}  // namespace kyn::desktophost::native

// --- exported functions ------------------------------------------------------

using namespace kyn::desktophost;
using namespace kyn::desktophost::native;

extern "C" void* KYNDesktopCreate(void) {
  return new EngineHost();
}

extern "C" void KYNDesktopDestroy(void* handle) {
  // Deleting the host also closes its X connection. A null handle is allowed.
  delete static_cast<EngineHost*>(handle);
}

extern "C" void KYNDesktopReleaseWindow(void* handle, const char* window_id) {
  if (!handle || !window_id) return;
  // An unknown id is ignored. After release, a request naming the id ends in kTargetGone.
  static_cast<EngineHost*>(handle)->windows.erase(window_id);
}

namespace {

Code dispatch(EngineHost& host, const kyn::Json& req, uintptr_t token, kyn::Json& result) {
  if (!req.is_object()) return code::kInvalidRequest;
  if (cancelled(token)) return code::kCancelled;
  // Checked on each request, since the user can switch accessibility off at any time, and before
  // ensureInit, so libatspi is not started without it.
  if (!accessibilityTrusted()) return code::kPermissionRequired;
  ensureInit();
  std::string op = req.value("operation", std::string());
  if (op == "availability") {
    result = kyn::Json::object();
    return {};
  }
  if (op == "discover") {
    // A missing list is passed on as null, which discover rejects as an invalid request; a caller
    // that retains nothing has to send an empty array.
    auto r = req.find("retained");
    return discover(host, r == req.end() ? kyn::Json() : *r, token, result);
  }
  if (op == "windows") {
    int pid = 0;
    // A missing or unusable pid becomes 0, which runningApp refuses, so the answer is kTargetGone.
    if (auto p = req.find("pid"); p != req.end()) pid = kyn::json::Integer<int>(*p).value_or(0);
    return listWindows(host, pid, token, uptime() + 3.0, result);
  }
  auto t = req.find("target");
  if (t == req.end() || !t->is_object()) return code::kInvalidRequest;
  std::shared_ptr<WindowEntry> w;
  // Every remaining operation passes through here first, so a target problem is reported even when
  // the operation name is unknown.
  if (Code c = resolveTarget(host, *t, w); !c.empty()) return c;
  if (op == "inspect") return inspect(*w, token, result);
  if (op == "capture") return capture(host, *w, *t, token, result);
  if (op == "perform") {
    auto cmd = req.find("command");
    if (cmd == req.end() || !cmd->is_object()) return code::kInvalidRequest;
    if (Code c = perform(host, *w, *cmd, token); !c.empty()) return c;
    result = kyn::Json::object();
    return {};
  }
  // Resolving the target was the whole test; nothing is left to do.
  if (op == "validate") {
    result = kyn::Json::object();
    return {};
  }
  return code::kInvalidRequest;
}

}  // namespace

extern "C" char* KYNDesktopCall(void* handle, const char* request, uintptr_t token) {
  // Null is returned for these bad arguments or when the reply cannot be written out. Engine
  // failures come back as text with an "error" member.
  if (!handle || !request || token == 0) return nullptr;
  kyn::Json reply;
  auto parsed = kyn::ParseJson(request);
  kyn::Json result;
  Code c = parsed ? dispatch(*static_cast<EngineHost*>(handle), *parsed, token, result) : code::kInvalidRequest;
  if (!c.empty()) {
    reply = kyn::Json{{"error", c}};
  } else {
    reply = kyn::Json{{"result", result.is_null() ? kyn::Json::object() : result}};
  }
  std::string text;
  try {
    // Titles come from other applications and may hold invalid UTF-8. The replace handler
    // substitutes such bytes, where the default would throw.
    text = reply.dump(-1, ' ', false, kyn::Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return nullptr;
  }
  // The copy is made with malloc and belongs to the caller, who releases it with free.
  return strdup(text.c_str());
}
