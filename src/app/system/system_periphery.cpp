// AppContext's forwarders to the system service, and the small operations of the
// shell's periphery: clipboard, resource metrics, feedback, external links and the
// network-inspection window.

#include "adapter/gateway.h"
#include "app/core/app_context.h"
#include "app/core/config.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/egress.h"
#include "app/core/event_hub.h"
#include "app/core/external_apps.h"
#include "app/diagnostics/diagnostics_metrics.h"
#include "app/system/feedback.h"
#include "app/system/system_export.h"
#include "app/system/system_service.h"
#include "base/log.h"
#include "coreapi/tools.h"

namespace kyn::app {

namespace {

// Handed to the desktop as the window's name, apart from the translated title.
constexpr const char* kNetworkInspectWindow = "network-inspect";

// kyn-core calls the user asked for: without kyn-core they fail outright.
template <class T, class Call>
Result<T> coreRequired(const CoreLink* core, Call&& call) {
  // The gateway is fetched once and held in gw, so the check and the call use the same one.
  auto gw = core->runtimeGatewayValue();
  if (!gw) return Fail(runtimeCoreUnavailable());
  return call(*gw);
}

}  // namespace

Result<FileDialogResult> SystemService::ChooseLogDirectory() {
  return chooseDirectoryDialog(ctx_.t("dialog.log_dir.title"), ctx_.t("dialog.log_dir.message"));
}

Result<FileDialogResult> SystemService::ChooseNoProjectWorkspaceDirectory() {
  return chooseDirectoryDialog(ctx_.t("dialog.no_project_dir.title"), ctx_.t("dialog.no_project_dir.message"));
}

std::vector<ExternalAppInfo> SystemService::ListExternalApps() {
  return externalAppCatalog();
}

// The flag separates an empty clipboard, {"", true}, from a read that failed, {"", false}.
std::pair<std::string, bool> SystemService::readClipboardText() {
  Desktop* d = deps_.desktop();
  if (!d) return {"", false};
  // A read can fail in two ways: an empty result is answered quietly, an exception is logged.
  // Neither reaches the caller as an exception.
  try {
    auto text = d->ReadClipboardText();
    if (!text) return {"", false};
    return {*text, true};
  } catch (const std::exception& e) {
    log::Warn("bridge.clipboard.read_failed", {{"error", std::string(e.what())}});
    return {"", false};
  }
}

bool SystemService::clipboardAvailable() {
  return deps_.desktop() != nullptr;
}

bool SystemService::writeClipboardText(const std::string& text) {
  Desktop* d = deps_.desktop();
  if (!d) return false;
  // A failed status and an exception end alike, with a log line and false.
  try {
    auto st = d->WriteClipboardText(text);
    if (!st) log::Warn("bridge.clipboard.write_failed", {{"error", st.error().Message()}});
    return st.has_value();
  } catch (const std::exception& e) {
    log::Warn("bridge.clipboard.write_failed", {{"error", std::string(e.what())}});
    return false;
  }
}

// The return type needs app:: because the method has the same name and hides the type inside the
// class.
app::AppResourceMetrics SystemService::AppResourceMetrics() {
  return collectAppResourceMetrics();
}

// The configuration is consulted on each call, so a changed setting is met by the next request
// without a restart.
Result<EgressTransport> SystemService::egressTransport() {
  return egressTransportFromConfig(configPath());
}

FeedbackResult SystemService::SubmitFeedback(const FeedbackSubmission& submission) {
  // The app:: prefix selects the free function; without it the name would find this method. The
  // transport goes in as a callback, so it is built when the sender asks for it.
  return app::SubmitFeedback(submission, feedbackEndpoint("/api/v1/public/feedback"),
                             [this] { return egressTransport(); });
}

FeedbackAttachmentUploadResult SystemService::UploadFeedbackAttachment(const FeedbackAttachmentUpload& upload) {
  return app::UploadFeedbackAttachment(upload, feedbackEndpoint("/api/v1/public/feedback/attachments"),
                                       [this] { return egressTransport(); });
}

Status SystemService::OpenExternalURL(const std::string& address) {
  return app::OpenExternalURL(address);
}

// True means that ShowWindow succeeded: a missing desktop and a refused window both return as
// errors.
Result<bool> SystemService::OpenNetworkInspectWindow() {
  Desktop* d = deps_.desktop();
  if (!d) return Fail(kSystemNoBridge);
  DesktopWindowOptions w;
  w.name = kNetworkInspectWindow;
  w.title = ctx_.t("dialog.diagnostics_window.title");
  w.url = "/?diag=network";
  w.width = 980;
  w.height = 720;
  w.minWidth = 640;
  w.minHeight = 420;
  // A near-white colour, fully opaque.
  w.red = 248;
  w.green = 249;
  w.blue = 245;
  w.alpha = 255;
  KYN_TRY(d->ShowWindow(w));
  return true;
}

// The limit is passed to kyn-core as given, and a missing gateway is an error instead of an empty
// list.
Result<coreapi::NetworkListResult> SystemService::NetworkInspect(int64_t limit) {
  return coreRequired<coreapi::NetworkListResult>(
      deps_.core, [limit](adapter::bridgeRuntimeGateway& g) { return g.CoreNetworkListRPC(coreCtx(), limit); });
}

Result<int64_t> SystemService::NetworkClear() {
  // The number returned is kyn-core's own answer, passed through unchanged.
  return coreRequired<int64_t>(deps_.core,
                               [](adapter::bridgeRuntimeGateway& g) { return g.CoreNetworkClearRPC(coreCtx()); });
}

}  // namespace kyn::app
