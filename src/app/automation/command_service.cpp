/*
 * Carries out palette commands, task kills, notice dismissals and template runs through the
 * callbacks in deps_. A template run first puts a queued card in runs_, then sends the prompt,
 * then finds the card again by id to record the outcome. Cards are guarded by runsMu_, while
 * notices live in the state store behind its own write lock. shellUpdated is called after these
 * locks are released, so a listener can read the new state.
 */
#include "app/automation/command_service.h"

#include <algorithm>

#include "adapter/gateway.h"
#include "app/conversation/session_title.h"
#include "app/core/core_calls.h"
#include "app/core/path_text.h"
#include "app/id/id.h"
#include "app/state/state_store.h"
#include "base/context.h"
#include "base/mutex.h"
#include "base/text.h"

namespace kyn::app::automation {

namespace {

constexpr std::chrono::seconds kCoreCallLimit{30};

std::string lowerTrimmed(const std::string& s) {
  std::string out = trimSpace(s);
  out = AsciiLower(out);
  return out;
}

}  // namespace

std::vector<CommandAction> CommandService::DefaultCommandPalette() {
  return {{"cmd-page-sessions", "page.open.sessions", "Open Sessions", "Switch to the session management page",
           "sessions"}};
}

std::vector<AutomationRunCard> CommandService::automationRuns() const {
  MutexLock lk(runsMu_);
  return runs_;
}

Status CommandService::KillTask(const Id& taskID) {
  auto gateway = deps_.gateway ? deps_.gateway() : nullptr;
  if (!gateway) return Fail(runtimeCoreUnavailable());
  auto ctx = Context::Background().WithTimeout(kCoreCallLimit);
  // A refused kill returns before the refresh, since nothing has changed for the page to show.
  if (auto st = gateway->CoreKillTaskRPC(ctx, taskID); !st) return Fail(st.error());
  deps_.shellUpdated();
  return Ok();
}

void CommandService::DismissNotification(const Id& rawID) {
  const std::string& id = rawID;
  // Rebuilds the list without the matching notices, so duplicates of one id go together. An empty
  // id is no special case: it removes the notices whose own id is empty.
  deps_.store->Write([&](StateWriteLock& lk) {
    auto& notices = lk->notifications;
    std::vector<NotificationItem> kept;
    kept.reserve(notices.size());
    for (auto& n : notices)
      if (n.id != id) kept.push_back(std::move(n));
    notices = std::move(kept);
  });
  deps_.shellUpdated();
}

Status CommandService::RunCommandPalette(const std::string& rawCommand) {
  // Trimmed and lowercased first, so "  Notifications.CLEAR " matches. An unknown command falls
  // through to Ok without a refresh, and only session.new can return an error.
  std::string command = lowerTrimmed(rawCommand);
  if (command == "session.new") return deps_.createSession();
  if (command == "tasks.cleanup") {
    // The count and any failure are of no use to the page.
    if (auto gateway = deps_.gateway ? deps_.gateway() : nullptr)
      (void)gateway->CoreCleanupTasksRPC(Context::Background().WithTimeout(kCoreCallLimit));
    deps_.shellUpdated();
  } else if (command == "clipboard.copy-diagnostics") {
    std::string report = deps_.diagnosticsReport();
    deps_.writeClipboard(report);
    deps_.shellUpdated();
  } else if (command == "notifications.clear") {
    deps_.store->Write([](StateWriteLock& lk) { lk->notifications.clear(); });
    deps_.shellUpdated();
  }
  return Ok();
}

// Searches by id because other runs may have moved or pushed out the card during the send; a card
// that is gone is skipped. The change runs with runsMu_ held, so it must not call automationRuns.
void CommandService::updateRun(const std::string& id, const std::function<void(AutomationRunCard&)>& change) {
  MutexLock lk(runsMu_);
  for (auto& card : runs_)
    if (card.id == id) {
      change(card);
      return;
    }
}

Status CommandService::runAutomationTemplateStatus(const std::string& templateID, const Context* stop) {
  auto found = deps_.templateByID(templateID);
  if (!found) return Fail("automation template does not exist");

  std::string now = FormatRFC3339(clock().Now());
  AutomationRunCard card{newID("automation", clock()), found->id, found->title, "queued",
                         "Creating chat request",      "",        now,          now};
  {
    MutexLock lk(runsMu_);
    runs_.insert(runs_.begin(), card);
    // The newest card is at the front, so cutting the tail drops the oldest.
    if (runs_.size() > kAutomationRunCards) runs_.resize(kAutomationRunCards);
  }
  deps_.shellUpdated();

  // Called without runsMu_, so the queued card can be read while the send is in progress.
  AutomationSend sent = deps_.sendChat(found->prompt);

  std::string done = FormatRFC3339(clock().Now());
  updateRun(card.id, [&](AutomationRunCard& c) {
    c.updatedAt = done;
    if (sent.error) {
      c.status = "failed";
      c.detail = sent.error->Message();
    } else {
      c.status = "running";
      c.detail = "Sent to chat and continuing in the current session";
      c.sessionId = sent.sessionID;
    }
  });
  deps_.shellUpdated();
  if (sent.error) return Fail(*sent.error);
  if (stop && sent.turn) {
    // This context ends when stop does or when the hook sees the turn end, so one Wait covers
    // both. The hook is removed afterwards, as stop may have come first with the turn still going.
    Context either = stop->WithCancel();
    uint64_t hook = sent.turn->OnDone([either] { either.Cancel(); });
    either.Wait();
    sent.turn->RemoveOnDone(hook);
  }
  return Ok();
}

Status CommandService::RunAutomationTemplate(const Id& templateID) {
  return runAutomationTemplateStatus(templateID);
}

}  // namespace kyn::app::automation
