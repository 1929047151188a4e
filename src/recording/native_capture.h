#pragma once
// Frames from X11: a display's rectangle of the root window, or one window's own contents
// through its Composite pixmap (so covering windows do not show), both read by XShm.

#include <memory>

#include "recording/protocol.h"
#include "recording/recorder.h"

// Every X header the native files use comes in here, after our own headers (Xlib defines
// Status and Bool as macros) and before Status is undone again. Include this after the
// project's headers and no X header after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#undef Status

namespace kyn::recording {

// Catches the X errors of one display on this thread while it lives, instead of the process's
// handler (which may end the program).
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* dpy);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  // Syncs with the server and tells whether an error arrived since the trap was set or last checked.
  bool Failed();

 private:
  friend int trapHandler(Display*, XErrorEvent*);

  Display* dpy_;
  XErrorTrap* outer_;
  bool failed_ = false;
};

struct DisplayCloser {
  bool owned = true;  // false for a borrowed connection, which stays open
  void operator()(Display* d) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;
// A connection of our own to $DISPLAY; its X errors never reach the process's handler.
DisplayPtr OpenDisplay();

// The rectangle of a RandR output's CRTC; false when the output is gone or inactive.
bool OutputRect(Display* dpy, unsigned long output, int& x, int& y, int& width, int& height);

class XCapture : public Capture {
 public:
  // The source's size in pixels when the capture was opened.
  virtual Size SourceSize() const = 0;
};

// A capture of `source` on its own display connection, or on `shared` (which the caller keeps
// open and uses from no other thread meanwhile). Errors: "recording.source_lost" when the source
// is gone, "recording.encoder_unavailable" when its pixels cannot be read.
Result<std::unique_ptr<XCapture>> OpenCapture(const Source& source, bool cursor, Display* shared = nullptr);

}  // namespace kyn::recording
