// The terminal drawer's bound methods.

#include "app/bindings_support.h"
#include "app/terminal/terminal_service.h"

namespace kyn::app {

// Each text is the name under which a method is called from outside: renaming only the C++ method
// leaves callers working, changing the text does not. svc is bound as a plain pointer and must
// outlive the calls made through reg.
void bindTerminal(binding::Registry& reg, TerminalService* svc) {
  using T = TerminalService;
  reg.bind("CreateTerminalSession", &T::CreateTerminalSession, svc);
  reg.bind("WriteTerminalInput", &T::WriteTerminalInput, svc);
  reg.bind("ResizeTerminalSession", &T::ResizeTerminalSession, svc);
  reg.bind("CloseTerminalSession", &T::CloseTerminalSession, svc);
  reg.bind("AckTerminalOutput", &T::AckTerminalOutput, svc);
  reg.bind("AttachTerminalOutput", &T::AttachTerminalOutput, svc);
  reg.bind("ListTerminalSessions", &T::ListTerminalSessions, svc);
  reg.bind("GetTerminalShellStatus", &T::GetTerminalShellStatus, svc);
}

}  // namespace kyn::app
