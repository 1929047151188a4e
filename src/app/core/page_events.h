#pragma once
// The events the back end sends the page, each declared once in KYN_PAGE_EVENTS with
// its name and the record it carries. The constants and kyn-page-types (the page's
// event names and payload types) are expanded from that table, and an Emitter takes
// only the payload its event declares.

#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/core/desktop.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::update {
struct UpdateDownloadState;
}

namespace kyn::app {

struct BootstrapState;
struct BrowserHostView;
namespace conv {
struct ConversationDeltaPayload;
struct TurnUsagePayload;
}  // namespace conv

struct HeartbeatPayload {
  std::string time;  // local time, whole seconds
  std::string activeWorkspace;
  std::string bridgeMode;
  std::string currentSessionId;
  WindowSnapshot window;
};
KYN_RECORD_FIELDS(HeartbeatPayload, KYN_FIELD(time), KYN_FIELD(activeWorkspace), KYN_FIELD(bridgeMode),
                  KYN_FIELD(currentSessionId), KYN_FIELD(window));

// An event of the streamed browser; its payload is kyn-core's, passed on as it came.
struct BrowserEventPayload {
  std::string type;
  std::optional<Json> payload;  // left out when kyn-core sent no members
};
KYN_RECORD_FIELDS(BrowserEventPayload, KYN_FIELD(type), KYN_FIELD(payload, json::Emit::OmitAbsent));

struct TerminalOutputPayload {
  std::string sessionId;
  std::string data;
};
KYN_RECORD_FIELDS(TerminalOutputPayload, KYN_FIELD(sessionId), KYN_FIELD(data));

// kyn-core's link as the title bar shows it.
struct CoreLinkPayload {
  std::string state;
  std::string failure;
  std::string reason;
  std::vector<std::string> logTail;
  int64_t retryInMs = 0;
  bool operator==(const CoreLinkPayload&) const = default;
};
KYN_RECORD_FIELDS(CoreLinkPayload, KYN_FIELD(state), KYN_FIELD(failure), KYN_FIELD(reason), KYN_FIELD(logTail),
                  KYN_FIELD(retryInMs));

struct FilesDroppedPayload {
  std::vector<std::string> paths;
};
KYN_RECORD_FIELDS(FilesDroppedPayload, KYN_FIELD(paths));

// The desktop control lent to the agent.
struct DesktopAIState {
  bool CaptureAllowed = false;
  bool Enabled = false;
  std::string DesktopSessionID;
  std::string ChatSessionID;
  std::string Epoch;
  bool Ready = false;
  uint64_t Generation = 0;
  std::string Reason;
  std::string TargetTitle;
  friend bool operator==(const DesktopAIState&, const DesktopAIState&) = default;
};
KYN_RECORD_FIELDS(DesktopAIState, json::Field("capture_allowed", &Self::CaptureAllowed),
                  json::Field("enabled", &Self::Enabled), json::Field("desktop_session_id", &Self::DesktopSessionID),
                  json::Field("chat_session_id", &Self::ChatSessionID), json::Field("epoch", &Self::Epoch),
                  json::Field("ready", &Self::Ready), json::Field("generation", &Self::Generation),
                  json::Field("reason", &Self::Reason, json::Emit::OmitEmpty),
                  json::Field("target_title", &Self::TargetTitle, json::Emit::OmitEmpty));

// An event's name, typed by the record it carries. It reads as its name wherever a
// name is taken, so hooks and tests compare it with what they received.
template <class Payload>
struct PageEvent {
  using payload = Payload;
  const char* name;
  operator std::string() const { return name; }
  friend bool operator==(const PageEvent& e, std::string_view other) { return other == e.name; }
};

// Every event the page gets: X(constant, name, payload).
#define KYN_PAGE_EVENTS(X)                                                                    \
  X(kEventHeartbeat, "kyn:bridge:heartbeat", HeartbeatPayload)                                \
  X(kEventShellUpdated, "kyn:bridge:shell-updated", BootstrapState)                           \
  X(kEventConversationDelta, "kyn:bridge:conversation-delta", conv::ConversationDeltaPayload) \
  X(kEventUsageUpdated, "kyn:bridge:usage-updated", conv::TurnUsagePayload)                   \
  X(kEventBrowserEvent, "kyn:bridge:browser-event", BrowserEventPayload)                      \
  X(kEventBrowserHost, "kyn:bridge:browser-host", BrowserHostView)                            \
  X(kEventDesktopAI, "kyn:bridge:desktop-ai", DesktopAIState)                                 \
  X(kEventDesktopControl, "kyn:bridge:desktop-control", DesktopAIState)                       \
  X(kEventTerminalOutput, "kyn:bridge:terminal-output", TerminalOutputPayload)                \
  X(kEventUpdateDownload, "kyn:bridge:update-download", update::UpdateDownloadState)          \
  X(kEventCoreLink, "kyn:bridge:core-link", CoreLinkPayload)                                  \
  X(kEventComposerFilesDropped, "kyn:composer:files-dropped", FilesDroppedPayload)            \
  X(kEventPluginMarketOpen, "kyn:plugin-market-open", std::nullptr_t)

#define KYN_PAGE_EVENT_CONSTANT_(constant, name, payload) inline constexpr PageEvent<payload> constant{name};
KYN_PAGE_EVENTS(KYN_PAGE_EVENT_CONSTANT_)
#undef KYN_PAGE_EVENT_CONSTANT_

// What receives the page's events: the desktop, or a hook that takes its place.
using EventSink = std::function<void(const std::string& name, const Json& payload)>;

// Sends an event to the sink it was made with; empty when there is none.
class Emitter {
 public:
  Emitter() = default;
  template <std::convertible_to<EventSink> F>
  Emitter(F sink) : sink_(std::move(sink)) {}
  explicit operator bool() const { return static_cast<bool>(sink_); }

  template <class T>
  void operator()(const PageEvent<T>& event, const std::type_identity_t<T>& payload) const {
    sink_(event.name, Json(payload));
  }

 private:
  EventSink sink_;
};

}  // namespace kyn::app
