#pragma once
// The turn runner: one thread per running turn. It selects the session in
// kyn-core, starts or resumes the turn, applies every event under the state lock
// while an idle watchdog looks on, and records how the turn ended.

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "adapter/event.h"
#include "app/chat/conversation_event_context.h"
#include "app/chat/turn_watchdog.h"
#include "app/id/id.h"
#include "app/state/state_store.h"
#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"

namespace kyn::adapter {
struct Attachment;
}

namespace kyn::app {

class AppContext;
class Approvals;
class CoreLink;
class EventDispatch;
class EventHub;
class ItemDeltas;
class Prompts;
class SessionService;
class SnapshotService;
class WorkspaceService;
struct conversationTurnHandle;

struct TurnRunnerDeps {
  SessionService& sessions;
  WorkspaceService& workspaces;
  CoreLink& core;
  EventHub& events;
  SnapshotService& snapshots;
  ItemDeltas& deltas;
  Prompts& prompts;
  Approvals& approvals;
  EventDispatch& dispatch;
};

class TurnRunner {
 public:
  TurnRunner(AppContext& ctx, TurnRunnerDeps deps) : ctx_(ctx), deps_(deps) {}
  TurnRunner(const TurnRunner&) = delete;
  TurnRunner& operator=(const TurnRunner&) = delete;

  // Registers the running turn under the session's id and returns the token its
  // runner must get.
  Context registerRunningConversationLocked(StateWriteLock& lk, const Id& sessionID,
                                            const std::string& assistantMessageID, const Id& workspacePath)
      KYN_REQUIRES(lk);
  // Counts the runner in conversationWG and starts it on its own thread.
  void startConversationRunner(Context token, std::string sessionID, std::string assistantMessageID, std::string input,
                               std::vector<adapter::Attachment> attachments, bool resume);
  // `token` is the one registered for the turn.
  void runConversation(const Context& token, std::string sessionID, const std::string& assistantMessageID,
                       const std::string& input, const std::vector<adapter::Attachment>& attachments, bool resume);
  void attachRunningTurn(const Id& sessionID, const Id& assistantMessageID, const conversationTurnHandle& handle);
  Result<conversationTurnHandle> invokeConversationTurnStream(const Context& ctx, const std::string& sessionID,
                                                              const std::string& input, const std::string& turnID,
                                                              const std::vector<adapter::Attachment>& attachments);
  Result<conversationTurnHandle> invokeConversationResumeStream(const Context& ctx, const std::string& sessionID,
                                                                const std::string& turnID);
  // Applies one event and returns the session id it was applied to (a save may
  // have re-keyed it); empty when the session is gone.
  std::string handleConversationStreamEvent(const conv::conversationEventTarget& target, const adapter::Event& event);
  // The same for events in order, those up to each save applied in one lock hold.
  std::string handleConversationStreamEvents(const conv::conversationEventTarget& target,
                                             std::span<const adapter::Event> events);
  // True when the watchdog ended the turn; false when the queue closed or `runner` ended.
  bool streamEventWithWatchdog(const std::shared_ptr<Channel<adapter::Event>>& events,
                               const std::function<void(const adapter::Event&)>& handler,
                               const std::function<void(const Error&)>& cancelWithCause,
                               const std::function<Status(const Context&)>& interrupt,
                               const std::function<bool()>& pendingPrompt, const Context& runner);
  // The same, handing over with each event whatever else is already queued.
  bool streamEventBatchesWithWatchdog(const std::shared_ptr<Channel<adapter::Event>>& events,
                                      const std::function<void(std::span<const adapter::Event>)>& handler,
                                      const std::function<void(const Error&)>& cancelWithCause,
                                      const std::function<Status(const Context&)>& interrupt,
                                      const std::function<bool()>& pendingPrompt, const Context& runner);
  void finishConversation(const Id& sessionID, const std::string& assistantMessageID, const turnToken& token);
  // How the turn ended, recorded on the session; its saves run after the lock.
  void finishConversationLocked(StateWriteLock& lk, const std::shared_ptr<conv::sessionState>& session,
                                const std::string& id, const std::string& assistantMessageID, const turnToken& token)
      KYN_REQUIRES(lk);
  void dismissPendingPromptsLocked(StateWriteLock& lk, const Id& sessionID) KYN_REQUIRES(lk);
  // While closing: keeps an open screen-recording permission prompt of this reply
  // with the session instead of ending the turn. True when it did.
  bool preserveRecordingPermissionOnShutdownLocked(StateWriteLock& lk,
                                                   const std::shared_ptr<conv::sessionState>& session,
                                                   const std::string& assistantMessageID) KYN_REQUIRES(lk);
  // Idle limit of every turn; only tests shorten it.
  std::chrono::nanoseconds turnIdleLimit = kTurnIdleLimit;

 private:
  AppContext& ctx_;
  TurnRunnerDeps deps_;
};

}  // namespace kyn::app
