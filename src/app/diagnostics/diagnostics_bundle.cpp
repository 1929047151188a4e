/*
 * Builds the support archive in memory and writes it out only when every entry has been added. The
 * export normalises the destination, gathers the log files and an optional crash report, then adds
 * build data, metadata and a configuration summary in which the key is masked. User names and
 * passwords are removed from addresses in the summary and the start-up record. An unreadable log
 * file fails the export, while an unusable crash report is left out.
 */
#include "app/diagnostics/diagnostics_bundle.h"

#include "app/core/egress.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "app/core/buildinfo.h"
#include "app/core/config.h"
#include "app/core/path_text.h"
#include "app/core/zip_builder.h"
#include "app/settings/settings_documents.h"
#include "base/env.h"
#include "base/files.h"
#include "base/time.h"

namespace kyn::app {

// Reads the whole file and picks lines from the end. With "a\r\n\nb\n" and a limit of 2, the split
// gives "a", "", "b", "", the backward walk takes "b" then "a", and the final reverse returns "a",
// "b". A missing file gives an empty list.
std::vector<std::string> tailLines(const std::string& path, int64_t limit) {
  std::vector<std::string> out;
  if (trimSpace(path).empty() || limit <= 0) return out;
  auto text = ReadFile(path);
  if (!text) return out;
  std::vector<std::string> lines;
  size_t start = 0;
  const std::string& t = *text;
  while (start <= t.size()) {
    size_t nl = t.find('\n', start);
    std::string line = t.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    lines.push_back(trimSpace(line));  // trimming also drops the CR of CR LF
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // Blank lines do not count towards the limit, so the walk goes on past them.
  for (auto it = lines.rbegin(); it != lines.rend() && static_cast<int64_t>(out.size()) < limit; ++it) {
    if (!it->empty()) out.push_back(*it);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::string defaultExportBundlePath() {
  return joinPath(configuredLogDir(), "kyn-diagnostics.zip");
}

// A blank path stays empty instead of becoming ".zip", which lets the export refuse it.
// "report.ZIP" is kept and "report.tar" becomes "report.tar.zip".
std::string normalizeDiagnosticBundlePath(std::string_view path) {
  std::string p = trimSpace(path);
  if (p.empty()) return p;
  if (p.size() >= 4 && toLowerASCII(p.substr(p.size() - 4)) == ".zip") return p;
  return p + ".zip";
}

// Environment values and the loaded view are filled in first, so a missing or malformed file still
// gives a partial summary, with no active profile and a model count of 0.
coreConfigSummary buildCoreConfigSummary() {
  coreConfigSummary s;
  s.Path = configPath();
  coreConfigView view = loadCoreConfig();
  s.APIBase = withoutUserInfo(trimSpace(env::GetOr("KYN_API_BASE")));
  s.APIKeyMasked = maskKey(env::GetOr("KYN_API_KEY"));
  s.SelectedModel = trimSpace(env::GetOr("KYN_MODEL"));
  s.Language = trimSpace(view.Language);
  s.TrustedWorkspaceCount = static_cast<int64_t>(view.TrustedWorkspaces.size());
  auto text = ReadFile(s.Path, kSettingsDocumentLimit);
  if (!text) return s;
  // Parsing without exceptions yields a discarded value on bad JSON, which fails the object test
  // below, so only a JSON object reaches the decoder.
  Json file = Json::parse(*text, nullptr, false);
  if (!file.is_object()) return s;
  coreConfig cfg = decodeCoreConfig(*text);
  s.ActiveProfile = trimSpace(cfg.ActiveModel);
  s.ModelCount = static_cast<int64_t>(cfg.Models.size());
  // The file only fills gaps: a language or workspace count already found in the view wins.
  if (s.Language.empty()) s.Language = trimSpace(cfg.Language);
  if (s.TrustedWorkspaceCount == 0) s.TrustedWorkspaceCount = static_cast<int64_t>(cfg.TrustedWorkspaces.size());
  return s;
}

std::vector<std::string> collectLogFiles(std::string_view logFileIn) {
  std::string logFile = trimSpace(logFileIn);
  std::vector<std::string> out;
  if (logFile.empty()) return out;
  auto slash = logFile.find_last_of('/');
  // A bare name is searched in the current folder, and a file directly under the root keeps "/" as
  // its folder.
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : logFile.substr(0, slash));
  std::string base = slash == std::string::npos ? logFile : logFile.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    // A folder that cannot be listed may still allow access to the file itself, so the named log
    // is tried alone.
    struct stat st {};
    if (::stat(logFile.c_str(), &st) == 0) out.push_back(logFile);
    return out;
  }
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // The dot matters: for "kyn.log", "kyn.log.1" is taken but "kyn.log2" is not.
    if (name != base && !name.starts_with(base + ".")) continue;
    std::string full = joinPath(dir, name);
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    out.push_back(full);
  }
  ::closedir(d);
  // readdir promises no order. Sorting is by bytes, so "kyn.log.10" comes before "kyn.log.2".
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Addresses in kyn-core's start-up record lose their user and password too.
Json withoutAddressUserInfo(const Json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // Both marks must be present before a string is treated as an address with credentials; other
    // text passes through unchanged.
    if (s.find("://") != std::string::npos && s.find('@') != std::string::npos) return withoutUserInfo(s);
    return v;
  }
  if (!v.is_structured()) return v;
  Json out = v;
  // Objects and arrays are walked to any depth; only values are rewritten, never member names.
  for (auto& item : out.items()) item.value() = withoutAddressUserInfo(item.value());
  return out;
}

}  // namespace

Result<std::string> ExportDiagnosticBundle(std::string_view destination, std::string_view logFileIn,
                                           std::string_view summaryIn, const std::optional<Json>& startup,
                                           std::string_view crashFileIn) {
  std::string dest = normalizeDiagnosticBundlePath(destination);
  if (dest.empty()) return Fail("destination path required");
  std::string logFile = trimSpace(logFileIn);
  std::string summary = trimSpace(summaryIn);
  if (summary.empty()) summary = "当前没有可导出的运行时摘要。";

  std::vector<std::string> logs = collectLogFiles(logFile);
  std::string crashPath = trimSpace(crashFileIn);
  std::optional<std::string> crash;
  if (!crashPath.empty()) {
    // The read is given a limit of 4 MiB, and the content must parse as a JSON object; otherwise
    // the report is skipped without an error.
    if (auto bytes = ReadFile(crashPath, size_t{4} << 20); bytes && Json::parse(*bytes, nullptr, false).is_object())
      crash = *bytes;
  }

  BuildMetadata build = CurrentBuildMetadata();
  Json meta = Json::object();
  meta["exported_at"] = FormatRFC3339Nano(Time::NowUTC());
  meta["build"] = build;
  if (!logFile.empty()) meta["log_file"] = logFile;
  if (!logs.empty()) meta["log_files"] = logs;
  if (std::string cp = configPath(); !cp.empty()) meta["core_config_path"] = cp;
  // Recorded only when the report is really in the archive, so the metadata does not point to an
  // absent entry.
  if (crash) meta["crash_report_path"] = crashPath;

  ZipBuilder zip;
  KYN_TRY(zip.Add("report/summary.txt", summary));
  KYN_TRY(zip.Add("app/build.json", Json(build).dump(2)));
  KYN_TRY(zip.Add("app/metadata.json", meta.dump(2)));
  KYN_TRY(zip.Add("config/core_config_summary.json", Json(buildCoreConfigSummary()).dump(2)));
  if (startup) {
    // Members sorted alphabetically.
    nlohmann::json sorted = nlohmann::json::parse(withoutAddressUserInfo(*startup).dump(), nullptr, false);
    KYN_TRY(zip.Add("core/startup_diagnostics.json", sorted.dump(2)));
  }
  for (const auto& f : logs) {
    auto bytes = ReadFile(f);
    if (!bytes) return Fail(bytes.error());
    // Only the file name is kept inside the archive. With no slash, npos + 1 wraps to 0 and the
    // whole name is used.
    KYN_TRY(zip.Add("logs/" + f.substr(f.find_last_of('/') + 1), *bytes));
  }
  if (crash) KYN_TRY(zip.Add("crash/last_crash.json", *crash));
  auto archive = zip.Finish();
  if (!archive) return Fail(archive.error());

  auto slash = dest.find_last_of('/');
  // A bare file name has no folder to create, and a slash at position 0 means the root, which
  // exists.
  if (slash != std::string::npos && slash > 0) KYN_TRY(MakeDirs(dest.substr(0, slash), 0755));
  // Written beside the destination and renamed: a failure leaves no partial archive.
  KYN_TRY(WriteFileAtomic(dest, *archive, 0600));
  return dest;
}

}  // namespace kyn::app
