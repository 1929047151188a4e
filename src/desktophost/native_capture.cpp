// Pictures of one window from its own off-screen storage (Composite), so that whatever covers
// the window on screen never appears in them. The window is inspected before and after, and
// the picture is refused when the window, the focus or the pointer changed meanwhile.

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include "base/base64.h"
#include "desktophost/native_platform.h"
#include "desktophost/png.h"
#include "desktophost/types.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>

namespace kyn::desktophost::native {

namespace {

constexpr int kMaxSide = 2048;
constexpr size_t kMaxPNGBytes = 4194304;

struct Frame {
  int x, y, width, height;
  bool operator==(const Frame&) const = default;
};

std::optional<Frame> frameOf(AtspiAccessible* a) {
  AtspiComponent* c = atspi_accessible_get_component_iface(a);
  if (!c) return std::nullopt;
  GError* err = nullptr;
  AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &err);
  g_object_unref(c);
  if (err) {
    g_error_free(err);
    if (r) g_free(r);
    return std::nullopt;
  }
  if (!r) return std::nullopt;
  Frame f{r->x, r->y, r->width, r->height};
  g_free(r);
  return f;
}

Code safetyCheck(WindowEntry& w, uintptr_t token) {
  Json inspection;
  if (Code c = inspect(w, token, inspection); !c.empty()) return c;
  if (inspection["truncated"].get<bool>()) return code::kCaptureSensitive;
  for (const auto& e : inspection["elements"]) {
    if (e["secure"].get<bool>()) return code::kCaptureSensitive;
  }
  return {};
}

int propertyPID(Display* d, ::Window w) {
  Atom prop = XInternAtom(d, "_NET_WM_PID", True);
  if (prop == None) return 0;
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  int pid = 0;
  if (XGetWindowProperty(d, w, prop, 0, 1, False, AnyPropertyType, &actual, &format, &count, &after, &data) ==
          Success &&
      data && format == 32 && count == 1) {
    pid = static_cast<int>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

// The application's window whose pixels make the picture.
struct Source {
  ::Window client;
  int width, height;
};

void collectClients(Display* d, ::Window w, int depth, std::vector<::Window>& out) {
  if (propertyPID(d, w) > 0) {
    out.push_back(w);
    return;
  }
  if (depth >= 2) return;
  ::Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) collectClients(d, children[i], depth + 1, out);
  if (children) XFree(children);
}

// Every window of the process whose outer or client rectangle equals the frame.
std::vector<Source> matchingWindows(Display* d, int pid, const Frame& f) {
  std::vector<Source> out;
  ::Window root = DefaultRootWindow(d), r, parent, *tops = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, root, &r, &parent, &tops, &n)) return out;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes top{};
    if (!XGetWindowAttributes(d, tops[i], &top) || top.map_state != IsViewable) continue;
    std::vector<::Window> clients;
    collectClients(d, tops[i], 0, clients);
    for (::Window c : clients) {
      if (propertyPID(d, c) != pid) continue;
      XWindowAttributes ca{};
      if (!XGetWindowAttributes(d, c, &ca)) continue;
      int cx = 0, cy = 0;
      ::Window child;
      XTranslateCoordinates(d, c, root, 0, 0, &cx, &cy, &child);
      Frame outer{top.x, top.y, top.width + 2 * top.border_width, top.height + 2 * top.border_width};
      Frame inner{cx, cy, ca.width, ca.height};
      // The picture is the application's own area, without the window manager's decoration.
      if (outer == f || inner == f) {
        out.push_back(Source{c, ca.width, ca.height});
      }
    }
  }
  if (tops) XFree(tops);
  return out;
}

int shiftOf(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// Redirects one window into off-screen storage for as long as the picture is taken, and asks
// the application to paint it whole (an expose event: nothing is cleared), so the storage
// holds the window's own pixels also where others cover it. No other window is redirected.
class Redirected {
 public:
  Redirected(Display* d, ::Window w, int width, int height) : d_(d), w_(w) {
    XCompositeRedirectWindow(d_, w_, CompositeRedirectAutomatic);
    XEvent ev{};
    ev.xexpose.type = Expose;
    ev.xexpose.display = d_;
    ev.xexpose.window = w_;
    ev.xexpose.width = width;
    ev.xexpose.height = height;
    XSendEvent(d_, w_, False, ExposureMask, &ev);
    XSync(d_, False);
  }
  ~Redirected() {
    XCompositeUnredirectWindow(d_, w_, CompositeRedirectAutomatic);
    XSync(d_, False);
  }
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;

 private:
  Display* d_;
  ::Window w_;
};

// Waits until the application has repainted the exposed window: the first damage, then a
// short quiet spell; bounded, and ended early by cancellation.
void awaitRepaint(Display* d, Damage damage, int damageEvent, uintptr_t token) {
  const double start = uptime(), deadline = start + 1.0;
  double lastDamage = 0;
  while (!cancelled(token) && uptime() < deadline) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == damageEvent + XDamageNotify) lastDamage = uptime();
    }
    XDamageSubtract(d, damage, None, None);
    if (lastDamage > 0 && uptime() - lastDamage > 0.12) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Code picture(EngineHost& host, int pid, const Frame& f, uintptr_t token, Json& out) {
  Display* d = display(host);
  int event, error;
  if (!d || !XCompositeQueryExtension(d, &event, &error)) return code::kUnsupported;
  int major = 0, minor = 2;
  if (!XCompositeQueryVersion(d, &major, &minor) || (major == 0 && minor < 2)) return code::kUnsupported;
  int damageEvent = 0, damageError = 0;
  if (!XDamageQueryExtension(d, &damageEvent, &damageError)) return code::kUnsupported;
  if (f.width <= 0 || f.height <= 0) return code::kCaptureIdentity;
  auto sources = matchingWindows(d, pid, f);
  if (sources.size() != 1) return code::kCaptureIdentity;
  const Source& src = sources[0];
  if (src.width <= 0 || src.height <= 0) return code::kCaptureIdentity;
  Damage damage = XDamageCreate(d, src.client, XDamageReportNonEmpty);
  XImage* img = nullptr;
  {
    Redirected redirected(d, src.client, src.width, src.height);
    awaitRepaint(d, damage, damageEvent, token);
    // A redirected window answers image requests from its own storage, so what covers it
    // on screen never shows.
    if (!cancelled(token)) img = XGetImage(d, src.client, 0, 0, src.width, src.height, AllPlanes, ZPixmap);
  }
  XDamageDestroy(d, damage);
  XSync(d, False);
  if (cancelled(token)) {
    if (img) XDestroyImage(img);
    return code::kCancelled;
  }
  if (!img) return code::kCaptureIdentity;
  double scale = std::min(1.0, static_cast<double>(kMaxSide) / std::max(src.width, src.height));
  int w = std::max(1, static_cast<int>(std::ceil(src.width * scale)));
  int h = std::max(1, static_cast<int>(std::ceil(src.height * scale)));
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  int rs = shiftOf(img->red_mask), gs = shiftOf(img->green_mask), bs = shiftOf(img->blue_mask);
  for (int y = 0; y < h; ++y) {
    int sy = std::min(src.height - 1, static_cast<int>(y / scale));
    for (int x = 0; x < w; ++x) {
      int sx = std::min(src.width - 1, static_cast<int>(x / scale));
      unsigned long p = XGetPixel(img, sx, sy);
      uint8_t* o = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      o[0] = static_cast<uint8_t>((p & img->red_mask) >> rs);
      o[1] = static_cast<uint8_t>((p & img->green_mask) >> gs);
      o[2] = static_cast<uint8_t>((p & img->blue_mask) >> bs);
    }
  }
  XDestroyImage(img);
  if (cancelled(token)) return code::kCancelled;
  std::string png = EncodePNG(rgb.data(), w, h);
  if (png.empty() || png.size() > kMaxPNGBytes || w > kMaxSide || h > kMaxSide) return code::kLimitReached;
  out = Json{{"mime", "image/png"}, {"width", w}, {"height", h}, {"data_base64", Base64Encode(png)}};
  return {};
}

}  // namespace

Code capture(EngineHost& host, WindowEntry& w, const Json& target, uintptr_t token, Json& out) {
  if (Code c = safetyCheck(w, token); !c.empty()) return c;
  auto frame1 = frameOf(w.element.get());
  if (!frame1) {
    logSystem("[kyn-capture] retained AX window has no usable frame");
    return code::kCaptureIdentity;
  }
  int frontmost = frontmostPID(host);
  int px = 0, py = 0;
  if (frontmost < 1 || !pointer(host, px, py)) return code::kAXFailure;
  Json image;
  if (Code c = picture(host, w.app.pid, *frame1, token, image); !c.empty()) return c;
  std::shared_ptr<WindowEntry> again;
  if (Code c = resolveTarget(host, target, again); !c.empty()) return c;
  if (Code c = safetyCheck(w, token); !c.empty()) return c;
  auto frame2 = frameOf(w.element.get());
  if (!frame2 || !(*frame2 == *frame1)) {
    logSystem("[kyn-capture] AX window frame changed during capture");
    return code::kCaptureIdentity;
  }
  if (frontmostPID(host) != frontmost) return code::kFocusChanged;
  int qx = 0, qy = 0;
  if (!pointer(host, qx, qy) || qx != px || qy != py) return code::kInputChanged;
  if (cancelled(token)) return code::kCancelled;
  w.elements.clear();
  out = std::move(image);
  return {};
}

}  // namespace kyn::desktophost::native
