#pragma once
// Delivery of events to the front end: the desktop when attached, else a hook.
// Conversation deltas are queued so callers never wait on the desktop.

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "app/core/app_context.h"
#include "app/core/ordered_emit_queue.h"
#include "base/json.h"
#include "base/mutex.h"

namespace kyn::app {

class Desktop;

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
inline constexpr const char* kEventCoreLink = "kyn:bridge:core-link";
inline constexpr const char* kEventComposerFilesDropped = "kyn:composer:files-dropped";
inline constexpr const char* kEventPluginMarketOpen = "kyn:plugin-market-open";

inline constexpr const char* kSourceRPC = "rpc";
inline constexpr const char* kSourceRuntime = "event.runtime";
inline constexpr const char* kSourceStartupInitial = "event.startup.initial";
inline constexpr const char* kSourceStartupRetry1 = "event.startup.retry.1";
inline constexpr const char* kSourceStartupRetry2 = "event.startup.retry.2";
inline constexpr const char* kSourceState = "event.state";
inline constexpr const char* kSourceStateBatch = "event.state.batch";

// "event.state" for none, the name for one, "event.state.batch" for more.
std::string shellSyncBatchSource(const std::set<std::string>& pending);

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
  void emitCoreLink(const Json& status);
  void queueConversationDelta(const conv::ConversationDeltaPayload& payload);
  // Waits until every queued conversation delta has been delivered. Call without the state lock.
  void flushConversationDeltas();
  // Conversation deltas on their way to the desktop; has its own lock.
  orderedEmitQueue conversationDeltas;
  // Desktop: set by Attach, read from any thread.
  std::atomic<Desktop*> app{nullptr};

 private:
  AppContext& ctx_;
  // Replacement of event delivery; empty in normal operation.
  mutable Mutex emitMu;
  Emitter emitEvent KYN_GUARDED_BY(emitMu);
};

}  // namespace kyn::app
