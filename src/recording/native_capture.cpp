/*
 * Captures an X11 output or a single window into a 32-bit pixel buffer and can draw the pointer on
 * top. OpenCapture settles which connection to use and builds the matching capture; each Grab then
 * fills a Pixels buffer and leaves a view into it for Latest to return. X errors arrive later than
 * the requests that caused them and go to one handler for the whole process. An XErrorTrap on the
 * stack therefore collects those of one connection on the current thread, and syncs with the
 * server before it answers or goes away.
 */
#include "recording/native_capture.h"
#include "base/mutex.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace kyn::recording {
namespace {

// The innermost trap of this thread. Traps are linked outward through outer_, so they must be
// destroyed in the reverse order of their creation, as stack objects are.
thread_local XErrorTrap* activeTrap = nullptr;

Mutex handlerMu;
// Whatever handler was in place before ours; it receives the errors that neither a trap nor
// ownDisplays claims.
XErrorHandler chainedHandler KYN_GUARDED_BY(handlerMu) = nullptr;
std::vector<Display*> ownDisplays KYN_GUARDED_BY(handlerMu);  // errors on these never reach the process's handler

}  // namespace

// Xlib calls the handler on the thread that reads the error, which for our connections is
// the thread that made the request.
int trapHandler(Display* dpy, XErrorEvent* event) {
  // Traps for other connections are passed over: with a trap on A around one on B, an error on A
  // marks the outer one.
  for (XErrorTrap* t = activeTrap; t != nullptr; t = t->outer_) {
    if (t->dpy_ == dpy) {
      t->failed_ = true;
      return 0;
    }
  }
  XErrorHandler chained = nullptr;
  {
    // The lock is released before the chained handler runs, so a handler that comes back into this
    // code does not deadlock on handlerMu.
    MutexLock lock(handlerMu);
    if (std::find(ownDisplays.begin(), ownDisplays.end(), dpy) != ownDisplays.end()) return 0;
    chained = chainedHandler;
  }
  return chained != nullptr ? chained(dpy, event) : 0;
}

namespace {
// Runs for every new trap, so a handler that was installed after ours is moved behind it again.
void installHandler() {
  MutexLock lock(handlerMu);
  // Toolkits install their own handler at start-up; ours goes in front and passes theirs on.
  XErrorHandler previous = XSetErrorHandler(trapHandler);
  // If ours was already in place, storing it here would make trapHandler call itself without end.
  if (previous != trapHandler) chainedHandler = previous;
}
}  // namespace

XErrorTrap::XErrorTrap(Display* dpy) : dpy_(dpy), outer_(activeTrap) {
  installHandler();
  activeTrap = this;
}

// Errors of requests made under the trap may still be on their way. The sync brings them in while
// the trap is linked; after that the outer trap takes over.
XErrorTrap::~XErrorTrap() {
  XSync(dpy_, False);
  activeTrap = outer_;
}

// Waits for the server to handle all requests so far, then reads and clears the flag, so each call
// reports only errors since the one before. It costs a round trip to the server.
bool XErrorTrap::Failed() {
  XSync(dpy_, False);
  bool failed = failed_;
  failed_ = false;
  return failed;
}

DisplayPtr OpenDisplay() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return nullptr;
  MutexLock lock(handlerMu);
  ownDisplays.push_back(dpy);
  return DisplayPtr(dpy);
}

// A borrowed connection is left open, since its owner will close it.
void DisplayCloser::operator()(Display* d) const {
  if (d == nullptr || !owned) return;
  {
    // The inner scope matters: the trap's destructor syncs on d, so it has to run before the
    // connection is closed.
    XErrorTrap trap(d);  // late errors of the requests still in flight
  }
  XCloseDisplay(d);
  MutexLock lock(handlerMu);
  // Removed only after the close, so that an error reported during it still counts as one of ours.
  std::erase(ownDisplays, d);
}

// Looks up where an output lies on the root window. The rectangle is filled in only for a
// connected output that has a mode set and a size above zero.
bool OutputRect(Display* dpy, unsigned long output, int& x, int& y, int& width, int& height) {
  XErrorTrap trap(dpy);
  bool found = false;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
  if (res == nullptr) return false;
  for (int i = 0; i < res->noutput && !found; ++i) {
    if (res->outputs[i] != output) continue;
    XRROutputInfo* info = XRRGetOutputInfo(dpy, res, output);
    // An output can be connected and yet switched off; it then has no CRTC and shows no picture.
    if (info != nullptr && info->connection == RR_Connected && info->crtc != None) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, info->crtc)) {
        if (crtc->mode != None && crtc->width > 0 && crtc->height > 0) {
          x = crtc->x;
          y = crtc->y;
          width = static_cast<int>(crtc->width);
          height = static_cast<int>(crtc->height);
          found = true;
        }
        XRRFreeCrtcInfo(crtc);
      }
    }
    if (info != nullptr) XRRFreeOutputInfo(info);
  }
  XRRFreeScreenResources(res);
  // An X error makes the result false even when a rectangle was found, so callers must not use x,
  // y, width and height without checking it.
  return found && !trap.Failed();
}

namespace {

// One image buffer that the server fills: shared memory when the server offers it, else
// XGetImage's own copy.
class Pixels {
 public:
  Pixels(Display* dpy, Visual* visual, int depth) : dpy_(dpy), visual_(visual), depth_(depth) {
    useShm_ = XShmQueryExtension(dpy) == True;
  }
  ~Pixels() { release(); }

  // In shared memory mode this allocates the buffer and attaches the server to it. Otherwise it
  // just notes the size, because each Read brings an image of its own. What a failed attempt has
  // set up is released by the next Resize or the destructor.
  bool Resize(int width, int height) {
    release();
    width_ = width;
    height_ = height;
    if (!useShm_) return true;
    image_ = XShmCreateImage(dpy_, visual_, depth_, ZPixmap, nullptr, &shm_, width, height);
    if (image_ == nullptr) return false;
    // Sized by bytes per line and not by width, so that row padding is included: 1920 by 1080 at
    // 32 bits gives 7680 * 1080 = 8294400 bytes.
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
    if (shm_.shmid < 0) return false;
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    // shmat reports failure as -1 and not as null; the address is cleared so that release() does
    // not try to detach it.
    if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
      shm_.shmaddr = image_->data = nullptr;
      return false;
    }
    XErrorTrap trap(dpy_);
    XShmAttach(dpy_, &shm_);
    // Failed() syncs, so the server has either attached or refused before the segment is marked
    // for removal on the next line.
    attached_ = !trap.Failed();
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // goes away with the last detach
    // The pointer drawing steps through the rows at 4 bytes per pixel, so other layouts are
    // refused.
    return attached_ && image_->bits_per_pixel == 32;
  }

  // Reads the rectangle at (x, y) of `drawable`; false on any X error.
  bool Read(Drawable drawable, int x, int y) {
    XErrorTrap trap(dpy_);
    if (useShm_) {
      // The size of the area comes from image_, which Resize created with it.
      if (XShmGetImage(dpy_, drawable, image_, x, y, AllPlanes) != True) return false;
    } else {
      XImage* fresh = XGetImage(dpy_, drawable, x, y, width_, height_, AllPlanes, ZPixmap);
      if (trap.Failed() || fresh == nullptr) return false;
      // The old image goes only once the new one is here, so a failed request leaves the previous
      // picture in place.
      if (image_ != nullptr) XDestroyImage(image_);
      image_ = fresh;
      if (image_->bits_per_pixel != 32) return false;
    }
    return !trap.Failed();
  }

  // The view points into the image's memory without owning it. It ends with the next Resize, and
  // without shared memory also with the next Read, which replaces the image.
  FrameView View() const {
    return FrameView{reinterpret_cast<const uint8_t*>(image_->data), image_->width, image_->height,
                     image_->bytes_per_line};
  }
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(image_->data); }

 private:
  void release() {
    if (useShm_) {
      if (attached_) {
        // The trap's destructor syncs, so the server has let go of the segment before our own
        // mapping is removed below.
        XErrorTrap trap(dpy_);
        XShmDetach(dpy_, &shm_);
      }
      if (image_ != nullptr) XDestroyImage(image_);  // the shared data is not the image's to free
      if (shm_.shmaddr != nullptr) shmdt(shm_.shmaddr);
    } else if (image_ != nullptr) {
      XDestroyImage(image_);
    }
    image_ = nullptr;
    // Back to the empty state, so that a second release() finds nothing to free.
    shm_ = {};
    attached_ = false;
  }

  Display* dpy_;
  Visual* visual_;
  int depth_;
  bool useShm_ = false;
  bool attached_ = false;
  XShmSegmentInfo shm_{};
  XImage* image_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// Draws the pointer (premultiplied ARGB from XFixes) over a BGRA frame whose top-left corner
// is at (originX, originY) on the root window.
void drawCursor(Display* dpy, uint8_t* data, const FrameView& view, int originX, int originY) {
  XFixesCursorImage* cursor = XFixesGetCursorImage(dpy);
  if (cursor == nullptr) return;
  // XFixes reports where the hotspot is on the root window. Taking off the hotspot's offset gives
  // the image's corner, and taking off the origin makes it relative to the frame: x 500, xhot 4
  // and originX 100 give 396.
  int left = cursor->x - cursor->xhot - originX;
  int top = cursor->y - cursor->yhot - originY;
  for (int cy = 0; cy < cursor->height; ++cy) {
    int y = top + cy;
    if (y < 0 || y >= view.height) continue;
    for (int cx = 0; cx < cursor->width; ++cx) {
      int x = left + cx;
      if (x < 0 || x >= view.width) continue;
      // XFixes keeps each 32-bit pixel in an unsigned long, which can be 64 bits wide, so the cast
      // takes the lower half.
      auto argb = static_cast<uint32_t>(cursor->pixels[cy * cursor->width + cx]);
      uint32_t a = argb >> 24;
      if (a == 0) continue;
      uint8_t* px = data + static_cast<ptrdiff_t>(y) * view.stride + x * 4;
      // Steps through blue, green and red, the byte order of the frame. The source is already
      // multiplied by its alpha, so only the background is scaled: source 64 with alpha 128 over
      // 200 gives 64 + 200 * 127 / 255 = 163.
      for (int c = 0; c < 3; ++c) {
        uint32_t src = (argb >> (8 * c)) & 0xff;
        px[c] = static_cast<uint8_t>(src + px[c] * (255 - a) / 255);
      }
    }
  }
  XFree(cursor);
}

bool hasXFixes(Display* dpy) {
  int event = 0, error = 0;
  return XFixesQueryExtension(dpy, &event, &error) == True;
}

class ScreenCapture final : public XCapture {
 public:
  // Takes over the connection. The output's rectangle is read once here, and every later Grab uses
  // the same one.
  static Result<std::unique_ptr<XCapture>> Open(unsigned long output, bool cursor, DisplayPtr dpy) {
    if (!dpy) return Fail("recording.source_lost");
    int x = 0, y = 0, w = 0, h = 0;
    if (!OutputRect(dpy.get(), output, x, y, w, h)) return Fail("recording.source_lost");
    int screen = DefaultScreen(dpy.get());
    // make_unique cannot reach the private constructor, hence the plain new.
    auto capture = std::unique_ptr<ScreenCapture>(new ScreenCapture(std::move(dpy), screen));
    capture->x_ = x;
    capture->y_ = y;
    capture->size_ = Size{w, h};
    capture->cursor_ = cursor && hasXFixes(capture->dpy_.get());
    if (!capture->pixels_.Resize(w, h)) return Fail("recording.encoder_unavailable");
    return std::unique_ptr<XCapture>(std::move(capture));
  }

  Size SourceSize() const override { return size_; }

  kyn::Status Grab() override {
    Display* dpy = dpy_.get();
    if (!pixels_.Read(DefaultRootWindow(dpy), x_, y_)) return Fail("recording.source_interrupted");
    view_ = pixels_.View();
    // Drawn straight into the captured buffer, at a position relative to the output's corner.
    if (cursor_) drawCursor(dpy, pixels_.Data(), view_, x_, y_);
    have_ = true;
    return Ok();
  }

  // Null until the first Grab has succeeded.
  const FrameView* Latest() override { return have_ ? &view_ : nullptr; }

 private:
  ScreenCapture(DisplayPtr dpy, int screen)
      : dpy_(std::move(dpy)),
        pixels_(dpy_.get(), DefaultVisual(dpy_.get(), screen), DefaultDepth(dpy_.get(), screen)) {}

  // Must stay declared before pixels_, which is built from it and needs the connection still open
  // when it is destroyed.
  DisplayPtr dpy_;
  Pixels pixels_;
  int x_ = 0, y_ = 0;
  Size size_;
  bool cursor_ = false;
  bool have_ = false;
  FrameView view_;
};

class WindowCapture final : public XCapture {
 public:
  static Result<std::unique_ptr<XCapture>> Open(Window window, bool cursor, DisplayPtr dpy) {
    if (!dpy) return Fail("recording.source_lost");
    int event = 0, error = 0;
    if (XCompositeQueryExtension(dpy.get(), &event, &error) != True) return Fail("recording.encoder_unavailable");
    XWindowAttributes attrs{};
    {
      XErrorTrap trap(dpy.get());
      // Only a viewable window has a pixmap that can be named, so a hidden one is refused at the
      // start.
      if (XGetWindowAttributes(dpy.get(), window, &attrs) == 0 || trap.Failed() || attrs.map_state != IsViewable)
        return Fail("recording.source_lost");
    }
    auto capture = std::unique_ptr<WindowCapture>(new WindowCapture(std::move(dpy), window, attrs));
    capture->cursor_ = cursor && hasXFixes(capture->dpy_.get());
    {
      XErrorTrap trap(capture->dpy_.get());
      // Asks for the resize, unmap and destroy events that Grab looks for.
      XSelectInput(capture->dpy_.get(), window, StructureNotifyMask);
      // Makes the server keep the window's contents in storage of their own, so parts covered by
      // other windows can be read too; in automatic mode it still paints them on the screen.
      XCompositeRedirectWindow(capture->dpy_.get(), window, CompositeRedirectAutomatic);
      if (trap.Failed()) return Fail("recording.source_lost");
      // Set only after the check, so the destructor undoes nothing that was never done.
      capture->redirected_ = true;
    }
    if (auto named = capture->namePixmap(attrs.width, attrs.height); !named) return std::unexpected(named.error());
    return std::unique_ptr<XCapture>(std::move(capture));
  }

  ~WindowCapture() override {
    Display* dpy = dpy_.get();
    // The window may be gone by now, so errors from these requests are caught. The members go
    // after this body, which keeps the connection open throughout.
    XErrorTrap trap(dpy);
    if (pixmap_ != None) XFreePixmap(dpy, pixmap_);
    if (redirected_) XCompositeUnredirectWindow(dpy, window_, CompositeRedirectAutomatic);
  }

  Size SourceSize() const override { return size_; }

  kyn::Status Grab() override {
    Display* dpy = dpy_.get();
    // Stays at -1 unless a ConfigureNotify is found; of several, the last one counts.
    int width = -1, height = -1;
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.xany.window != window_) continue;
      // An unmapped (minimised, hidden) window has no pixmap to read; it ends the recording
      // as a destroyed one does.
      if (ev.type == DestroyNotify || ev.type == UnmapNotify) return Fail("recording.source_interrupted");
      if (ev.type == ConfigureNotify) {
        width = ev.xconfigure.width;
        height = ev.xconfigure.height;
      }
    }
    // ConfigureNotify also comes when a window only moves, so the size is compared before a new
    // pixmap is fetched.
    if (width > 0 && (width != current_.width || height != current_.height)) {
      if (!namePixmap(width, height)) return Fail("recording.source_interrupted");
    }
    if (!pixels_.Read(pixmap_, 0, 0)) return Fail("recording.source_interrupted");
    view_ = pixels_.View();
    if (cursor_) {
      int rootX = 0, rootY = 0;
      Window child = None;
      XErrorTrap trap(dpy);
      // The pointer's position is given on the root window, so the window's own place there is
      // looked up for each frame, as it may have moved.
      XTranslateCoordinates(dpy, window_, DefaultRootWindow(dpy), 0, 0, &rootX, &rootY, &child);
      // If the lookup fails, the frame is still delivered, just without the pointer.
      if (!trap.Failed()) drawCursor(dpy, pixels_.Data(), view_, rootX, rootY);
    }
    have_ = true;
    return Ok();
  }

  const FrameView* Latest() override { return have_ ? &view_ : nullptr; }

 private:
  WindowCapture(DisplayPtr dpy, Window window, const XWindowAttributes& attrs)
      : dpy_(std::move(dpy)),
        window_(window),
        pixels_(dpy_.get(), attrs.visual, attrs.depth),
        size_{attrs.width, attrs.height} {}

  // The window's contents live in a new pixmap after every resize.
  kyn::Status namePixmap(int width, int height) {
    Display* dpy = dpy_.get();
    XErrorTrap trap(dpy);
    if (pixmap_ != None) XFreePixmap(dpy, pixmap_);
    pixmap_ = XCompositeNameWindowPixmap(dpy, window_);
    if (trap.Failed()) {
      // Cleared so that neither the next call nor the destructor frees a pixmap that was never
      // obtained.
      pixmap_ = None;
      return Fail("recording.source_lost");
    }
    if (!pixels_.Resize(width, height)) return Fail("recording.encoder_unavailable");
    // Updated only once the pixmap and buffer both exist.
    current_ = Size{width, height};
    return Ok();
  }

  DisplayPtr dpy_;
  Window window_;
  Pixels pixels_;
  // The size at opening, which SourceSize keeps reporting after a resize; current_ follows the
  // window.
  Size size_;
  Size current_;
  Pixmap pixmap_ = None;
  bool redirected_ = false;
  bool cursor_ = false;
  bool have_ = false;
  FrameView view_;
};

}  // namespace

// A connection passed in is borrowed and stays open afterwards; without one, a new connection is
// opened and owned by the capture. If that fails, the null pointer is turned into
// "recording.source_lost" by either Open. Any kind other than "screen" is treated as a window.
Result<std::unique_ptr<XCapture>> OpenCapture(const Source& source, bool cursor, Display* shared) {
  DisplayPtr dpy = shared != nullptr ? DisplayPtr(shared, DisplayCloser{.owned = false}) : OpenDisplay();
  if (source.kind == "screen") return ScreenCapture::Open(source.handle, cursor, std::move(dpy));
  return WindowCapture::Open(static_cast<Window>(source.handle), cursor, std::move(dpy));
}

}  // namespace kyn::recording
