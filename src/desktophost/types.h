#pragma once
// Records of desktop control: windows of other applications, sessions over one window,
// snapshots of its accessibility elements and captured pictures.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::desktophost {

// A failure code ("desktop_host.<word>") as an error whose message is the code itself.
Error MakeCode(const std::string& code);
// The code carried by `err` (or one of its causes); empty when there is none.
std::string CodeOf(const Error& err);
// The code of a failed call; empty for a success.
template <class T>
std::string CodeOf(const std::expected<T, Error>& r) {
  return r ? std::string() : CodeOf(r.error());
}

namespace code {
inline constexpr const char* kCancelled = "desktop_host.cancelled";
inline constexpr const char* kInvalidRequest = "desktop_host.invalid_request";
inline constexpr const char* kPermissionRequired = "desktop_host.permission_required";
inline constexpr const char* kLimitReached = "desktop_host.limit_reached";
inline constexpr const char* kAXFailure = "desktop_host.ax_failure";
inline constexpr const char* kActionUnsupported = "desktop_host.action_unsupported";
inline constexpr const char* kTargetUnresponsive = "desktop_host.target_unresponsive";
inline constexpr const char* kTargetUnavailable = "desktop_host.target_unavailable";
inline constexpr const char* kTargetGone = "desktop_host.target_gone";
inline constexpr const char* kTargetForeground = "desktop_host.target_foreground";
inline constexpr const char* kTargetMinimized = "desktop_host.target_minimized";
inline constexpr const char* kStaleElement = "desktop_host.stale_element";
inline constexpr const char* kCaptureIdentity = "desktop_host.capture_identity";
inline constexpr const char* kCaptureSensitive = "desktop_host.capture_sensitive";
inline constexpr const char* kCapturePermissionRequired = "desktop_host.capture_permission_required";
inline constexpr const char* kFocusChanged = "desktop_host.focus_changed";
inline constexpr const char* kInputChanged = "desktop_host.input_changed";
inline constexpr const char* kActionUncertain = "desktop_host.action_uncertain";
inline constexpr const char* kUnsupported = "desktop_host.unsupported";
inline constexpr const char* kPaused = "desktop_host.paused";
inline constexpr const char* kTargetBusy = "desktop_host.target_busy";
inline constexpr const char* kSessionGone = "desktop_host.session_gone";
inline constexpr const char* kSnapshotRequired = "desktop_host.snapshot_required";
inline constexpr const char* kClosed = "desktop_host.closed";
inline constexpr const char* kCoreUnavailable = "desktop_host.core_unavailable";
}  // namespace code

inline constexpr const char* kActionPress = "press";
inline constexpr const char* kActionSetValue = "set_value";
inline constexpr const char* kPhasePaused = "paused";
inline constexpr const char* kPhaseReady = "ready";

struct Target {
  int64_t PID = 0;
  std::string WindowID;
  friend bool operator==(const Target&, const Target&) = default;
  friend auto operator<=>(const Target&, const Target&) = default;
};

struct Window {
  desktophost::Target Target;
  std::string Title;
  std::string BundleID;
};

struct DiscoveryIssue {
  std::string BundleID;
  std::string Reason;
};

struct Element {
  std::string ID;
  std::string Role;
  std::string Title;
  std::string Description;
  std::string Value;
  bool Enabled = false;
  bool Secure = false;
  std::vector<std::string> Actions;
};

struct Inspection {
  std::vector<Element> Elements;
  bool Truncated = false;
};

struct Session {
  std::string ID;
  desktophost::Target Target;
  std::string Phase;
  std::string Reason;  // omitted when empty
};

struct Snapshot {
  desktophost::Session Session;
  uint64_t Revision = 0;
  std::vector<Element> Elements;
  bool Truncated = false;
};

struct Command {
  std::string SessionID;
  uint64_t Revision = 0;
  std::string ElementID;
  std::string Action;
  std::string Value;  // omitted when empty
};

struct ElementAction {
  std::string ElementID;
  std::string Action;
  std::string Value;  // omitted when empty
};

struct CapturedImage {
  desktophost::Session Session;
  uint64_t Revision = 0;
  std::string MIME;
  int64_t Width = 0;
  int64_t Height = 0;
  std::string Data;
};

void to_json(Json& j, const Target& v);
void from_json(const Json& j, Target& v);
void to_json(Json& j, const Window& v);
void from_json(const Json& j, Window& v);
void to_json(Json& j, const DiscoveryIssue& v);
void from_json(const Json& j, DiscoveryIssue& v);
void to_json(Json& j, const Element& v);
void from_json(const Json& j, Element& v);
void to_json(Json& j, const Inspection& v);
void from_json(const Json& j, Inspection& v);
void to_json(Json& j, const Session& v);
void from_json(const Json& j, Session& v);
void to_json(Json& j, const Snapshot& v);
void to_json(Json& j, const Command& v);
void from_json(const Json& j, Command& v);
void to_json(Json& j, const ElementAction& v);
void to_json(Json& j, const CapturedImage& v);
void from_json(const Json& j, CapturedImage& v);

// Named on the page, where the records of every namespace meet.
KYN_PAGE_NAME(Target, DesktopTarget);
KYN_PAGE_NAME(Window, DesktopWindow);
KYN_PAGE_NAME(Session, DesktopSession);
KYN_PAGE_NAME(Snapshot, DesktopSnapshot);
KYN_PAGE_NAME(Command, DesktopCommand);

}  // namespace kyn::desktophost
