#pragma once
// What the chat operations answer: the snapshot and, when the operation failed,
// the error beside it (callers such as automations use both).

#include <optional>

#include "app/conversation/conversation_records.h"
#include "app/snapshot/bootstrap_state.h"
#include "app/state/state_store.h"
#include "base/error.h"

namespace kyn::app {

class SnapshotService;

// A snapshot and, when the operation failed, its error.
struct ChatOutcome {
  BootstrapState State;
  std::optional<Error> Err;
  // A send or resume that answers no error yet started no turn (its first save
  // failed, or it was stopped meanwhile): why. The page sees the failed reply;
  // callers that record the outcome (automations) read this.
  std::optional<Error> NotStarted;

  // What a bound call gives the front end: the error when there is one.
  Result<BootstrapState> result() const {
    if (Err) return Fail(*Err);
    return State;
  }
};

// The whole snapshot, deferred parts included, with the error when there is one.
ChatOutcome fullOutcome(SnapshotService& snapshots, std::optional<Error> err = std::nullopt);

// A turn is running in the session, or its files are being rolled back: no send,
// resume or second rollback may start on it.
inline bool sessionBusyLocked([[maybe_unused]] const StateReadLock& lk, const conv::sessionState& session)
    KYN_REQUIRES_SHARED(lk) {
  return session.Running || session.RollingBack;
}

}  // namespace kyn::app
