#include "app/core/app_context.h"

#include "app/core/path_text.h"
#include "app/session/session_repair.h"

namespace kyn::app {

AppContext::AppContext(std::string logFile_, std::string startupWorkspace_, Clock& clock)
    : logFile(trimSpace(logFile_)),
      startupWorkspace(trimSpace(startupWorkspace_)),
      startedAt(clock.Now()),
      clock_(clock) {}

std::string AppContext::language() const {
  return language_ ? language_() : "zh";
}

void AppContext::pushNotificationLocked(StateWriteLock& lk, const std::string& title, const std::string& message,
                                        const std::string& tone) {
  conv::pushNotification(lk->notifications, title, message, tone, clock_);
}

}  // namespace kyn::app
