#pragma once
// Internal to the Linux engine: accessibility elements over AT-SPI, the window system over X11,
// and the identity of a running application from /proc.

#include <atspi/atspi.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"

typedef struct _XDisplay Display;

namespace kyn::desktophost::native {

// A failure code of the protocol, or empty for success.
using Code = std::string;

// One retained accessibility element; equality is by bus name and object path, which is what
// identifies an element on the bus whichever proxy object stands for it.
class Ref {
 public:
  Ref() = default;
  explicit Ref(AtspiAccessible* a);  // takes a new reference
  Ref(const Ref& o);
  Ref& operator=(const Ref& o);
  ~Ref();
  AtspiAccessible* get() const { return a_; }
  explicit operator bool() const { return a_ != nullptr; }
  bool operator==(const Ref& o) const;

 private:
  AtspiAccessible* a_ = nullptr;
};

// What makes a process the same application: pid, start time and executable name.
struct AppIdentity {
  int pid = 0;
  uint64_t startTicks = 0;
  std::string bundle;
  bool operator==(const AppIdentity&) const = default;
};
// The running application with this pid; nothing when it is gone or a zombie.
std::optional<AppIdentity> runningApp(int pid);

struct WindowEntry {
  Ref element;
  AppIdentity app;
  std::map<std::string, Ref> elements;
};

struct EngineHost {
  ~EngineHost();
  std::map<std::string, std::shared_ptr<WindowEntry>> windows;
  size_t discoveryOffset = 0;
  std::set<std::string> preserved;
  std::optional<std::map<std::string, std::shared_ptr<WindowEntry>>> previous;
  Display* display = nullptr;  // opened on first use
};

// Token and time helpers.
bool cancelled(uintptr_t token);
double uptime();

// An upper-case random UUID.
std::string newUUID();
// Cut to 2048 UTF-16 code units.
std::string clampText(const char* text);

// Error mapping of a failed accessibility call.
Code mapError(const GError* err);
void setTimeout(int ms);
// libatspi answers a request that ran out of its messaging time-out with a default value (no
// children, an empty name, no element) and no error. A request that returned such a value after
// the whole time-out gets the time-out error it should have had; `started` is its uptime().
void timeoutAsError(double started, GError*& err);

// The counterpart of being trusted for accessibility: the desktop's accessibility is switched
// on and its bus answers.
bool accessibilityTrusted();

// The identity check of a retained window against the running application.
bool sameApp(const WindowEntry& w, const std::optional<AppIdentity>& app);

// The accessible of the application with this pid, or nothing.
Ref applicationElement(int pid, Code& code);
// The application's windows (its accessible's children).
Code applicationWindows(int pid, std::vector<Ref>& out);

// Window system: frontmost application's pid (0 when none), pointer, regular applications.
// The engine's connection, opened on first use; X errors on it never end the process.
Display* display(EngineHost& host);
void forgetDisplay(Display* d);
int frontmostPID(EngineHost& host);
bool pointer(EngineHost& host, int& x, int& y);
std::set<int> regularPIDs(EngineHost& host);

// Steps shared by the operations.
Code resolveTarget(EngineHost& host, const Json& target, std::shared_ptr<WindowEntry>& out);
Code listWindows(EngineHost& host, int pid, uintptr_t token, double deadline, Json& out);
Code discover(EngineHost& host, const Json& retained, uintptr_t token, Json& out);
Code inspect(WindowEntry& w, uintptr_t token, Json& out);
// The same walk reading each element one request at a time (what inspect falls back on).
Code inspectWith(WindowEntry& w, uintptr_t token, Json& out, bool oneByOne);
Code perform(EngineHost& host, WindowEntry& w, const Json& command, uintptr_t token);
Code capture(EngineHost& host, WindowEntry& w, const Json& target, uintptr_t token, Json& out);

// Element facts shared by inspection and actions, read once per element.
struct ElementFacts {
  bool hasRole = false;
  AtspiRole role = ATSPI_ROLE_INVALID;
  bool enabled = false;
  bool editable = false;
};
ElementFacts readFacts(AtspiAccessible* a);
// Secure whenever the element cannot be shown not to be a secure text field.
bool secureField(const ElementFacts& f);
Json actionList(AtspiAccessible* a, const ElementFacts& f, int* pressIndex = nullptr);

void logSystem(const std::string& line);

}  // namespace kyn::desktophost::native
