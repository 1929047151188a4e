// BridgeService's forwarders to the system service, and the small operations of the
// shell's periphery: clipboard, resource metrics, feedback, external links and the
// network-inspection window.

#include "app/bridge_service.h"
#include "app/config.h"
#include "base/log.h"

namespace kyn::app {

namespace {

// Gives the UI one object to call for desktop and system work. Many methods hand their arguments
// to a single SystemService made on first use; others go straight to the desktop, the feedback
// functions or the runtime core. Code that needs the desktop loads the app pointer once and tests
// it, since it can be null. How failure is told differs: clipboard helpers reduce it to a false
// flag, while the network window and the runtime calls return an error with a message.
constexpr const char* kNetworkInspectWindow = "network-inspect";

// kyn-core calls the user asked for: without kyn-core they fail outright.
template <class T, class Call>
Result<T> coreRequired(BridgeService* b, Call&& call) {
  // The handle is kept in a local, so the null test and the call see the same gateway even if the
  // bridge's own is replaced meanwhile.
  auto gw = b->runtimeGatewayValue();
  if (!gw) return Fail("runtime core unavailable");
  return call(*gw);
}

}  // namespace

// The mutex makes concurrent first callers share one service. It is released on return, so the
// forwarded call itself runs without it.
std::shared_ptr<SystemService> BridgeService::systemService() {
  std::lock_guard lk(subServicesMu);
  if (!systemSvc) systemSvc = std::make_shared<SystemService>(this);
  return systemSvc;
}

Result<FileDialogResult> BridgeService::OpenWorkspaceDialog() {
  return systemService()->OpenWorkspaceDialog();
}

Result<FileDialogResult> BridgeService::ChooseLogDirectory() {
  return systemService()->chooseDirectoryDialog("选择日志存储位置", "选择运行日志的存储目录");
}

Result<FileDialogResult> BridgeService::ChooseNoProjectWorkspaceDirectory() {
  return systemService()->chooseDirectoryDialog("选择无项目任务文件夹", "在项目外启动的任务将把数据默认存到此目录");
}

Result<ExportResult> BridgeService::SaveZipFileDialog(const std::string& defaultName,
                                                      const std::vector<ZipEntry>& entries) {
  return systemService()->SaveZipFileDialog(defaultName, entries);
}

Result<ExportResult> BridgeService::SaveTextFileDialog(const std::string& defaultName, const std::string& content) {
  return systemService()->SaveTextFileDialog(defaultName, content);
}

Result<ExportResult> BridgeService::ExportDiagnosticsBundle() {
  return systemService()->ExportDiagnosticsBundle();
}

Status BridgeService::OpenLogDirectory() {
  return systemService()->OpenLogDirectory();
}

Status BridgeService::RevealInFileManager(const std::string& path) {
  return systemService()->RevealInFileManager(path);
}

Status BridgeService::OpenInExternalApp(const std::string& appID, const std::string& path) {
  return systemService()->OpenInExternalApp(appID, path);
}

Status BridgeService::OpenFileInExternalApp(const std::string& appID, const std::string& path, int64_t line) {
  return systemService()->OpenFileInExternalApp(appID, path, line);
}

std::vector<ExternalAppInfo> BridgeService::ListExternalApps() {
  (void)systemService();
  return externalAppCatalog();
}

std::string BridgeService::ReadClipboardText() {
  return systemService()->ReadClipboardText();
}

BootstrapState BridgeService::WriteClipboardText(const std::string& text) {
  return systemService()->WriteClipboardText(text);
}

RuntimeStatus BridgeService::GetStatus() {
  return systemService()->GetStatus();
}

SessionStats BridgeService::GetStats() {
  return systemService()->GetStats();
}

BridgeProbe BridgeService::ProbeInvoke(const std::string& prompt) {
  return systemService()->ProbeInvoke(prompt);
}

// The flag separates an empty clipboard from a failed read: the first gives an empty text with
// true, the second an empty text with false.
std::pair<std::string, bool> BridgeService::readClipboardText() {
  Desktop* d = app.load();
  if (!d) return {"", false};
  // Failure can arrive as a result or as an exception; both end as false, but only the exception
  // is logged.
  try {
    auto text = d->ReadClipboardText();
    if (!text) return {"", false};
    return {*text, true};
  } catch (const std::exception& e) {
    log::Warn("bridge.clipboard.read_failed", {{"error", std::string(e.what())}});
    return {"", false};
  }
}

// True means the desktop reported success. Error results and exceptions are logged under the same
// event name, and neither reaches the caller.
bool BridgeService::writeClipboardText(const std::string& text) {
  Desktop* d = app.load();
  if (!d) return false;
  try {
    auto st = d->WriteClipboardText(text);
    if (!st) log::Warn("bridge.clipboard.write_failed", {{"error", st.error().Message()}});
    return st.has_value();
  } catch (const std::exception& e) {
    log::Warn("bridge.clipboard.write_failed", {{"error", std::string(e.what())}});
    return false;
  }
}

// The app:: prefix on the return type is needed because the method has the same name as the type
// and would hide it inside the class.
app::AppResourceMetrics BridgeService::AppResourceMetrics() {
  return collectAppResourceMetrics();
}

// The transport is derived from the config path at each call, so nothing is cached here.
Result<EgressTransport> BridgeService::egressTransport() {
  return egressTransportFromConfig(configPath());
}

FeedbackResult BridgeService::SubmitFeedback(const FeedbackSubmission& submission) {
  // The app:: prefix selects the free function; a bare name would find this method instead. The
  // transport is passed as a callback, so it is worked out when the function asks for it, and a
  // config error surfaces there. The callback captures this, so it must not outlive the bridge.
  return app::SubmitFeedback(submission, feedbackEndpoint("/api/v1/public/feedback"),
                             [this] { return egressTransport(); });
}

FeedbackAttachmentUploadResult BridgeService::UploadFeedbackAttachment(const FeedbackAttachmentUpload& upload) {
  // Follows the same pattern as SubmitFeedback, with its own endpoint for attachments.
  return app::UploadFeedbackAttachment(upload, feedbackEndpoint("/api/v1/public/feedback/attachments"),
                                       [this] { return egressTransport(); });
}

Status BridgeService::OpenExternalURL(const std::string& address) {
  return app::OpenExternalURL(address);
}

Result<bool> BridgeService::OpenNetworkInspectWindow() {
  Desktop* d = app.load();
  if (!d) return Fail(kSystemNoBridge);
  DesktopWindowOptions w;
  w.name = kNetworkInspectWindow;
  w.title = "运行诊断";
  w.url = "/?diag=network";
  // Opens at 980 by 720 and may shrink to 640 by 420.
  w.width = 980;
  w.height = 720;
  w.minWidth = 640;
  w.minHeight = 420;
  // Together an opaque off-white, F8F9F5 in hex.
  w.red = 248;
  w.green = 249;
  w.blue = 245;
  w.alpha = 255;
  // An error from ShowWindow returns at this point, so the result is either true or an error, not
  // false.
  KYN_TRY(d->ShowWindow(w));
  return true;
}

Result<coreapi::NetworkListResult> BridgeService::NetworkInspect(int64_t limit) {
  // The limit is passed on as given, with no range check here. The lambda copies it and runs
  // before coreRequired returns.
  return coreRequired<coreapi::NetworkListResult>(
      this, [limit](adapter::bridgeRuntimeGateway& g) { return g.CoreNetworkListRPC(coreCtx(), limit); });
}

Result<int64_t> BridgeService::NetworkClear() {
  // With no gateway this is an error rather than a zero, so a caller can tell a core that is
  // absent from one that answered.
  return coreRequired<int64_t>(this, [](adapter::bridgeRuntimeGateway& g) { return g.CoreNetworkClearRPC(coreCtx()); });
}

}  // namespace kyn::app
