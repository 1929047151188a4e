/*
 * Fills `out` with the system side of the bridge: dialogs, exports, external applications,
 * clipboard, runtime figures, feedback and network inspection. Each entry pairs a bound name with
 * a small lambda that holds the BridgeService and forwards its arguments to one method. Methods
 * answering a Result or a Status go straight to bindMethod, while those answering a plain value
 * pass through bindPlain, which wraps the value first. The explicit template arguments name the
 * answer type, then the parameter types in call order, and must agree with the std::function
 * beside them.
 */
#include "app/bindings_support.h"
#include "app/bridge_service.h"

namespace kyn::app {

namespace {

using B = std::shared_ptr<BridgeService>;

// For methods that answer without an error value.
template <class R, class... A>
void bindPlain(BoundMethods& out, const std::string& method, std::function<R(A...)> fn) {
  // Result<R>(value) is always a success, so this wrapper adds no error of its own. `fn` is copied
  // into the closure because the parameter ends with this call. For ReadClipboardText, a function
  // of type S() becomes one of type Result<S>().
  binding::bindMethod<R, A...>(out, method,
                               std::function<Result<R>(A...)>([fn](A... a) { return Result<R>(fn(std::move(a)...)); }));
}

}  // namespace

// Every lambda captures `b` by value, so a stored closure shares ownership of the service; a
// captured reference would dangle once the caller's pointer is gone. The bound names are plain
// strings, so renaming a service method leaves the name the page calls unchanged.
void appendSystemBindings(BoundMethods& out, const B& b) {
  using binding::bindMethod;
  using S = std::string;
  // Dialogs and exports.
  bindMethod<FileDialogResult>(out, "OpenWorkspaceDialog",
                               std::function<Result<FileDialogResult>()>([b] { return b->OpenWorkspaceDialog(); }));
  bindMethod<FileDialogResult>(out, "ChooseLogDirectory",
                               std::function<Result<FileDialogResult>()>([b] { return b->ChooseLogDirectory(); }));
  bindMethod<FileDialogResult>(out, "ChooseNoProjectWorkspaceDirectory", std::function<Result<FileDialogResult>()>([b] {
                                 return b->ChooseNoProjectWorkspaceDirectory();
                               }));
  // The answer type comes first, then one type for each parameter: a name, then the entries.
  bindMethod<ExportResult, S, std::vector<ZipEntry>>(
      out, "SaveZipFileDialog",
      std::function<Result<ExportResult>(S, std::vector<ZipEntry>)>(
          [b](S name, std::vector<ZipEntry> entries) { return b->SaveZipFileDialog(name, entries); }));
  bindMethod<ExportResult, S, S>(out, "SaveTextFileDialog",
                                 std::function<Result<ExportResult>(S, S)>(
                                     [b](S name, S content) { return b->SaveTextFileDialog(name, content); }));
  bindMethod<ExportResult>(out, "ExportDiagnosticsBundle",
                           std::function<Result<ExportResult>()>([b] { return b->ExportDiagnosticsBundle(); }));
  // Folders and other applications.
  bindMethod<void>(out, "OpenLogDirectory", std::function<Status()>([b] { return b->OpenLogDirectory(); }));
  // An answer type of void goes with a function returning Status: success carries no value,
  // failure carries the error.
  bindMethod<void, S>(out, "RevealInFileManager",
                      std::function<Status(S)>([b](S path) { return b->RevealInFileManager(path); }));
  bindMethod<void, S, S>(out, "OpenInExternalApp",
                         std::function<Status(S, S)>([b](S id, S path) { return b->OpenInExternalApp(id, path); }));
  bindMethod<void, S, S, int64_t>(out, "OpenFileInExternalApp",
                                  std::function<Status(S, S, int64_t)>([b](S id, S path, int64_t line) {
                                    return b->OpenFileInExternalApp(id, path, line);
                                  }));
  // bindPlain deduces R and the parameter types from the std::function, so the lambda has to be
  // wrapped explicitly; a bare lambda would not match.
  bindPlain(out, "ListExternalApps",
            std::function<std::vector<ExternalAppInfo>()>([b] { return b->ListExternalApps(); }));
  bindMethod<void, S>(out, "OpenExternalURL", std::function<Status(S)>([b](S url) { return b->OpenExternalURL(url); }));
  // Clipboard. (Desktop notifications are bound by the program entry, which can show them.)
  bindPlain(out, "ReadClipboardText", std::function<S()>([b] { return b->ReadClipboardText(); }));
  // Writing answers a whole BootstrapState rather than nothing, so its JSON form is the full
  // snapshot.
  bindPlain(out, "WriteClipboardText",
            std::function<BootstrapState(S)>([b](S text) { return b->WriteClipboardText(text); }));
  // Runtime information and diagnostics.
  bindPlain(out, "GetStatus", std::function<RuntimeStatus()>([b] { return b->GetStatus(); }));
  bindPlain(out, "GetStats", std::function<SessionStats()>([b] { return b->GetStats(); }));
  bindPlain(out, "ProbeInvoke", std::function<BridgeProbe(S)>([b](S prompt) { return b->ProbeInvoke(prompt); }));
  bindPlain(out, "AppResourceMetrics",
            std::function<app::AppResourceMetrics()>([b] { return b->AppResourceMetrics(); }));
  // Feedback.
  bindPlain(out, "SubmitFeedback", std::function<FeedbackResult(FeedbackSubmission)>([b](FeedbackSubmission s) {
              return b->SubmitFeedback(s);
            }));
  bindPlain(out, "UploadFeedbackAttachment",
            std::function<FeedbackAttachmentUploadResult(FeedbackAttachmentUpload)>(
                [b](FeedbackAttachmentUpload u) { return b->UploadFeedbackAttachment(u); }));
  // Network inspection.
  bindMethod<bool>(out, "OpenNetworkInspectWindow",
                   std::function<Result<bool>()>([b] { return b->OpenNetworkInspectWindow(); }));
  // `limit` is handed on as received; no default or range is applied here.
  bindMethod<coreapi::NetworkListResult, int64_t>(out, "NetworkInspect",
                                                  std::function<Result<coreapi::NetworkListResult>(int64_t)>(
                                                      [b](int64_t limit) { return b->NetworkInspect(limit); }));
  // Uses Result<int64_t> rather than Status, so a success carries a number.
  bindMethod<int64_t>(out, "NetworkClear", std::function<Result<int64_t>()>([b] { return b->NetworkClear(); }));
}

}  // namespace kyn::app
