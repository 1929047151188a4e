#pragma once
// Delivery of events to the front end: the desktop when attached, else a hook.
// Conversation deltas are queued so callers never wait on the desktop.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapter/gateway.h"
#include "adapter/stdio_client.h"
#include "app/attachment_service.h"
#include "app/background_tasks.h"
#include "app/bootstrap_state.h"
#include "app/buildinfo.h"
#include "app/conversation_event_context.h"
#include "app/conversation_records.h"
#include "app/core/app_context.h"
#include "app/desktop.h"
#include "app/diagnostics_metrics.h"
#include "app/egress.h"
#include "app/external_apps.h"
#include "app/feedback.h"
#include "app/host_dedupe.h"
#include "app/ordered_emit_queue.h"
#include "app/session/session_save_plan.h"
#include "app/session_rekey.h"
#include "app/state/state_store.h"
#include "app/system_export.h"
#include "app/turn_watchdog.h"
#include "app/wait_group.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "coreapi/approvals.h"
#include "coreapi/tools.h"
#include "i18n/i18n.h"

namespace kyn::app {

// Front-end event names.
inline constexpr const char* kEventHeartbeat = "kyn:bridge:heartbeat";
inline constexpr const char* kEventShellUpdated = "kyn:bridge:shell-updated";
inline constexpr const char* kEventConversationDelta = "kyn:bridge:conversation-delta";
inline constexpr const char* kEventUsageUpdated = "kyn:bridge:usage-updated";
inline constexpr const char* kEventBrowserEvent = "kyn:bridge:browser-event";
inline constexpr const char* kEventBrowserHost = "kyn:bridge:browser-host";
inline constexpr const char* kEventDesktopAI = "kyn:bridge:desktop-ai";
inline constexpr const char* kEventDesktopControl = "kyn:bridge:desktop-control";
inline constexpr const char* kEventTerminalOutput = "kyn:bridge:terminal-output";
inline constexpr const char* kEventUpdateDownload = "kyn:bridge:update-download";
inline constexpr const char* kEventComposerFilesDropped = "kyn:composer:files-dropped";
inline constexpr const char* kEventPluginMarketOpen = "kyn:plugin-market-open";

inline constexpr const char* kSourceRPC = "rpc";
inline constexpr const char* kSourceRuntime = "event.runtime";
inline constexpr const char* kSourceStartupInitial = "event.startup.initial";
inline constexpr const char* kSourceStartupRetry1 = "event.startup.retry.1";
inline constexpr const char* kSourceStartupRetry2 = "event.startup.retry.2";

using Emitter = std::function<void(const std::string& name, const Json& payload)>;

class EventHub {
 public:
  explicit EventHub(AppContext& ctx) : ctx_(ctx) {}
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Replaces delivery to the desktop (tests, tools); set before Attach.
  void setEmitEventHook(Emitter hook);
  Emitter currentEmitter() const;
  void emitConversationDelta(const Json& payload);
  void emitTurnUsage(const Json& payload);
  void emitBrowserEvent(const Json& payload);
  void emitHostState(const Json& state);
  void emitDesktopAI(const Json& state);
  void emitTerminalOutput(const std::string& sessionID, const std::string& data);
  void emitUpdateDownloadState(const Json& state);
  void queueConversationDelta(const conv::ConversationDeltaPayload& payload);
  // Waits until every queued conversation delta has been delivered. Call without the state lock.
  void flushConversationDeltas();
  // Conversation deltas on their way to the desktop; has its own lock.
  orderedEmitQueue conversationDeltas;
  // Desktop: set by Attach, read from any thread.
  std::atomic<Desktop*> app{nullptr};
  // Replacement of event delivery; empty in normal operation.
  mutable std::mutex emitMu;
  Emitter emitEvent;

 private:
  AppContext& ctx_;
};

}  // namespace kyn::app
