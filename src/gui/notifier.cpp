/*
 * Keeps one process-wide flag for whether libnotify is initialised; a single mutex guards that
 * flag and the libnotify calls made here. Showing fails until an initialisation has succeeded, and
 * again after shutdown.
 */
#include "gui/notifier.h"

#include <libnotify/notify.h>

#include <mutex>

#include "base/log.h"
#include "base/mutex.h"

namespace kyn::gui {

namespace {
Mutex gMu;
bool gReady KYN_GUARDED_BY(gMu) = false;
}  // namespace

bool InitNotifications(const std::string& appName) {
  MutexLock lk(gMu);
  // A failed attempt leaves the flag false, so a later call tries again; once it is true, appName
  // is ignored.
  if (!gReady) gReady = notify_init(appName.c_str());
  return gReady;
}

void ShutdownNotifications() {
  MutexLock lk(gMu);
  if (gReady) notify_uninit();
  gReady = false;
}

Status ShowNotification(const std::string& title, const std::string& body) {
  MutexLock lk(gMu);
  if (!gReady) return Fail("desktop notifications are not available", "gui.notify_unavailable");
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* err = nullptr;
  bool ok = notify_notification_show(n, &err);
  g_object_unref(G_OBJECT(n));
  if (!ok) {
    std::string msg = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return Fail("show notification: " + msg, "gui.notify_failed");
  }
  return Ok();
}

}  // namespace kyn::gui
