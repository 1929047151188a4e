#pragma once
// Desktop notifications through the session's notification service (libnotify).

#include <string>

#include "base/error.h"

namespace kyn::gui {

// Initialises the library with the application name; false when no notification
// service can be reached (notifications are then dropped with a log line).
bool InitNotifications(const std::string& appName);
void ShutdownNotifications();

// Shows one notification; returns at once.
Status ShowNotification(const std::string& title, const std::string& body);

}  // namespace kyn::gui
