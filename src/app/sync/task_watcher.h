#pragma once
// kyn-core sends no event when a background task changes, so its task list is polled;
// a change of the cards the snapshot would show raises one shell update.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapter/records_state.h"
#include "app/snapshot/bootstrap_state.h"
#include "app/state/state_store.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "coreapi/state.h"

namespace kyn::app {

inline constexpr std::chrono::seconds kTaskWatchInterval{2};

// One line per card: id, status, "k" when it can be killed, detail and update time.
// Label and source are left out: they do not make a card stale.
std::string taskCardsFingerprint(const std::vector<TaskCard>& cards);

// The task cards of a state snapshot plus one per running chat, newest first.
std::vector<TaskCard> taskCardsFromSnapshot(const adapter::RuntimeSnapshot& snapshot, const StateReadLock& lk)
    KYN_REQUIRES_SHARED(lk);

struct TaskWatcherDeps {
  Clock* clock = nullptr;
  Context stop = Context::Background();
  std::function<Result<std::vector<coreapi::TaskSnapshot>>()> listTasks;
  // Takes what locks it needs; called with none held.
  std::function<std::vector<TaskCard>(const adapter::RuntimeSnapshot&)> cards;
  std::function<void()> changed;
  // The fingerprint of the cards the newest whole snapshot carried; none before the first.
  std::function<std::optional<std::string>()> shown;
};
// Polls until the stop context ends. A failed poll keeps the last fingerprint, and cards
// a snapshot already carried (or the first whole one will) raise nothing.
void runTaskWatcher(const TaskWatcherDeps& deps);

}  // namespace kyn::app
