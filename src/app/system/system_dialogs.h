#pragma once
// The save and folder dialogs of the system service, over the Desktop interface so they
// run without a toolkit. `exported` runs after a file was written (the caller raises
// its shell-updated event there).

#include <functional>
#include <string>
#include <vector>

#include "app/core/desktop.h"
#include "app/system/system_export.h"
#include "base/error.h"

namespace kyn::app {

Result<FileDialogResult> chooseDirectoryWithDialog(Desktop* app, const std::string& title, const std::string& message,
                                                   bool emptyListOnCancel);
// `message` is the save dialog's prompt, in the interface's language.
Result<ExportResult> saveZipWithDialog(Desktop* app, const std::string& message, const std::string& defaultName,
                                       const std::vector<ZipEntry>& entries, const std::function<void()>& exported);
Result<ExportResult> saveTextWithDialog(Desktop* app, const std::string& message, const std::string& defaultName,
                                        const std::string& content, const std::function<void()>& exported);

}  // namespace kyn::app
