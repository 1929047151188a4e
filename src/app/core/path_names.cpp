/*
 * Decides whether a folder name can be carried as text, shows an unusable one in escaped form and
 * words the refusals the user reads. unusablePathName gives the verdict as a kind string, which
 * pathNameReason turns into words while printablePath makes the name fit to show. Failures that
 * come from the system arrive as an Error instead; its errno becomes words for the start-up window
 * or a short code for the data folder notice.
 */
#include "app/core/path_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/core/config.h"
#include "app/core/json_document.h"
#include "app/core/path_text.h"
#include "base/env.h"
#include "base/files.h"
#include "base/utf8.h"
#include "i18n/i18n.h"

namespace kyn::app {

namespace {

bool isControlByte(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// The page's words for why a system call failed on a folder.
std::string pathFailureReason(int err, std::string_view language) {
  switch (err) {
    case EACCES:
    case EPERM:
      return i18n::T("path.reason.permission", language);
    case EROFS:
      return i18n::T("path.reason.read_only", language);
    case ENOSPC:
    case EDQUOT:
      return i18n::T("path.reason.no_space", language);
    case ENOTDIR:
    case EEXIST:
      return i18n::T("path.reason.not_folder", language);
    default: {
      // strerrorname_np gives null for a number it does not know, and the bare number is shown
      // then.
      const char* name = strerrorname_np(err);
      return i18n::T("path.reason.other", language, name ? name : std::to_string(err));
    }
  }
}

std::string pathNameReason(const std::string& kind, std::string_view language) {
  return i18n::T(kind == "encoding" ? "path.reason.encoding" : "path.reason.control", language);
}

}  // namespace

std::string unusablePathName(std::string_view path) {
  // Encoding is judged over the whole path first, so a name with both faults is reported as
  // "encoding".
  if (!utf8::IsValid(path)) return "encoding";
  for (unsigned char c : path)
    if (isControlByte(c)) return "control";
  return "";
}

std::string printablePath(std::string_view path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    // One whole, valid character at a time; anything else is shown byte by byte.
    size_t n = 1;
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c >= 0x80) {
      // The lead byte sets the length: 0xE9 asks for three bytes. n turns 0 for a stray
      // continuation byte, a character cut off by the end or an invalid sequence; then this one
      // byte is escaped and the scan resumes at the next.
      n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
      if (c < 0xc0 || i + n > path.size() || !utf8::IsValid(path.substr(i, n))) n = 0;
    }
    if (n == 0 || isControlByte(c)) {
      char buf[8];
      if (c == '\n')
        out += "\\n";
      else if (c == '\t')
        out += "\\t";
      else {
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        out += buf;
      }
      ++i;
      continue;
    }
    out.append(path.substr(i, n));
    i += n;
  }
  return out;
}

std::optional<std::string> workspacePathRefusal(std::string_view path, std::string_view language) {
  // Tested before the content, so an overlong path is neither scanned nor echoed. Exactly 4096
  // bytes still passes.
  if (path.size() > kMaxPathBytes)
    return i18n::T("error.workspace.path_too_long", language, path.size(), kMaxPathBytes);
  std::string kind = unusablePathName(path);
  if (kind.empty()) return std::nullopt;
  return i18n::T("error.workspace.path_unusable", language, printablePath(path), pathNameReason(kind, language));
}

std::optional<StartupProblem> startupFolderNameProblem(std::string_view language) {
  for (const char* var : {"HOME", "KYN_DESKTOP_DATA_DIR", "KYN_CONFIG_PATH", "KYN_HOME", "XDG_CONFIG_HOME",
                          "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    std::string value = env::GetOr(var);
    std::string kind = unusablePathName(value);
    if (kind.empty()) continue;
    return StartupProblem{i18n::T("startup.failed", language),
                          i18n::T("startup.folder_name_unusable", language, printablePath(value), var,
                                  pathNameReason(kind, language), var)};
  }
  return std::nullopt;
}

StartupProblem startupFolderProblem(const Error& err, std::string_view language) {
  StartupProblem p{i18n::T("startup.failed", language), ""};
  const Error* sys = errors::FindErrno(err);
  std::string path = errors::FindPath(err);
  // The specific wording needs both an errno and a path. Otherwise the error's own message is
  // shown, still escaped because it may quote a raw name.
  if (!sys || path.empty()) {
    p.text = i18n::T("startup.prepare_failed", language, printablePath(err.Message()));
    return p;
  }
  p.text =
      i18n::T("startup.folder_unwritable", language, printablePath(path), pathFailureReason(sys->OwnErrno(), language));
  return p;
}

std::string startupLanguage() {
  if (auto doc = loadJSONDocument(configPath())) {
    std::string lang = trimSpace(loadJSONString(*doc, "gui_language", ""));
    if (lang == "en" || lang == "zh") return lang;
  }
  for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = env::GetOr(var);
    if (v.empty()) continue;
    // The first variable that is set decides, even when it names neither language: LANGUAGE=fr
    // gives "zh" whatever LANG holds.
    return v.starts_with("en") ? "en" : "zh";
  }
  return "zh";
}

std::optional<StoredFileNotice> dataFolderNotice(const std::string& folder) {
  Status st = MakeDirs(folder, 0755);
  if (st) {
    // MakeDirs succeeding proves little for a folder that already exists, so a file is staged as
    // well to meet a full or read-only disk.
    auto staged = StageFile(joinPath(folder, ".kyn-write-check"), "x", 0600);
    if (staged) return std::nullopt;  // dropped uncommitted: nothing stays
    st = Fail(staged.error());
  }
  StoredFileNotice n;
  n.kind = kStoredDataFolder;
  n.path = folder;
  n.reason = "unwritable";
  if (const Error* sys = errors::FindErrno(st.error())) {
    int e = sys->OwnErrno();
    // Any other errno leaves detail empty, as does an error that carries none.
    n.detail = e == ENOSPC || e == EDQUOT  ? "no_space"
               : e == EROFS                ? "read_only"
               : e == EACCES || e == EPERM ? "permission"
                                           : "";
  }
  // Built from kind, reason and path alone, so the same folder failing again gets the same id.
  n.id = n.kind + ":" + n.reason + ":" + n.path;
  return n;
}

}  // namespace kyn::app
