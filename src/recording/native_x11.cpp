#include "recording/native_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#undef Status  // Xlib names a macro after our result type

#include <cstdlib>
#include <string>

#include "base/env.h"

namespace kyn::recording {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d != nullptr) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr openDisplay() {
  return DisplayPtr(XOpenDisplay(nullptr));
}

std::vector<Source> screens(Display* dpy) {
  std::vector<Source> out;
  Window root = DefaultRootWindow(dpy);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
  if (res == nullptr) return out;
  for (int i = 0; i < res->noutput; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(dpy, res, res->outputs[i]);
    if (info == nullptr) continue;
    if (info->connection == RR_Connected && info->crtc != None) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, info->crtc)) {
        if (crtc->mode != None && crtc->width > 0 && crtc->height > 0) {
          auto id = static_cast<unsigned>(res->outputs[i]);
          out.push_back(Source{"screen:" + std::to_string(id), "screen", DisplayName(id, crtc->width, crtc->height),
                               res->outputs[i]});
        }
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(info);
  }
  XRRFreeScreenResources(res);
  return out;
}

}  // namespace

X11Platform& X11Platform::Shared() {
  static X11Platform* platform = new X11Platform();  // lives as long as the process
  return *platform;
}

bool X11Platform::Available() {
  return openDisplay() != nullptr;
}

bool X11Platform::PermissionGranted() {
  return env::GetOr("KYN_RECORDING_TEST_DENY_PERMISSION") != "1";
}

kyn::Status X11Platform::Validate(std::string_view sourceID) {
  (void)sourceID;
  return Fail("recording.source_lost");
}

Result<std::vector<Source>> X11Platform::Enumerate() {
  auto dpy = openDisplay();
  if (!dpy) return Fail("recording.sources_unavailable");
  return screens(dpy.get());
}

std::string X11Platform::Thumbnail(const Source&) {
  return {};
}

kyn::Status X11Platform::Start(const Source&, const StartRequest&) {
  return Fail("recording.encoder_unavailable");
}

std::optional<Json> X11Platform::RecorderStatus() {
  return std::nullopt;
}
std::optional<Json> X11Platform::StopRecorder() {
  return std::nullopt;
}

}  // namespace kyn::recording
