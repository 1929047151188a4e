// The diagnostics part of the snapshot, its plain-text report and the bundle export.

#include <algorithm>

#include "adapter/gateway.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/event_hub.h"
#include "app/core/path_text.h"
#include "app/diagnostics/diagnostics_bundle.h"
#include "app/diagnostics/diagnostics_state.h"
#include "app/system/system_dialogs.h"
#include "app/system/system_export.h"
#include "app/system/system_service.h"
#include "base/json.h"
#include "coreapi/approvals.h"

namespace kyn::app {

namespace {

// Trims, drops blanks and keeps the first of equal entries in their original order: {" a ", "",
// "a", "b"} gives {"a", "b"}. The linear search suits short lists.
std::vector<std::string> compactStrings(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const auto& s : in) {
    std::string t = trimSpace(s);
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

// "/a/b.zip" gives "/a", "/b.zip" gives "/" and a bare "b.zip" gives ".", so the result is never
// empty.
std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string orText(std::string_view value, std::string_view fallback) {
  std::string t = trimSpace(value);
  return t.empty() ? std::string(fallback) : t;
}

}  // namespace

// Collects the state from three sources: calls to the core, each made with an empty default, the
// end of the log file and the pending crash record. It is read afresh on every call, so two calls
// can differ.
DiagnosticsState SystemService::loadDiagnostics() {
  using G = adapter::bridgeRuntimeGateway;
  DiagnosticsState d;
  CoreLink* core = deps_.core;
  auto review =
      coreValueOrNil<adapter::PendingReview>(core, {}, [](G& g) { return g.CorePendingReviewRPC(coreCtx()); });
  auto stats = coreValueOrNil<adapter::ContextStats>(core, {}, [](G& g) { return g.CoreContextStatsRPC(coreCtx()); });
  auto cost = coreValueOrNil<std::string>(core, "", [](G& g) { return g.CoreCostSummaryRPC(coreCtx()); });
  auto crash = loadPendingCrash();
  d.logFile = logFileReadOnly();
  d.logTail = tailLines(d.logFile, 18);
  d.lspDiagnostics = compactStrings(
      coreValueOrNil<std::vector<std::string>>(core, {}, [](G& g) { return g.CoreLSPDiagnosticsRPC(coreCtx()); }));
  d.contextPreview = compactStrings(
      coreValueOrNil<std::vector<std::string>>(core, {}, [](G& g) { return g.CoreContextPreviewRPC(coreCtx()); }));
  // Never blank: with an empty cost it still holds the separator and the message count.
  d.contextSummary = cost + " · " + std::to_string(stats.MessageCount) + " 条上下文消息";
  d.costSummary = cost;
  d.pendingReviewPath = review.Path;
  d.pendingReviewDiff = review.Diff;
  // Without a pending crash both fields stay empty, and the report leaves out its crash section on
  // that basis.
  if (crash) {
    d.pendingCrashPath = crash->path;
    d.pendingCrashPanic = crash->panic;
  }
  d.exportDirectory = folderOf(defaultExportBundlePath());
  return d;
}

// Lays out a fixed head and the log tail, then adds a section each for a pending review and a
// pending crash if their paths are set. The review's diff itself is not printed, only its path.
std::string SystemService::buildDiagnosticsReport() {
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
  if (!d.pendingReviewPath.empty()) {
    // The empty first string becomes the blank line that sets this section apart from the one
    // before.
    lines.insert(lines.end(), {"", "待确认 Diff 来源", "  路径: " + d.pendingReviewPath});
  }
  if (!d.pendingCrashPath.empty()) {
    lines.insert(lines.end(),
                 {"", "待确认崩溃报告", "  文件: " + d.pendingCrashPath, "  Panic: " + d.pendingCrashPanic});
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The newline goes between lines only, so the report does not end in one.
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

// Asks for the target first and gathers the data only once a path is chosen, so a cancelled export
// makes no core calls. Cancelling, or choosing a blank path, is a success with the cancelled flag
// set; other dialog failures are errors.
Result<ExportResult> SystemService::ExportDiagnosticsBundle() {
  Desktop* d = deps_.desktop();
  if (!d || !d->MainWindowSnapshot()) return Fail("current window is not ready");
  DesktopSaveDialog dialog;
  dialog.message = ctx_.t("dialog.export_diagnostics");
  dialog.defaultName = "kyn-diagnostics.zip";
  std::string defaultPath = defaultExportBundlePath();
  dialog.directory = defaultPath.substr(0, defaultPath.find_last_of('/'));
  auto chosen = d->SaveDialog(dialog);
  if (!chosen) {
    if (isDialogCancelledError(&chosen.error())) return ExportResult{"", true};
    return Fail(chosen.error());
  }
  if (trimSpace(*chosen).empty()) return ExportResult{"", true};

  std::optional<Json> startup;
  // Startup data is optional: with no gateway, or a result whose ManifestVersion is empty, the
  // bundle is written with startup unset.
  if (auto gw = deps_.core->runtimeGatewayValue()) {
    adapter::StartupDiagnosticsResult r = gw->StartupDiagnostics();
    if (!r.ManifestVersion.empty()) startup = Json(r);
  }
  std::string report = buildDiagnosticsReport();
  // A failed export returns here, so shellUpdated() runs only when a bundle was written.
  std::string written = KYN_TRY(ExportDiagnosticBundle(*chosen, logFileReadOnly(), report, startup, crashFilePath()));
  shellUpdated();
  return ExportResult{written, false};
}

}  // namespace kyn::app
