#pragma once
// What the chat operations answer: the snapshot and, when the operation failed,
// the error beside it; or, for a caller that answers with its own load, the error alone.

#include <optional>
#include <string>

#include "app/conversation/conversation_records.h"
#include "app/snapshot/bootstrap_state.h"
#include "app/state/state_store.h"
#include "base/error.h"

namespace kyn::app {

class SnapshotService;

// What an operation answers. A bound call answers the snapshot; a caller that answers
// with a load of its own (a bound change's reload) or with none takes the error alone,
// so that the call loads the one snapshot it answers with.
enum class ChatAnswer { snapshot, errorOnly };

// A snapshot (none for ChatAnswer::errorOnly) and, when the operation failed, its error.
struct ChatOutcome {
  std::optional<BootstrapState> State;
  std::optional<Error> Err;
  // A send or resume that answers no error yet started no turn (its first save
  // failed, or it was stopped meanwhile): why. The page sees the failed reply;
  // callers that record the outcome (automations) read this.
  std::optional<Error> NotStarted;
  // The session a create made current, or a send or resume went to (with the id its
  // first save gave); blank otherwise. Set whether or not the snapshot was loaded.
  std::string SessionID;

  // What a bound call gives the front end: the error when there is one.
  Result<BootstrapState> result() const {
    if (Err) return Fail(*Err);
    if (!State) return Fail("the operation loaded no snapshot");
    return *State;
  }
  Status status() const {
    if (Err) return Fail(*Err);
    return Ok();
  }
};

// The whole snapshot, deferred parts included, when `answer` takes one; with the
// error when there is one.
ChatOutcome fullOutcome(SnapshotService& snapshots, std::optional<Error> err = std::nullopt,
                        ChatAnswer answer = ChatAnswer::snapshot);

// A turn is running in the session, or its files are being rolled back: no send,
// resume or second rollback may start on it.
inline bool sessionBusyLocked([[maybe_unused]] const StateReadLock& lk, const conv::sessionState& session)
    KYN_REQUIRES_SHARED(lk) {
  return session.Running || session.RollingBack;
}

}  // namespace kyn::app
