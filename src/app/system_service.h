#pragma once
// SystemService: the desktop's own facilities for the front end (dialogs, exports,
// reveal and open, the clipboard) and the records that describe the running app
// (status, statistics, probe). Holds only its bridge; the state is BridgeService's.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/bootstrap_state.h"
#include "app/system_export.h"
#include "base/error.h"
#include "base/json.h"

namespace kyn::app {

class BridgeService;

struct RuntimeStatus {
  std::string BridgeMode;
  std::string ActiveWorkspace;
  std::string CurrentSessionID;
  std::string Uptime;
  int64_t SessionCount = 0;
  int64_t NotificationCount = 0;
};
void to_json(Json& j, const RuntimeStatus& s);

struct SessionStats {
  int64_t SessionCount = 0;
  int64_t TotalMessages = 0;
  int64_t TotalUserMessages = 0;
  int64_t TotalAssistantMessages = 0;
};
void to_json(Json& j, const SessionStats& s);

struct ProbeEvent {
  std::string Type;
  std::string Message;
  std::string EventType;
};
void to_json(Json& j, const ProbeEvent& e);

struct BridgeProbe {
  std::string Source;
  std::string Input;
  std::vector<ProbeEvent> Events;
  bool Completed = false;
  std::string Error;
  std::string CompletedAt;
};
void to_json(Json& j, const BridgeProbe& p);

inline constexpr const char* kSystemNoBridge = "bridge service is not available";
inline constexpr const char* kDefaultProbePrompt = "Please summarize the current runtime bridge state.";
inline constexpr size_t kProbeEventLimit = 8;
inline constexpr std::chrono::seconds kProbeTimeout{3};

// A duration as "1h2m3.5s", "1.5ms", "0s".
std::string durationText(std::chrono::nanoseconds d);

class SystemService {
 public:
  explicit SystemService(BridgeService* bridge) : bridge(bridge) {}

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
  BootstrapState WriteClipboardText(const std::string& text);

  RuntimeStatus GetStatus();
  SessionStats GetStats();
  // Sends one prompt through the gateway's plain invocation and keeps the first
  // events. Approvals it meets are recorded, never answered: only the user answers.
  BridgeProbe ProbeInvoke(const std::string& prompt);

  BridgeService* bridge;
};

}  // namespace kyn::app
