#include "app/sync/task_watcher.h"

#include <algorithm>
#include <memory>

#include "adapter/mapping_state.h"
#include "app/capabilities/projections.h"
#include "app/core/bridge_shared.h"
#include "app/core/path_text.h"
#include "base/channel.h"

namespace kyn::app {

std::string taskCardsFingerprint(const std::vector<TaskCard>& cards) {
  std::string out;
  for (const TaskCard& c : cards)
    out += c.id + "|" + c.status + "|" + (c.canKill ? "k" : "") + "|" + c.detail + "|" + c.updatedAt + "\n";
  return out;
}

std::vector<TaskCard> taskCardsFromSnapshot(const adapter::RuntimeSnapshot& snapshot, const StateReadLock& lk)
    KYN_REQUIRES_SHARED(lk) {
  std::vector<RunningChat> running;
  for (const auto& [id, s] : lk->sessions)
    if (s && s->Running) running.push_back({s->ID, s->Title, s->WorkspacePath, s->UpdatedAt});
  return taskCards(snapshot.Tasks, running);
}

void runTaskWatcher(const TaskWatcherDeps& deps) {
  std::string last;
  while (!deps.stop.Done()) {
    // Armed again only after a poll ends: polls never overlap and missed ticks are not made up.
    auto tick = std::make_shared<Channel<int>>(1);
    Timer timer = deps.clock->AfterFunc(kTaskWatchInterval, [tick] { tick->TrySend(1); });
    if (!tick->Recv(deps.stop)) {
      timer.Stop();
      return;
    }
    auto tasks = deps.listTasks();
    if (!tasks) continue;
    adapter::RuntimeSnapshot snapshot;
    snapshot.Tasks = adapter::BackgroundTasksFromCoreAPI(*tasks);
    std::string fingerprint = taskCardsFingerprint(deps.cards(snapshot));
    if (fingerprint == last) continue;
    last = std::move(fingerprint);
    // Before any whole snapshot, the first one brings the cards; after it, only cards
    // it does not hold need another.
    std::optional<std::string> shown = deps.shown ? deps.shown() : std::nullopt;
    if (deps.shown && (!shown || *shown == last)) continue;
    deps.changed();
  }
}

}  // namespace kyn::app
