/*
 * Holds the run-wide state that services share, and adds notices to it under the caller's write
 * lock. Texts are trimmed and blank ones replaced before a notice is stored.
 */
#include "app/core/app_context.h"

#include "app/core/bridge_shared.h"
#include "app/core/path_text.h"
#include "app/id/id.h"

namespace kyn::app {

namespace {
constexpr size_t kMaxNotifications = 10;
}  // namespace

AppContext::AppContext(std::string logFile_, std::string startupWorkspace_, Clock& clock)
    : logFile(trimSpace(logFile_)),
      startupWorkspace(trimSpace(startupWorkspace_)),
      startedAt(clock.Now()),
      clock_(clock) {}

std::string AppContext::language() const {
  // The callback stays empty until the shell exists, so early callers get Chinese.
  return language_ ? language_() : "zh";
}

void AppContext::pushNotificationLocked(StateWriteLock& lk, const std::string& title, const std::string& message,
                                        const std::string& tone) KYN_REQUIRES(lk) {
  auto& list = lk->notifications;
  list.insert(list.begin(), NotificationItem{.id = newID("notice", clock_),
                                             .title = fallbackText(title, "通知"),
                                             .message = trimSpace(message),
                                             .tone = fallbackText(tone, "info"),
                                             .createdAt = FormatRFC3339(localTime(clock_.Now()))});
  // New entries go in at the front, so shrinking cuts the oldest: with ten stored, an eleventh
  // push drops the last one.
  if (list.size() > kMaxNotifications) list.resize(kMaxNotifications);
}

}  // namespace kyn::app
