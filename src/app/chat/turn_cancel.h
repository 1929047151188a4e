#pragma once
// Stopping a running turn at the user's request.

#include <memory>

#include "app/chat/chat_outcome.h"
#include "app/conversation/conversation_records.h"
#include "app/id/id.h"
#include "app/state/state_store.h"

namespace kyn::app {

class AppContext;
class Prompts;
class SessionService;
class SnapshotService;

struct TurnCancelDeps {
  SessionService& sessions;
  SnapshotService& snapshots;
  Prompts& prompts;
};

class TurnCancel {
 public:
  TurnCancel(AppContext& ctx, TurnCancelDeps deps) : ctx_(ctx), deps_(deps) {}
  TurnCancel(const TurnCancel&) = delete;
  TurnCancel& operator=(const TurnCancel&) = delete;

  ChatOutcome CancelSessionOutcome(const Id& sessionID);
  // The running session to stop for a placeholder or blank id.
  std::shared_ptr<conv::sessionState> cancelFallbackSessionLocked(StateWriteLock& lk, const Id& requested)
      KYN_REQUIRES(lk);

 private:
  AppContext& ctx_;
  TurnCancelDeps deps_;
};

}  // namespace kyn::app
