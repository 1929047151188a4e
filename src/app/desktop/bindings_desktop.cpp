// Desktop control's bound methods: the window picker, the manual binding and the switch.

#include "app/bindings_support.h"
#include "app/desktop/desktop_service.h"

namespace kyn::app {

// Registers fifteen DesktopService methods, each under its own C++ name. The strings are what the
// registry looks up, so renaming a method leaves its registered name unchanged until the string is
// edited too. svc is handed over as a bare pointer with each entry, so the service has to outlive
// every call made through reg.
void bindDesktop(binding::Registry& reg, DesktopService* svc) {
  using D = DesktopService;
  reg.bind("DesktopWindows", &D::DesktopWindows, svc);
  reg.bind("DesktopOpen", &D::DesktopOpen, svc);
  reg.bind("DesktopCurrent", &D::DesktopCurrent, svc);
  reg.bind("DesktopSnapshot", &D::DesktopSnapshot, svc);
  reg.bind("DesktopResume", &D::DesktopResume, svc);
  reg.bind("DesktopPause", &D::DesktopPause, svc);
  reg.bind("DesktopPerform", &D::DesktopPerform, svc);
  reg.bind("DesktopStop", &D::DesktopStop, svc);
  reg.bind("DesktopAIEnable", &D::DesktopAIEnable, svc);
  reg.bind("DesktopAIDisable", &D::DesktopAIDisable, svc);
  reg.bind("DesktopAIStatus", &D::DesktopAIStatus, svc);
  reg.bind("DesktopControlEnable", &D::DesktopControlEnable, svc);
  reg.bind("DesktopControlEnableWithCapture", &D::DesktopControlEnableWithCapture, svc);
  reg.bind("DesktopControlDisable", &D::DesktopControlDisable, svc);
  reg.bind("DesktopControlStatus", &D::DesktopControlStatus, svc);
}

}  // namespace kyn::app
