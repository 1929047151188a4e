#pragma once
// SystemService: the desktop's own facilities for the front end (dialogs, exports,
// reveal and open, the clipboard) and the records that describe the running app
// (status, statistics, probe).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/app_context.h"
#include "app/core/egress.h"
#include "app/core/external_apps.h"
#include "app/diagnostics/diagnostics_metrics.h"
#include "app/system/feedback.h"
#include "app/system/system_export.h"
#include "app/system/system_records.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"
#include "coreapi/tools.h"

namespace kyn::app {

class CoreLink;
class Desktop;

struct RuntimeStatus {
  std::string BridgeMode;
  std::string ActiveWorkspace;
  std::string CurrentSessionID;
  std::string Uptime;
  int64_t SessionCount = 0;
  int64_t NotificationCount = 0;
};
KYN_RECORD_FIELDS(RuntimeStatus, json::Field("bridgeMode", &Self::BridgeMode),
                  json::Field("activeWorkspace", &Self::ActiveWorkspace),
                  json::Field("currentSessionID", &Self::CurrentSessionID), json::Field("uptime", &Self::Uptime),
                  json::Field("sessionCount", &Self::SessionCount),
                  json::Field("notificationCount", &Self::NotificationCount));

struct SessionStats {
  int64_t SessionCount = 0;
  int64_t TotalMessages = 0;
  int64_t TotalUserMessages = 0;
  int64_t TotalAssistantMessages = 0;
};
KYN_RECORD_FIELDS(SessionStats, json::Field("sessionCount", &Self::SessionCount),
                  json::Field("totalMessages", &Self::TotalMessages),
                  json::Field("totalUserMessages", &Self::TotalUserMessages),
                  json::Field("totalAssistantMessages", &Self::TotalAssistantMessages));

struct ProbeEvent {
  std::string Type;
  std::string Message;
  std::string EventType;
};
KYN_RECORD_FIELDS(ProbeEvent, json::Field("type", &Self::Type), json::Field("message", &Self::Message),
                  json::Field("eventType", &Self::EventType));

struct BridgeProbe {
  std::string Source;
  std::string Input;
  std::vector<ProbeEvent> Events;
  bool Completed = false;
  std::string Error;
  std::string CompletedAt;
};
KYN_RECORD_FIELDS(BridgeProbe, json::Field("source", &Self::Source), json::Field("input", &Self::Input),
                  json::Field("events", &Self::Events), json::Field("completed", &Self::Completed),
                  json::Field("error", &Self::Error, json::Emit::OmitEmpty),
                  json::Field("completedAt", &Self::CompletedAt));

inline constexpr const char* kSystemNoBridge = "bridge service is not available";
inline constexpr const char* kDefaultProbePrompt = "Please summarize the current runtime bridge state.";
inline constexpr size_t kProbeEventLimit = 8;
inline constexpr std::chrono::seconds kProbeTimeout{3};

// A duration as "1h2m3.5s", "1.5ms", "0s".
std::string durationText(std::chrono::nanoseconds d);

// What the system service takes from its peers.
struct SystemServiceDeps {
  CoreLink* core = nullptr;
  // Tells every view that the state changed: after an export, after a copy.
  std::function<void()> shellUpdated;
  // Null while no window is attached: no dialog, no clipboard.
  std::function<Desktop*()> desktop;
  // Relative paths the page names are taken from the active workspace.
  std::function<std::string()> activeWorkspace;
};

class SystemService {
 public:
  SystemService(AppContext& ctx, SystemServiceDeps deps) : ctx_(ctx), deps_(std::move(deps)) {}
  SystemService(const SystemService&) = delete;
  SystemService& operator=(const SystemService&) = delete;

  Result<FileDialogResult> OpenWorkspaceDialog();
  Result<FileDialogResult> chooseDirectoryDialog(const std::string& title, const std::string& message);
  Result<ExportResult> SaveZipFileDialog(const std::string& defaultName, const std::vector<ZipEntry>& entries);
  Result<ExportResult> SaveTextFileDialog(const std::string& defaultName, const std::string& content);
  Result<ExportResult> ExportDiagnosticsBundle();
  Status OpenLogDirectory();
  Status RevealInFileManager(const std::string& path);
  Status OpenInExternalApp(const std::string& app, const std::string& path);
  Status OpenFileInExternalApp(const std::string& app, const std::string& path, int64_t line);
  std::string ReadClipboardText();
  // Its binding answers with the snapshot loaded after it.
  void WriteClipboardText(const std::string& text);

  RuntimeStatus GetStatus();
  SessionStats GetStats();
  // The link to kyn-core as the title bar shows it, and the user's retry of a failed one.
  Json CoreLinkStatus();
  Json RetryCore();
  // Sends one prompt through the gateway's plain invocation and keeps the first
  // events. Approvals it meets are recorded, never answered: only the user answers.
  BridgeProbe ProbeInvoke(const std::string& prompt);

  Result<FileDialogResult> ChooseLogDirectory();
  Result<FileDialogResult> ChooseNoProjectWorkspaceDirectory();
  std::vector<ExternalAppInfo> ListExternalApps();
  // The clipboard through the desktop; false when there is none or it failed.
  std::pair<std::string, bool> readClipboardText();
  // A desktop with a clipboard is attached; nothing is read.
  bool clipboardAvailable();
  bool writeClipboardText(const std::string& text);
  // Never fails: parts kyn-core cannot give stay empty.
  DiagnosticsState loadDiagnostics();
  std::string buildDiagnosticsReport();
  app::AppResourceMetrics AppResourceMetrics();
  FeedbackResult SubmitFeedback(const FeedbackSubmission& submission);
  FeedbackAttachmentUploadResult UploadFeedbackAttachment(const FeedbackAttachmentUpload& upload);
  Status OpenExternalURL(const std::string& address);
  // Direct, or through the update proxy of the settings.
  Result<EgressTransport> egressTransport();
  Result<bool> OpenNetworkInspectWindow();
  Result<coreapi::NetworkListResult> NetworkInspect(int64_t limit);
  Result<int64_t> NetworkClear();

 private:
  // The log file in use; saving the settings replaces it under the state lock.
  std::string logFileReadOnly() const;
  void shellUpdated() const;

  AppContext& ctx_;
  SystemServiceDeps deps_;
};

}  // namespace kyn::app
