// The system service's bound methods: dialogs and exports, folders and other
// applications, clipboard, runtime information, feedback and the network window.

#include "app/bindings_features.h"
#include "app/system/system_service.h"

namespace kyn::app {

void bindSystem(binding::Registry& reg, SystemService* b, const binding::Reload& snapshot) {
  using B = SystemService;
  // Dialogs and exports.
  reg.bind("OpenWorkspaceDialog", &B::OpenWorkspaceDialog, b);
  reg.bind("ChooseLogDirectory", &B::ChooseLogDirectory, b);
  reg.bind("ChooseNoProjectWorkspaceDirectory", &B::ChooseNoProjectWorkspaceDirectory, b);
  reg.bind("SaveZipFileDialog", &B::SaveZipFileDialog, b);
  reg.bind("SaveTextFileDialog", &B::SaveTextFileDialog, b);
  reg.bind("ExportDiagnosticsBundle", &B::ExportDiagnosticsBundle, b);
  // Folders and other applications.
  reg.bind("OpenLogDirectory", &B::OpenLogDirectory, b);
  reg.bind("RevealInFileManager", &B::RevealInFileManager, b);
  reg.bind("OpenInExternalApp", &B::OpenInExternalApp, b);
  reg.bind("OpenFileInExternalApp", &B::OpenFileInExternalApp, b);
  reg.bind("ListExternalApps", &B::ListExternalApps, b);
  reg.bind("OpenExternalURL", &B::OpenExternalURL, b);
  // Clipboard. (Desktop notifications are bound by the program entry, which can show them.)
  reg.bind("ReadClipboardText", &B::ReadClipboardText, b);
  reg.bind("WriteClipboardText", &B::WriteClipboardText, b, snapshot);
  // Runtime information and diagnostics.
  reg.bind("GetStatus", &B::GetStatus, b);
  reg.bind("GetStats", &B::GetStats, b);
  reg.bind("CoreLinkStatus", &B::CoreLinkStatus, b);
  reg.bind("RetryCore", &B::RetryCore, b);
  reg.bind("ProbeInvoke", &B::ProbeInvoke, b);
  reg.bind("AppResourceMetrics", &B::AppResourceMetrics, b);
  // Feedback.
  reg.bind("SubmitFeedback", &B::SubmitFeedback, b);
  reg.bind("UploadFeedbackAttachment", &B::UploadFeedbackAttachment, b);
  // Network inspection.
  reg.bind("OpenNetworkInspectWindow", &B::OpenNetworkInspectWindow, b);
  reg.bind("NetworkInspect", &B::NetworkInspect, b);
  reg.bind("NetworkClear", &B::NetworkClear, b);
}

}  // namespace kyn::app
