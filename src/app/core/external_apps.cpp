#include "app/core/external_apps.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "app/core/desktop_opener.h"
#include "app/core/path_text.h"
#include "base/files.h"
#include "base/process.h"
#include "executil/start_detached.h"

namespace kyn::app {

const std::vector<externalAppEntry>& externalAppEntries() {
  // iTerm exists only on macOS: it stays in the list so the front end can show it
  // as not installed.
  static const std::vector<externalAppEntry> descs = {
      {"cursor", "Cursor", "cursor", true},     {"trae", "Trae", "trae", true}, {"vscode", "VS Code", "code", true},
      {"warp", "Warp", "warp-terminal", false}, {"iterm", "iTerm", "", false},
  };
  return descs;
}

std::string externalAppEntry::executable() const {
  if (program.empty()) return {};
  return LookPath(program);
}

bool externalAppEntry::installed() const {
  return !executable().empty();
}

namespace {

constexpr std::string_view kFileManager = "xdg-open";
constexpr std::string_view kTerminal = "x-terminal-emulator";

const externalAppEntry* findAppEntry(std::string_view id) {
  for (const auto& s : externalAppEntries()) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

Status startProgram(std::vector<std::string> argv, std::string cwd = {}) {
  ProcessOptions opts;
  opts.argv = std::move(argv);
  opts.cwd = std::move(cwd);
  opts.stdinSetup = StdioSetup::Null();
  opts.stdoutSetup = StdioSetup::Null();
  opts.stderrSetup = StdioSetup::Null();
  return executil::StartDetached(std::move(opts));
}

struct Examined {
  std::string path;
  bool isDir = false;
};

Result<Examined> examine(std::string_view path) {
  auto abs = absPath(path);
  if (!abs) return Fail(abs.error());
  struct stat st {};
  if (::stat(abs->c_str(), &st) != 0) {
    return Fail(Error("stat " + *abs + ": " + std::strerror(errno)));
  }
  return Examined{*abs, S_ISDIR(st.st_mode)};
}

std::string parentOf(const std::string& p) {
  auto pos = p.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return p.substr(0, pos);
}

// The desktop's opener, or why there is none: its absence is not the file's fault.
Status withOpener(const std::string& target) {
  std::string opener = LookPath(std::string(kFileManager));
  if (opener.empty())
    return Fail("未找到桌面的打开程序 xdg-open，请安装 xdg-utils 后重试", std::string(kOpenerMissingCode));
  return startProgram({opener, target});
}

Status openFolderInFileManager(const std::string& folder) {
  return withOpener(folder);
}

Status openThirdPartyApp(const externalAppEntry& desc, const std::string& folder) {
  std::string exe = desc.executable();
  if (exe.empty()) return Fail(std::string(kExternalAppUnavailable));
  if (desc.editor) return startProgram({exe, folder});
  // Terminals take the folder as their working directory.
  return startProgram({exe}, folder);
}

}  // namespace

std::vector<ExternalAppInfo> externalAppCatalog() {
  std::vector<ExternalAppInfo> out;
  out.push_back({"files", "Files", true, false});
  out.push_back({"terminal", "Terminal", !LookPath(std::string(kTerminal)).empty(), false});
  for (const auto& s : externalAppEntries()) out.push_back({s.id, s.name, s.installed(), s.editor});
  return out;
}

Status OpenInExternalApp(std::string_view appIn, std::string_view pathIn) {
  std::string app = trimSpace(appIn), path = trimSpace(pathIn);
  if (app.empty() || path.empty()) return Fail("app and path are required");
  auto ex = examine(path);
  if (!ex) return Fail(ex.error());
  std::string folder = ex->isDir ? ex->path : parentOf(ex->path);
  if (app == "files") return openFolderInFileManager(folder);
  if (app == "terminal") {
    std::string exe = LookPath(std::string(kTerminal));
    if (exe.empty()) return Fail(std::string(kExternalAppUnavailable));
    return startProgram({exe}, folder);
  }
  const externalAppEntry* desc = findAppEntry(app);
  if (!desc) return Fail("unknown external app: " + app);
  return openThirdPartyApp(*desc, folder);
}

Status OpenFileInExternalApp(std::string_view appIn, std::string_view pathIn, int64_t line) {
  std::string app = trimSpace(appIn), path = trimSpace(pathIn);
  if (app.empty() || path.empty()) return Fail("app and path are required");
  auto ex = examine(path);
  if (!ex) return Fail(ex.error());
  if (ex->isDir) return OpenInExternalApp(app, ex->path);
  const externalAppEntry* desc = findAppEntry(app);
  if (!desc) return Fail("unknown external app: " + app);
  if (!desc->editor) return OpenInExternalApp(app, parentOf(ex->path));
  std::string exe = desc->executable();
  if (exe.empty()) return Fail(std::string(kExternalAppUnavailable));
  std::string target = ex->path;
  if (line > 0) target += ":" + std::to_string(line);
  return startProgram({exe, "-g", target});
}

Status RevealPath(std::string_view pathIn) {
  std::string path = trimSpace(pathIn);
  if (path.empty()) return Fail("路径不能为空");
  auto ex = examine(path);
  if (!ex) return Fail(ex.error());
  return openFolderInFileManager(ex->isDir ? ex->path : parentOf(ex->path));
}

Status OpenDirectory(std::string_view pathIn) {
  std::string path = trimSpace(pathIn);
  if (path.empty()) return Fail("目录路径不能为空");
  auto abs = absPath(path);
  if (!abs) return Fail(abs.error());
  KYN_TRY(MakeDirs(*abs, 0755));
  return openFolderInFileManager(*abs);
}

Status OpenExternalURL(const std::string& address) {
  if (address.empty()) return Fail("url is required");
  if (!address.starts_with("https://")) return Fail("仅支持 https 链接: " + address);
  return withOpener(address);
}

Status OpenFileWithDefaultApp(std::string_view path) {
  return withOpener(std::string(path));
}

}  // namespace kyn::app
