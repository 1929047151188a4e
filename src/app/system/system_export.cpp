/*
 * Prepares file names and contents for export and writes them to disk, as a zip or as plain text.
 * Names from outside are reduced to a bare file name first, and zip entries also get distinct
 * names. Two further helpers turn a path given by the user into an absolute one and put a known
 * external app error into the interface's language.
 */
#include "app/system/system_export.h"

#include <set>

#include "app/core/external_apps.h"
#include "app/core/path_text.h"
#include "app/system/system_zip.h"
#include "base/files.h"
#include "i18n/i18n.h"

namespace kyn::app {

// Keeps the last path segment, whichever slash is used, and drops reserved characters:
// "C:\\a\\b?.md" gives "b.md".
std::string SanitizeSaveFilename(std::string_view name, std::string_view fallback) {
  std::string s = trimSpace(name);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  if (auto pos = s.find_last_of('/'); pos != std::string::npos) s = s.substr(pos + 1);
  std::string out;
  for (char c : s) {
    if (std::string_view("\"*/:<>?\\|").find(c) == std::string_view::npos) out += c;
  }
  // Trimmed again because dropping a character can expose a blank: "? a" becomes " a", then "a".
  out = trimSpace(out);
  return out.empty() ? std::string(fallback) : out;
}

std::string defaultZipSaveName(std::string_view name) {
  std::string s = SanitizeSaveFilename(name, "export.zip");
  auto dot = s.find_last_of('.');
  // Appends rather than replaces: "a.tar" becomes "a.tar.zip", while "a.ZIP" stays as it is.
  if (dot == std::string::npos || toLowerASCII(s.substr(dot)) != ".zip") s += ".zip";
  return s;
}

std::string defaultTextSaveName(std::string_view name) {
  return SanitizeSaveFilename(name, "export.csv");
}

std::vector<ZipEntry> BuildZipEntries(const std::vector<ZipEntry>& entries) {
  std::vector<ZipEntry> out;
  std::set<std::string> taken;
  for (const auto& e : entries) {
    std::string name = SanitizeSaveFilename(e.Name, "capture.md");
    if (taken.contains(name)) {
      auto dot = name.find_last_of('.');
      std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
      std::string ext = dot == std::string::npos ? "" : name.substr(dot);
      // Counts up until a name is free, also against names that came in with a number: a.md,
      // a-2.md, a.md gives a-3.md for the third.
      for (int n = 2;; ++n) {
        std::string candidate = stem + "-" + std::to_string(n) + ext;
        if (!taken.contains(candidate)) {
          name = candidate;
          break;
        }
      }
    }
    taken.insert(name);
    out.push_back({name, e.Content});
  }
  return out;
}

// The archive is completed in memory first, so a bad entry fails before the target path is
// touched.
Status WriteZipFile(const std::string& path, const std::vector<ZipEntry>& entries) {
  ZipBuilder zip;
  for (const auto& e : entries) KYN_TRY(zip.Add(e.Name, e.Content));
  auto bytes = zip.Finish();
  if (!bytes) return Fail(bytes.error());
  return WriteFileAtomic(path, *bytes, 0644);
}

Status WriteTextFile(const std::string& path, std::string_view content) {
  return WriteFileAtomic(path, content, 0644);
}

// An absolute path is returned without needing a workspace; a relative one is joined to it and
// fails if there is none.
Result<std::string> resolveSystemPath(std::string_view path, std::string_view activeWorkspace,
                                      std::string_view language) {
  std::string p = trimSpace(path);
  if (p.empty()) return Fail(i18n::T("error.system.path_required", language));
  if (p.front() == '/') return p;
  std::string ws = trimSpace(activeWorkspace);
  if (ws.empty()) return Fail(i18n::T("error.system.relative_path_workspace_required", language));
  return joinPath(ws, p);
}

Error translateExternalAppError(const Error& err, std::string_view language) {
  // Compares the whole message, so an error with text added around it passes through untranslated.
  if (err.Message() == kExternalAppUnavailable) {
    return Error(i18n::T("error.system.external_app_unavailable", language));
  }
  return err;
}

}  // namespace kyn::app
