#pragma once
// File exports offered by the system service: save names, zip and text files, and the
// path rules in front of reveal and open.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

struct FileDialogResult {
  std::optional<std::vector<std::string>> Paths;  // null in JSON when absent
  bool Cancelled = false;
};
KYN_RECORD_FIELDS(FileDialogResult, json::Field("paths", &Self::Paths), json::Field("cancelled", &Self::Cancelled));

struct ZipEntry {
  std::string Name;
  std::string Content;
  friend bool operator==(const ZipEntry&, const ZipEntry&) = default;
};
KYN_RECORD_FIELDS(ZipEntry, json::Field("name", &Self::Name, json::Read::Exact),
                  json::Field("content", &Self::Content, json::Read::Exact));

struct ExportResult {
  std::string Path;
  bool Cancelled = false;
};
KYN_RECORD_FIELDS(ExportResult, json::Field("path", &Self::Path), json::Field("cancelled", &Self::Cancelled));

// Last path part (either slash), without the characters file systems refuse.
std::string SanitizeSaveFilename(std::string_view name, std::string_view fallback);
// Default names offered by the zip and text save dialogs.
std::string defaultZipSaveName(std::string_view name);
std::string defaultTextSaveName(std::string_view name);
// Sanitised names, made unique with "-2", "-3"... before the extension.
std::vector<ZipEntry> BuildZipEntries(const std::vector<ZipEntry>& entries);
// The whole archive is built in memory and written in one piece (0644, replacing).
Status WriteZipFile(const std::string& path, const std::vector<ZipEntry>& entries);
Status WriteTextFile(const std::string& path, std::string_view content);

// The path checks of reveal and open: trimmed, non-empty, relative paths joined to the
// active workspace. Errors are in `language`.
Result<std::string> resolveSystemPath(std::string_view path, std::string_view activeWorkspace,
                                      std::string_view language);
// The catalogue's "external app unavailable" becomes the translated text; other errors pass.
Error translateExternalAppError(const Error& err, std::string_view language);

}  // namespace kyn::app
