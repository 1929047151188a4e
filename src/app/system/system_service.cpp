/*
 * Serves the front end's system requests by joining three sources: the shared state in AppContext,
 * the desktop, and the gateway to kyn-core. The desktop is looked up anew for each request because
 * it can be absent, and shared state is copied out under its read lock. Requests that need
 * kyn-core fail without it, whereas the diagnostics snapshot fills the gaps with empty values.
 * That snapshot feeds the text report, which in turn goes into the exported bundle. Views are told
 * of a change through shellUpdated after a successful copy or bundle export.
 */
#include "app/system/system_service.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "adapter/gateway.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/config.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/egress.h"
#include "app/core/event_hub.h"
#include "app/core/external_apps.h"
#include "app/core/path_names.h"
#include "app/core/path_text.h"
#include "app/diagnostics/diagnostics_bundle.h"
#include "app/diagnostics/diagnostics_metrics.h"
#include "app/diagnostics/diagnostics_state.h"
#include "app/session/session_service.h"
#include "app/system/feedback.h"
#include "app/system/system_dialogs.h"
#include "app/system/system_export.h"
#include "base/json.h"
#include "base/log.h"
#include "base/time.h"
#include "coreapi/approvals.h"
#include "coreapi/tools.h"

namespace kyn::app {

namespace {

// Fractional digits without trailing zeros; "" when all are zero.
std::string fraction(int64_t value, int digits) {
  // Without this, stripping the zeros below would leave a bare "." behind the whole number.
  if (value == 0) return "";
  char buf[16];
  // Padding to the full width keeps the leading zeros that give the digits their place: 50000 with
  // 6 digits becomes "050000", then ".05". The widest use here is 9 digits, which fits the buffer.
  std::snprintf(buf, sizeof buf, "%0*" PRId64, digits, value);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  return "." + s;
}

Result<std::string> resolvePath(const AppContext& b, const SystemServiceDeps& deps, const std::string& path) {
  // The language is needed up front because resolveSystemPath words its own errors.
  std::string lang = b.language();
  return resolveSystemPath(path, deps.activeWorkspace(), lang);
}

}  // namespace

std::string durationText(std::chrono::nanoseconds d) {
  // Picks the largest unit below one second that fits, and from one second on writes hours,
  // minutes and seconds. For example, 1050000 ns is 1 ms with a remainder of 50000, giving
  // "1.05ms".
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // Negating the smallest int64 directly would overflow. Adding 1 first keeps the negation in
  // range, and the 1 is given back in unsigned arithmetic.
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + std::to_string(u / 1000) + fraction(static_cast<int64_t>(u % 1000), 3) + "µs";
  if (u < 1000000000) return sign + std::to_string(u / 1000000) + fraction(static_cast<int64_t>(u % 1000000), 6) + "ms";
  uint64_t secs = u / 1000000000;
  std::string out = sign;
  // Once a larger unit is written the smaller ones follow even when zero, since both tests look at
  // the total seconds: 3605.25 s becomes "1h0m5.25s".
  if (secs >= 3600) out += std::to_string(secs / 3600) + "h";
  if (secs >= 60) out += std::to_string(secs / 60 % 60) + "m";
  out += std::to_string(secs % 60) + fraction(static_cast<int64_t>(u % 1000000000), 9) + "s";
  return out;
}

Result<FileDialogResult> SystemService::OpenWorkspaceDialog() {
  // The dialog speaks the interface's language.
  const std::string language = ctx_.language();
  // Every language other than "en" gets the Chinese wording.
  bool en = language == "en";
  auto chosen =
      chooseDirectoryWithDialog(deps_.desktop(), en ? "Select Workspace" : "选择工作区",
                                en ? "Choose a directory to use as the workspace" : "选择用作工作区的文件夹", true);
  // Refused as it is chosen: the page could not hand such a path back unchanged.
  if (chosen && chosen->Paths)
    for (const auto& path : *chosen->Paths)
      if (auto refusal = workspacePathRefusal(path, language)) return Fail(Error(*refusal, "workspace.path_refused"));
  // Reached by a failed or cancelled dialog too, whose result passes through unchanged. One
  // refused path fails the whole choice.
  return chosen;
}

Result<FileDialogResult> SystemService::chooseDirectoryDialog(const std::string& title, const std::string& message) {
  return chooseDirectoryWithDialog(deps_.desktop(), title, message, false);
}

Result<ExportResult> SystemService::SaveZipFileDialog(const std::string& defaultName,
                                                      const std::vector<ZipEntry>& entries) {
  // The callback lets the export helper announce the change to the views.
  return saveZipWithDialog(deps_.desktop(), ctx_.t("dialog.export_zip"), defaultName, entries,
                           [this] { shellUpdated(); });
}

Result<ExportResult> SystemService::SaveTextFileDialog(const std::string& defaultName, const std::string& content) {
  return saveTextWithDialog(deps_.desktop(), ctx_.t("dialog.export_file"), defaultName, content,
                            [this] { shellUpdated(); });
}

std::string SystemService::logFileReadOnly() const {
  std::string file;
  // The string is copied while the lock is held, so the caller owns a value that later settings
  // changes cannot touch.
  ctx_.state().Read([&](const StateReadLock&) { file = ctx_.logFile; });
  return file;
}

Status SystemService::OpenLogDirectory() {
  // The configured folder is the fallback; the folder of the log file in use wins when there is
  // one. "/logs/a.log" gives "/logs", "/a.log" gives "/", and a bare "a.log" gives ".".
  std::string folder = configuredLogDir();
  {
    std::string file = trimSpace(logFileReadOnly());
    if (!file.empty()) {
      auto slash = file.find_last_of('/');
      folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    }
  }
  return OpenDirectory(folder);
}

Status SystemService::RevealInFileManager(const std::string& path) {
  // A path that cannot be resolved returns here, before the file manager is involved.
  std::string resolved = KYN_TRY(resolvePath(ctx_, deps_, path));
  return RevealPath(resolved);
}

Status SystemService::OpenInExternalApp(const std::string& appID, const std::string& path) {
  std::string resolved = KYN_TRY(resolvePath(ctx_, deps_, path));
  // Errors from resolving are already in the user's language, so only those of the launch itself
  // go through the translation.
  if (auto st = app::OpenInExternalApp(appID, resolved); !st)
    return Fail(translateExternalAppError(st.error(), ctx_.language()));
  return Ok();
}

Status SystemService::OpenFileInExternalApp(const std::string& appID, const std::string& path, int64_t line) {
  std::string resolved = KYN_TRY(resolvePath(ctx_, deps_, path));
  if (auto st = app::OpenFileInExternalApp(appID, resolved, line); !st)
    return Fail(translateExternalAppError(st.error(), ctx_.language()));
  return Ok();
}

std::string SystemService::ReadClipboardText() {
  // Drops the success flag, so a failed read and an empty clipboard look the same to this caller.
  return readClipboardText().first;
}

void SystemService::WriteClipboardText(const std::string& text) {
  // A copy that failed changes nothing, so the views are not told.
  if (writeClipboardText(text)) shellUpdated();
}

void SystemService::shellUpdated() const {
  // The callback is optional, and calling an empty std::function would throw.
  if (deps_.shellUpdated) deps_.shellUpdated();
}

RuntimeStatus SystemService::GetStatus() {
  RuntimeStatus s;
  AppContext& b = ctx_;
  s.BridgeMode = deps_.core->bridgeMode();
  // All four values are taken under one lock, so the counts and the current session belong to the
  // same moment.
  b.state().Read([&](const StateReadLock& lk) {
    s.ActiveWorkspace = lk->activeWorkspace;
    s.CurrentSessionID = lk->currentSessionID;
    s.SessionCount = static_cast<int64_t>(lk->sessions.size());
    s.NotificationCount = static_cast<int64_t>(lk->notifications.size());
  });
  s.Uptime = durationText(b.clock().Now().Sub(b.startedAt));
  return s;
}

Json SystemService::CoreLinkStatus() {
  return coreLinkPayload(deps_.core->coreLinkStatus());
}

Json SystemService::RetryCore() {
  // A retry that fails again is told by the status itself, with the new reason.
  if (auto st = deps_.core->retryCore(); !st)
    log::Warn("bridge.runtime_gateway.retry_failed", {{"error", st.error().Message()}});
  return CoreLinkStatus();
}

SessionStats SystemService::GetStats() {
  SessionStats s;
  ctx_.state().Read([&](const StateReadLock& lk) {
    for (const auto& [id, record] : lk->sessions) {
      // A null record adds no messages, yet it is still part of SessionCount, which takes the size
      // of the map.
      if (!record) continue;
      s.TotalMessages += static_cast<int64_t>(record->Messages.size());
      for (const auto& m : record->Messages) {
        // Roles are compared trimmed and in lower case, so " User " counts as a user message.
        // Other roles add to TotalMessages alone, so the two role counts need not sum to it.
        std::string role = toLowerASCII(trimSpace(m.Role));
        if (role == "user") ++s.TotalUserMessages;
        if (role == "assistant") ++s.TotalAssistantMessages;
      }
    }
    s.SessionCount = static_cast<int64_t>(lk->sessions.size());
  });
  return s;
}

BridgeProbe SystemService::ProbeInvoke(const std::string& promptIn) {
  BridgeProbe p;
  std::string prompt = trimSpace(promptIn);
  // A blank prompt is replaced, and Input reports the text that was really sent.
  if (prompt.empty()) prompt = kDefaultProbePrompt;
  p.Source = "runtime";
  p.Input = prompt;
  // One deadline covers the invocation and all receives together, not each receive.
  Context ctx = Context::Background().WithTimeout(kProbeTimeout);
  auto gateway = deps_.core->runtimeGatewayValue();
  // A missing gateway is turned into a failed queue, so the check below handles it like a failed
  // invocation.
  auto queue = gateway ? gateway->Invoke(ctx, prompt) : Result<adapter::EventQueue>(Fail(runtimeCoreUnavailable()));
  // Two cases end here: the invocation failed, or it succeeded but gave a null queue. The first
  // reports its own message, the second a fixed one.
  if (!queue || !*queue) {
    p.Error = queue ? "runtime core returned no event stream" : queue.error().Message();
    p.CompletedAt = nowText(ctx_.clock());
    ctx.Cancel();
    return p;
  }
  // Stops at the event limit or when Recv yields nothing. Neither sets Error; the events kept so
  // far are still returned.
  while (p.Events.size() < kProbeEventLimit) {
    auto ev = (*queue)->Recv(ctx);
    if (!ev) break;
    p.Events.push_back({trimSpace(ev->Type), trimSpace(ev->EffectiveMessage()), trimSpace(ev->EventType)});
    std::string kind = ev->Kind();
    // The final text marks success but does not end the loop, so events after it are kept up to
    // the limit.
    if (kind == "text.final") p.Completed = true;
    if (kind == "approval.required")
      log::Info("bridge.probe.approval_left_pending", {{"request_id", ev->EffectiveRequestID()}});
  }
  p.CompletedAt = nowText(ctx_.clock());
  // The loop can stop at the limit with the stream still open, so the context is cancelled instead
  // of left to its timeout.
  ctx.Cancel();
  return p;
}

// --- Clipboard, resource metrics, feedback, links, network inspection --------------

namespace {

// Identifies the window to the desktop independently of the interface language.
constexpr const char* kNetworkInspectWindow = "network-inspect";

// kyn-core calls the user asked for: without kyn-core they fail outright.
template <class T, class Call>
Result<T> coreRequired(const CoreLink* core, Call&& call) {
  // Holding the gateway in a local keeps the null check and the call on the same value.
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

std::pair<std::string, bool> SystemService::readClipboardText() {
  Desktop* d = deps_.desktop();
  if (!d) return {"", false};
  try {
    // An unsuccessful read returns false without a log line; only an exception is logged. Empty
    // text that was read successfully still returns true.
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
  try {
    auto st = d->WriteClipboardText(text);
    // The failure is logged here because callers receive just a bool and cannot tell the reason.
    if (!st) log::Warn("bridge.clipboard.write_failed", {{"error", st.error().Message()}});
    return st.has_value();
  } catch (const std::exception& e) {
    log::Warn("bridge.clipboard.write_failed", {{"error", std::string(e.what())}});
    return false;
  }
}

// The qualified return type is required: inside the class the method's name hides the type.
app::AppResourceMetrics SystemService::AppResourceMetrics() {
  return collectAppResourceMetrics();
}

Result<EgressTransport> SystemService::egressTransport() {
  return egressTransportFromConfig(configPath());
}

FeedbackResult SystemService::SubmitFeedback(const FeedbackSubmission& submission) {
  // Qualified to reach the free function instead of calling this method again. The lambda defers
  // the choice of transport until the sender needs it.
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

Result<bool> SystemService::OpenNetworkInspectWindow() {
  Desktop* d = deps_.desktop();
  // Opening a window needs an attached desktop, so its absence is an error, not a false result.
  if (!d) return Fail(kSystemNoBridge);
  DesktopWindowOptions w;
  w.name = kNetworkInspectWindow;
  w.title = ctx_.t("dialog.diagnostics_window.title");
  w.url = "/?diag=network";
  w.width = 980;
  w.height = 720;
  w.minWidth = 640;
  w.minHeight = 420;
  w.red = 248;
  w.green = 249;
  w.blue = 245;
  w.alpha = 255;
  // A failure from ShowWindow returns here, so the method never answers false.
  KYN_TRY(d->ShowWindow(w));
  return true;
}

Result<coreapi::NetworkListResult> SystemService::NetworkInspect(int64_t limit) {
  // An absent gateway gives the caller an error, which keeps "no kyn-core" distinct from an empty
  // list.
  return coreRequired<coreapi::NetworkListResult>(
      deps_.core, [limit](adapter::bridgeRuntimeGateway& g) { return g.CoreNetworkListRPC(coreCtx(), limit); });
}

Result<int64_t> SystemService::NetworkClear() {
  return coreRequired<int64_t>(deps_.core,
                               [](adapter::bridgeRuntimeGateway& g) { return g.CoreNetworkClearRPC(coreCtx()); });
}

// --- Diagnostics: the snapshot's part, the plain-text report, the bundle -----------

namespace {

// Trims, drops blanks and keeps the first of equal entries in their original order: {" a ", "",
// "a", "b"} becomes {"a", "b"}. The search through the output is linear, which suits short lists.
std::vector<std::string> compactStrings(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const auto& s : in) {
    std::string t = trimSpace(s);
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  // A bare file name lies in the current folder, and a file directly under the root keeps "/"
  // instead of becoming empty.
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string orText(std::string_view value, std::string_view fallback) {
  std::string t = trimSpace(value);
  // Text that is kept is returned trimmed as well.
  return t.empty() ? std::string(fallback) : t;
}

}  // namespace

DiagnosticsState SystemService::loadDiagnostics() {
  using G = adapter::bridgeRuntimeGateway;
  DiagnosticsState d;
  CoreLink* core = deps_.core;
  // These calls carry a fallback value, so a missing review, statistic or cost does not stop the
  // rest from loading.
  auto review =
      coreValueOrNil<adapter::PendingReview>(core, {}, [](G& g) { return g.CorePendingReviewRPC(coreCtx()); });
  auto stats = coreValueOrNil<adapter::ContextStats>(core, {}, [](G& g) { return g.CoreContextStatsRPC(coreCtx()); });
  auto cost = coreValueOrNil<std::string>(core, "", [](G& g) { return g.CoreCostSummaryRPC(coreCtx()); });
  auto crash = loadPendingCrash();
  d.logFile = logFileReadOnly();
  // Uses the path stored just above, so the tail and the reported file name always match.
  d.logTail = tailLines(d.logFile, 18);
  d.lspDiagnostics = compactStrings(
      coreValueOrNil<std::vector<std::string>>(core, {}, [](G& g) { return g.CoreLSPDiagnosticsRPC(coreCtx()); }));
  d.contextPreview = compactStrings(
      coreValueOrNil<std::vector<std::string>>(core, {}, [](G& g) { return g.CoreContextPreviewRPC(coreCtx()); }));
  // The cost opens the context line and is also kept alone in costSummary. A cost of "x" with 5
  // messages gives "x · 5 条上下文消息".
  d.contextSummary = cost + " · " + std::to_string(stats.MessageCount) + " 条上下文消息";
  d.costSummary = cost;
  d.pendingReviewPath = review.Path;
  d.pendingReviewDiff = review.Diff;
  if (crash) {
    d.pendingCrashPath = crash->path;
    d.pendingCrashPanic = crash->panic;
  }
  d.exportDirectory = folderOf(defaultExportBundlePath());
  return d;
}

std::string SystemService::buildDiagnosticsReport() {
  // Loaded once, so the sections of the report describe the same snapshot.
  DiagnosticsState d = loadDiagnostics();
  std::vector<std::string> lines = {
      "运行时诊断",
      "  日志文件: " + orText(d.logFile, "未配置"),
      "  成本摘要: " + orText(d.costSummary, "无"),
      "  上下文概览: " + orText(d.contextSummary, "无"),
      "",
      "日志尾部",
  };
  if (d.logTail.empty()) lines.push_back("  暂无日志内容");
  for (const auto& l : d.logTail) lines.push_back("  " + l);
  // The review and crash sections appear only when their path is set; the log section is always
  // there, with a placeholder when the tail is empty.
  if (!d.pendingReviewPath.empty()) {
    lines.insert(lines.end(), {"", "待确认 Diff 来源", "  路径: " + d.pendingReviewPath});
  }
  if (!d.pendingCrashPath.empty()) {
    lines.insert(lines.end(),
                 {"", "待确认崩溃报告", "  文件: " + d.pendingCrashPath, "  Panic: " + d.pendingCrashPanic});
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The break goes between lines, so the text does not end with one.
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

Result<ExportResult> SystemService::ExportDiagnosticsBundle() {
  Desktop* d = deps_.desktop();
  // Both a desktop and a ready main window are required before the save dialog is shown.
  if (!d || !d->MainWindowSnapshot()) return Fail("current window is not ready");
  DesktopSaveDialog dialog;
  dialog.message = ctx_.t("dialog.export_diagnostics");
  dialog.defaultName = "kyn-diagnostics.zip";
  std::string defaultPath = defaultExportBundlePath();
  dialog.directory = defaultPath.substr(0, defaultPath.find_last_of('/'));
  auto chosen = d->SaveDialog(dialog);
  if (!chosen) {
    // Cancelling is a normal outcome: it returns a result with the flag set, while other dialog
    // errors are passed on as failures.
    if (isDialogCancelledError(&chosen.error())) return ExportResult{"", true};
    return Fail(chosen.error());
  }
  // A blank path is treated as a cancel, so nothing is written.
  if (trimSpace(*chosen).empty()) return ExportResult{"", true};

  // Stays unset without a gateway or when the result has no manifest version, and the bundle is
  // still exported.
  std::optional<Json> startup;
  if (auto gw = deps_.core->runtimeGatewayValue()) {
    adapter::StartupDiagnosticsResult r = gw->StartupDiagnostics();
    if (!r.ManifestVersion.empty()) startup = Json(r);
  }
  // Built after the dialog, so a cancelled export makes no kyn-core calls and the report is fresh
  // when written.
  std::string report = buildDiagnosticsReport();
  // A failed export returns here, before the views are told, and the path reported is the one the
  // exporter gives back.
  std::string written = KYN_TRY(ExportDiagnosticBundle(*chosen, logFileReadOnly(), report, startup, crashFilePath()));
  shellUpdated();
  return ExportResult{written, false};
}

}  // namespace kyn::app
