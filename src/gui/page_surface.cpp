/*
 * Serves two page calls from the program entry and binds them next to the bridge's own.
 * Notifications go to the notifier, while acknowledging a crash report goes through the report's
 * marker and then the bridge's snapshot service.
 */
#include "gui/page_surface.h"

#include "app/bindings_support.h"
#include "app/bridge_service.h"
#include "app/core/shell_sources.h"
#include "app/snapshot/bootstrap_state.h"
#include "app/snapshot/snapshot_service.h"
#include "base/log.h"
#include "gui/crash_report.h"
#include "gui/notifier.h"

namespace kyn::gui {

Status EntryMethods::NotifySystemNotification(std::string title, std::string body) {
  if (auto st = ShowNotification(title, body); !st)
    log::Warn("notification.unavailable", {{"error", st.error().Message()}});
  return Ok();
}

Result<app::BootstrapState> EntryMethods::AcknowledgeCrashReport() {
  // Marking comes first, so the event and the state loaded below both follow it; if it fails,
  // neither happens.
  if (auto st = MarkCrashReportAcknowledged(); !st) return Fail(st.error());
  bridge_->snapshots().emitShellUpdatedForSessionWithSource("", app::kSourceRuntime);
  return bridge_->snapshots().LoadBootstrap();
}

void bindEntryMethods(app::binding::Registry& reg, std::shared_ptr<EntryMethods> methods) {
  reg.bind("NotifySystemNotification", &EntryMethods::NotifySystemNotification, methods);
  reg.bind("AcknowledgeCrashReport", &EntryMethods::AcknowledgeCrashReport, methods);
}

void AddEntryBindings(app::BoundMethods& out, std::shared_ptr<app::BridgeService> bridge) {
  app::binding::Registry reg(out, nullptr);
  bindEntryMethods(reg, std::make_shared<EntryMethods>(std::move(bridge)));
  // Faults are only logged: the caller gets no sign of them, and `out` keeps whatever did bind.
  for (const auto& fault : reg.faults()) log::Error("binding.invalid", {{"error", fault.Message()}});
}

}  // namespace kyn::gui
