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

// The engine's replies are read strictly: a reply of the wrong shape must fail rather than
// fill defaults.
struct Target {
  int64_t PID = 0;
  std::string WindowID;
  friend bool operator==(const Target&, const Target&) = default;
  friend auto operator<=>(const Target&, const Target&) = default;
};
KYN_RECORD_FIELDS(Target, json::Field("pid", &Self::PID, json::Read::Required),
                  json::Field("window_id", &Self::WindowID, json::Read::Required));

struct Window {
  desktophost::Target Target;
  std::string Title;
  std::string BundleID;
};
KYN_RECORD_FIELDS(Window, json::Field("target", &Self::Target, json::Read::Required),
                  json::Field("title", &Self::Title, json::Read::Required),
                  json::Field("bundle_id", &Self::BundleID, json::Read::Required));

struct DiscoveryIssue {
  std::string BundleID;
  std::string Reason;
};
KYN_RECORD_FIELDS(DiscoveryIssue, json::Field("bundle_id", &Self::BundleID, json::Read::Required),
                  json::Field("reason", &Self::Reason, json::Read::Required));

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
KYN_RECORD_FIELDS(Element, json::Field("id", &Self::ID, json::Read::Required),
                  json::Field("role", &Self::Role, json::Read::Required),
                  json::Field("title", &Self::Title, json::Read::Required),
                  json::Field("description", &Self::Description, json::Read::Required),
                  json::Field("value", &Self::Value, json::Read::Required),
                  json::Field("enabled", &Self::Enabled, json::Read::Required),
                  json::Field("secure", &Self::Secure, json::Read::Required),
                  json::Field("actions", &Self::Actions, json::Read::Required));

struct Inspection {
  std::vector<Element> Elements;
  bool Truncated = false;
};
KYN_RECORD_FIELDS(Inspection, json::Field("elements", &Self::Elements, json::Read::Required),
                  json::Field("truncated", &Self::Truncated, json::Read::Required));

struct Session {
  std::string ID;
  desktophost::Target Target;
  std::string Phase;
  std::string Reason;  // omitted when empty
};
KYN_RECORD_FIELDS(Session, json::Field("id", &Self::ID, json::Read::Required),
                  json::Field("target", &Self::Target, json::Read::Required),
                  json::Field("phase", &Self::Phase, json::Read::Required),
                  json::Field("reason", &Self::Reason, json::Emit::OmitEmpty, json::Read::Exact));

struct Snapshot {
  desktophost::Session Session;
  uint64_t Revision = 0;
  std::vector<Element> Elements;
  bool Truncated = false;
};
KYN_RECORD_FIELDS(Snapshot, json::Field("session", &Self::Session), json::Field("revision", &Self::Revision),
                  json::Field("elements", &Self::Elements), json::Field("truncated", &Self::Truncated));

struct Command {
  std::string SessionID;
  uint64_t Revision = 0;
  std::string ElementID;
  std::string Action;
  std::string Value;  // omitted when empty
};
KYN_RECORD_FIELDS(Command, json::Field("session_id", &Self::SessionID, json::Read::Required),
                  json::Field("revision", &Self::Revision, json::Read::Required),
                  json::Field("element_id", &Self::ElementID, json::Read::Required),
                  json::Field("action", &Self::Action, json::Read::Required),
                  json::Field("value", &Self::Value, json::Emit::OmitEmpty, json::Read::Exact));

struct ElementAction {
  std::string ElementID;
  std::string Action;
  std::string Value;  // omitted when empty
};
KYN_RECORD_FIELDS(ElementAction, json::Field("element_id", &Self::ElementID), json::Field("action", &Self::Action),
                  json::Field("value", &Self::Value, json::Emit::OmitEmpty));

struct CapturedImage {
  desktophost::Session Session;
  uint64_t Revision = 0;
  std::string MIME;
  int64_t Width = 0;
  int64_t Height = 0;
  std::string Data;
};
// The session and revision are the host's, set after the engine's reply.
KYN_RECORD_FIELDS(CapturedImage, json::Field("session", &Self::Session), json::Field("revision", &Self::Revision),
                  json::Field("mime", &Self::MIME, json::Read::Required),
                  json::Field("width", &Self::Width, json::Read::Required),
                  json::Field("height", &Self::Height, json::Read::Required),
                  json::Field("data_base64", &Self::Data, json::Read::Required));

// Named on the page, where the records of every namespace meet.
KYN_PAGE_NAME(Target, DesktopTarget);
KYN_PAGE_NAME(Window, DesktopWindow);
KYN_PAGE_NAME(Element, DesktopElement);
KYN_PAGE_NAME(Session, DesktopSession);
KYN_PAGE_NAME(Snapshot, DesktopSnapshot);
KYN_PAGE_NAME(Command, DesktopCommand);

}  // namespace kyn::desktophost
