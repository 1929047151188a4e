/*
 * Carries the page's recording requests to the service, which it fetches again from deps_.host for
 * each request that needs it. Without a service those requests answer "recording.unavailable".
 * Choosing a folder, opening a file and revealing it go through the functions in deps_, so tests
 * can replace the desktop.
 */
#include "app/recording/recording_operations.h"

#include "adapter/stdio_client.h"
#include "app/core/bridge_shared.h"
#include "app/core/desktop.h"
#include "app/core/desktop_opener.h"
#include "app/core/external_apps.h"
#include "app/recording/recording_host.h"
#include "app/recording/recording_service.h"

namespace kyn::app::recording {

namespace {

// Having no session is a normal answer and reaches the page as JSON null, not as an error.
Json optionalSession(const std::optional<Session>& s) {
  return s ? Json(*s) : Json(nullptr);
}

}  // namespace

// Calling an empty std::function throws, so host, openFile and reveal get defaults. desktop and
// language may stay empty and are tested where they are used.
RecordingOperations::RecordingOperations(OperationsDeps deps) : deps_(std::move(deps)) {
  if (!deps_.host) deps_.host = hostService;
  if (!deps_.openFile) deps_.openFile = [](const std::string& p) { return OpenFileWithDefaultApp(p); };
  if (!deps_.reveal) deps_.reveal = [](const std::string& p) { return RevealPath(p); };
}

// The caller gets its own shared pointer, so the service lives through the request even if the
// slot is emptied meanwhile.
Result<std::shared_ptr<Service>> RecordingOperations::service() const {
  auto s = deps_.host();
  if (!s) return FailCode("recording.unavailable");
  return s;
}

Result<Json> RecordingOperations::RecordingCapabilities() {
  return KYN_TRY(service())->Capabilities();
}

Result<std::vector<Source>> RecordingOperations::RecordingSources() {
  return KYN_TRY(service())->PreviewSources();
}

kyn::Status RecordingOperations::RecordingPermission() {
  return KYN_TRY(service())->Permission();
}

Result<Session> RecordingOperations::RecordingStart(const Config& config) {
  return KYN_TRY(service())->Start(config, StartOrigin::Page);
}

Result<Json> RecordingOperations::RecordingStatus(const std::string& id) {
  // The inner KYN_TRY unwraps the service, the outer one its answer; either error returns from
  // here.
  return optionalSession(KYN_TRY(KYN_TRY(service())->Status(id)));
}

Result<Json> RecordingOperations::RecordingStop(const std::string& id) {
  return optionalSession(KYN_TRY(KYN_TRY(service())->Stop(id)));
}

Result<std::string> RecordingOperations::RecordingDirectory() {
  return KYN_TRY(service())->Directory();
}

// Needs a desktop but no service. It only answers the chosen path and does not store it.
Result<std::string> RecordingOperations::RecordingChooseDirectory() {
  Desktop* desktop = deps_.desktop ? deps_.desktop() : nullptr;
  if (!desktop) return FailCode("recording.unavailable");
  DesktopOpenDialog d;
  // The dialog speaks the interface's language.
  bool en = deps_.language && deps_.language() == "en";
  d.title = en ? "Save recordings" : "保存录屏";
  d.chooseDirectories = true;
  auto chosen = desktop->OpenDialog(d);
  if (!chosen) {
    // Closing the dialog without a choice is not a failure: the page gets an empty string.
    if (isDialogCancelledError(&chosen.error())) return std::string();
    return Fail(chosen.error());
  }
  return chosen->empty() ? std::string() : chosen->front();
}

Result<std::vector<HistoryEntry>> RecordingOperations::RecordingHistory() {
  return KYN_TRY(service())->History();
}

// The page sends an id, not a path: what is opened is the path of a listed recording whose file
// exists. The target must match exactly, so "Folder" is refused.
kyn::Status RecordingOperations::RecordingOpen(const std::string& id, const std::string& target) {
  auto session = KYN_TRY(KYN_TRY(service())->SavedSession(id));
  if (session.phase != "completed") return FailCode("recording.not_completed");
  if (target == "folder") return deps_.reveal(session.path);
  if (target == "file") return deps_.openFile(session.path);
  return FailCode("recording.invalid_request");
}

Result<BulkTrashResult> RecordingOperations::RecordingDeleteBatch(const std::vector<std::string>& ids) {
  return KYN_TRY(service())->TrashSavedBatch(ids);
}

kyn::Status RecordingOperations::RecordingRename(const std::string& id, const std::string& name) {
  return KYN_TRY(service())->RenameSaved(id, name);
}

kyn::Status RecordingOperations::RecordingDelete(const std::string& id) {
  return KYN_TRY(service())->TrashSaved(id);
}

// This desktop has no privacy pane to send the user to: once asking has not helped,
// the page is told so and explains it.
kyn::Status RecordingOperations::RecordingOpenPermissionSettings() {
  auto svc = KYN_TRY(service());
  auto caps = KYN_TRY(svc->Capabilities());
  // get<bool>() throws on a value of another type, so the type is tested first. Anything but a
  // true "ready" goes on to the reason.
  if (auto ready = caps.find("ready"); ready != caps.end() && ready->is_boolean() && ready->get<bool>()) return Ok();
  // The user is asked only when permission is what is missing; asking would not help with another
  // reason.
  if (json::String(caps, "reason") != "recording.permission_required")
    return FailCode("recording.capability_unconfirmed");
  if (auto asked = svc->Permission(); !asked) {
    // A permission error means that asking did not help and leads to the answer at the end. Any
    // other error is passed on unchanged.
    if (asked.error().Message().find("recording.permission_") == std::string::npos) return Fail(asked.error());
  } else {
    return Ok();
  }
  return FailCode("recording.permission_settings_unavailable");
}

}  // namespace kyn::app::recording
