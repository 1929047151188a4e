#include "app/sync/task_watcher.h"

#include <algorithm>
#include <memory>

#include "adapter/mapping_state.h"
#include "app/bridge_shared.h"
#include "app/path_text.h"
#include "base/channel.h"

namespace kyn::app {

std::string taskCardsFingerprint(const std::vector<TaskCard>& cards) {
  std::string out;
  for (const TaskCard& card : cards) {
    Json c = card;
    out += c.value("id", "") + "|" + c.value("status", "") + "|" + (c.value("canKill", false) ? "k" : "") + "|" +
           c.value("detail", "") + "|" + c.value("updatedAt", "") + "\n";
  }
  return out;
}

std::vector<TaskCard> taskCardsFromSnapshot(const adapter::RuntimeSnapshot& snapshot, const StateReadLock& lk) {
  std::vector<TaskCard> cards;
  for (const auto& t : snapshot.Tasks) {
    std::string workspace = trimSpace(t.Workspace);
    std::string detail;
    for (size_t i = 0; i < t.Logs.size(); ++i) detail += (i ? " · " : "") + t.Logs[i];
    if (detail.empty() && !workspace.empty()) detail = "工作区: " + workspace;
    cards.push_back(Json{{"id", t.ID},
                         {"label", t.Label},
                         {"status", t.Status},
                         {"canKill", t.CanKill},
                         {"detail", detail},
                         {"source", workspace.empty() ? "core" : workspace},
                         {"updatedAt", FormatRFC3339(localTime(t.StartedAt))}});
  }
  for (const auto& [id, s] : lk->sessions) {
    if (!s || !s->Running) continue;
    std::string workspace = trimSpace(s->WorkspacePath);
    cards.push_back(Json{{"id", "chat:" + s->ID},
                         {"label", s->Title},
                         {"status", "running"},
                         {"canKill", false},
                         {"detail", "聊天流式任务正在运行或等待会话内确认 · 工作区: " + s->WorkspacePath},
                         {"source", workspace.empty() ? "chat" : workspace},
                         {"updatedAt", FormatRFC3339(localTime(s->UpdatedAt))}});
  }
  std::stable_sort(cards.begin(), cards.end(), [](const TaskCard& a, const TaskCard& b) {
    return Json(a).value("updatedAt", "") > Json(b).value("updatedAt", "");
  });
  return cards;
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
    deps.changed();
  }
}

}  // namespace kyn::app
