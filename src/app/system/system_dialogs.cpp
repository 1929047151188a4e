/*
 * Shows a folder or save dialog through the Desktop interface and, for saves, writes the chosen
 * file. Every public function checks for a main window first and keeps three outcomes apart: an
 * error, a cancel, which is a success with its flag set, and a chosen path. Suggested names are
 * cleaned before the dialog opens, and zip entry names are made unique just before writing.
 */
#include "app/system/system_dialogs.h"

#include "app/core/bridge_shared.h"
#include "app/core/path_text.h"
#include "app/system/system_export.h"

namespace kyn::app {

namespace {

// Has to come before any dialog call, since those use the pointer without testing it again.
Status requireWindow(Desktop* app) {
  if (!app || !app->MainWindowSnapshot()) return Fail("current window is not ready");
  return Ok();
}

// nullopt when the user cancelled or chose nothing.
Result<std::optional<std::string>> askSavePath(Desktop* app, const std::string& message, const std::string& name) {
  DesktopSaveDialog d;
  d.message = message;
  d.defaultName = name;
  auto chosen = app->SaveDialog(d);
  if (!chosen) {
    if (isDialogCancelledError(&chosen.error())) return std::optional<std::string>();
    return Fail(chosen.error());
  }
  if (trimSpace(*chosen).empty()) return std::optional<std::string>();
  // The blank test looks at a trimmed copy; the path itself is passed on exactly as chosen.
  return std::optional<std::string>(*chosen);
}

}  // namespace

Result<FileDialogResult> chooseDirectoryWithDialog(Desktop* app, const std::string& title, const std::string& message,
                                                   bool emptyListOnCancel) {
  KYN_TRY(requireWindow(app));
  DesktopOpenDialog d;
  d.title = title;
  d.message = message;
  d.chooseDirectories = true;
  auto chosen = app->OpenDialog(d);
  if (!chosen) {
    if (!isDialogCancelledError(&chosen.error())) return Fail(chosen.error());
    FileDialogResult r;
    r.Cancelled = true;
    // Lets the caller choose between an empty list and no list at all, which appear in JSON as []
    // and null.
    if (emptyListOnCancel) r.Paths = std::vector<std::string>{};
    return r;
  }
  // A blank choice counts as cancelled too, but here Paths stays unset whatever emptyListOnCancel
  // says.
  if (chosen->empty() || trimSpace(chosen->front()).empty()) return FileDialogResult{std::nullopt, true};
  return FileDialogResult{std::vector<std::string>{chosen->front()}, false};
}

Result<ExportResult> saveZipWithDialog(Desktop* app, const std::string& message, const std::string& defaultName,
                                       const std::vector<ZipEntry>& entries, const std::function<void()>& exported) {
  KYN_TRY(requireWindow(app));
  // Checked before the dialog, so the user is not asked for a place to save nothing.
  if (entries.empty()) return Fail("no entries to export");
  auto path = askSavePath(app, message, defaultZipSaveName(defaultName));
  if (!path) return Fail(path.error());
  // Two layers: the Result holds a dialog error, tested above, and the optional inside it is empty
  // on cancel. Only after both tests may **path be read.
  if (!*path) return ExportResult{"", true};
  KYN_TRY(WriteZipFile(**path, BuildZipEntries(entries)));
  if (exported) exported();
  return ExportResult{**path, false};
}

Result<ExportResult> saveTextWithDialog(Desktop* app, const std::string& message, const std::string& defaultName,
                                        const std::string& content, const std::function<void()>& exported) {
  KYN_TRY(requireWindow(app));
  auto path = askSavePath(app, message, defaultTextSaveName(defaultName));
  if (!path) return Fail(path.error());
  if (!*path) return ExportResult{"", true};
  // A failed write returns from here, so the callback is not run.
  KYN_TRY(WriteTextFile(**path, content));
  if (exported) exported();
  return ExportResult{**path, false};
}

}  // namespace kyn::app
