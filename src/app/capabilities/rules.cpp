/*
 * Finds, reads and writes the Markdown rules for the agent. Paths come from
 * resolveInstructionsTarget, so a load and a save settle on the same file name while the folder
 * stays unchanged. LoadRules turns those paths into records, ActiveRulesContent picks the text of
 * one record, and resolveRuleWriteTarget checks a destination and gives the path that
 * writeRulesFile takes. No state is kept between calls; files are looked up on disk anew.
 */
#include "app/capabilities/rules.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app/core/channel.h"
#include "app/core/path_text.h"
#include "app/core/stored_files.h"
#include "app/workspace/workspace_cards.h"
#include "base/files.h"
#include "base/text.h"
#include "i18n/i18n.h"

namespace kyn::app {

namespace fs = std::filesystem;

// Reading never puts this text on disk. It only fills the content of a record, so
// ActiveRulesContent returns it, trimmed, for a chosen document that nobody has saved yet.
const char* const kDefaultRulesTemplate =
    "# Rules\n"
    "\n"
    "本文件用于约束 AI 在本仓库中的行为与输出，优先用于“如何改这个仓库的代码”。\n"
    "\n"
    "## 1. 目标\n"
    "- 代码风格一致\n"
    "- 修改可验证（能编译/测试）\n"
    "- 安全合规（不泄露密钥，不做危险操作）\n"
    "\n"
    "## 2. 代码约定\n"
    "- 语言/框架：TypeScript\n"
    "- 命名、目录结构、导入顺序：遵循仓库现有风格\n"
    "- 不新增注释（除非用户要求）\n"
    "\n"
    "## 3. 工程命令\n"
    "~~~bash\n"
    "npm test\n"
    "~~~\n"
    "\n"
    "## 4. 修改策略\n"
    "- 优先最小改动，先修根因再补体验\n"
    "- 修改前先读现有代码与约定，避免引入新依赖\n"
    "- 多文件改动需保持一致性\n"
    "\n"
    "## 5. 交互与输出\n"
    "- 输出中文\n"
    "- 代码引用使用文件链接\n"
    "- 需要时先解释“为什么这样改”\n";

namespace {
// True for an entry of any type, a folder or FIFO included. Any lstat failure gives false, so a
// folder that may not be searched looks like one without the file.
bool entryExists(const std::string& path) {
  struct stat st {};
  // A dangling link is still the user's chosen document.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string lowerText(std::string s) {
  s = AsciiLower(s);
  return s;
}
}  // namespace

std::string resolveInstructionsTarget(const std::string& folder) {
  fs::path dir(folder);
  for (const char* name : {"KYN.md", "AGENTS.md"})
    if (entryExists((dir / name).string())) return (dir / name).string();
  return (dir / "KYN.md").string();
}

std::string workspaceRulesPath(const std::string& root) {
  std::string r = trimSpace(root);
  // Joining a name to a blank root would give the relative path "KYN.md", looked up in the
  // process's working directory.
  if (r.empty()) return {};
  return resolveInstructionsTarget(r);
}

Result<std::string> globalRulesPath(const std::string& language) {
  auto home = KYN_TRY(channelStateHomeDir());
  if (trimSpace(home).empty()) return Fail(i18n::T("error.rules.home_unavailable", language));
  return resolveInstructionsTarget((fs::path(trimSpace(home)) / ".kyn").string());
}

RuleDocument readRuleDocument(const std::string& id, const std::string& scope, const std::string& title,
                              const std::string& path, const std::string& workspacePath,
                              const std::string& workspaceName, bool active) {
  // Starts out as the record of a missing document, so the early returns below already hold
  // something to show.
  RuleDocument d{.id = id,
                 .scope = scope,
                 .title = title,
                 .path = trimSpace(path),
                 .content = kDefaultRulesTemplate,
                 .exists = false,
                 .active = active,
                 .workspacePath = trimSpace(workspacePath),
                 .workspaceName = trimSpace(workspaceName)};
  if (d.path.empty()) return d;
  // Never a FIFO or device (it would hold every snapshot), never without bound.
  auto text = ReadFile(d.path, kRulesDocumentLimit);
  if (!text) {
    // An error other than not-found, on an entry that lstat sees, marks the document as present
    // but unreadable; its content stays the template. writeRulesFile refuses on the same
    // conditions.
    if (!errors::FindCode(text.error(), kFileNotFound) && entryExists(d.path)) {
      d.exists = true;
      d.readErrorCode = text.error().Code();
      d.readError = text.error().Message();
    }
    return d;
  }
  d.exists = true;
  // Trimming only decides whether the text is blank; what is kept is the text as read.
  if (std::string body = trimSpace(*text); !body.empty()) d.content = *text;
  return d;
}

RulesState LoadRules(const std::vector<WorkspaceCard>& cards) {
  RulesState out;
  // The error text is dropped here, so the language does not matter. An empty path gives the plain
  // template record.
  std::string global = globalRulesPath("zh").value_or("");
  out.global = readRuleDocument("global-rules", "global", "Global Rules", global, "", "", false);
  for (const auto& card : cards) {
    std::string root = trimSpace(card.path);
    std::string title = trimSpace(card.name);
    if (title.empty()) title = fs::path(root).filename().string();
    // Linux folders differ by letter case, so the id keeps it: one id for two
    // folders would have the page edit the wrong document.
    out.workspaces.push_back(readRuleDocument("workspace-rules:" + workspacePathKey(root), "workspace", title,
                                              workspaceRulesPath(root), card.path, card.name, card.active));
  }
  return out;
}

std::string ActiveRulesContent(const RulesState& state, const std::string& workspacePath) {
  std::string ws = trimSpace(workspacePath);
  for (const auto& d : state.workspaces)
    if (d.active || (!ws.empty() && sameWorkspacePath(d.workspacePath, ws))) return trimSpace(d.content);
  return trimSpace(state.global.content);
}

Result<std::string> resolveRuleWriteTarget(const std::string& scope, const Id& workspacePath,
                                           const std::string& language,
                                           const std::vector<std::string>& knownWorkspaces) {
  // Outer blanks and ASCII case do not count: " Global " becomes "global", for which the workspace
  // argument is ignored.
  std::string s = lowerText(trimSpace(scope));
  if (s == "global") return globalRulesPath(language);
  if (s != "workspace") return Fail(i18n::T("error.rules.scope_unknown", language));
  const std::string& ws = workspacePath;
  if (ws.empty()) return Fail(i18n::T("error.rules.workspace_path_missing", language));
  bool known = std::any_of(knownWorkspaces.begin(), knownWorkspaces.end(),
                           [&](const std::string& k) { return sameWorkspacePath(k, ws); });
  if (!known)
    return Fail(language == "en" ? "workspace rules can only be saved for a known workspace"
                                 : "只能保存已知工作区的规则");
  std::string path = workspaceRulesPath(ws);
  if (path.empty()) return Fail(i18n::T("error.rules.workspace_path_required", language));
  return path;
}

Status writeRulesFile(const std::string& path, const std::string& text, const std::string& language) {
  // Read only to learn whether the document may be replaced. A not-found error lets the save go
  // on, which is how a document is first created.
  if (auto current = ReadFile(path, kRulesDocumentLimit);
      !current && !errors::FindCode(current.error(), kFileNotFound) && entryExists(path))
    return Fail(storedFileRefusal(i18n::T("error.stored_file.unreadable", language), path));
  std::string target = path;
  std::error_code ec;
  // An atomic write replaces the entry it is given, so it must be pointed at the link's target to
  // leave the link in place.
  if (fs::is_symlink(path, ec)) {
    fs::path link = fs::read_symlink(path, ec);
    if (ec) return Fail("read rules link " + path + ": " + ec.message());
    // A relative link counts from the folder that holds it: /ws/AGENTS.md linked to
    // ../shared/rules.md gives /shared/rules.md.
    target = (link.is_absolute() ? link : fs::path(path).parent_path() / link).lexically_normal().string();
  }
  // Comes after the link is resolved, so the folder created is the one that is written to; .kyn
  // may not exist before the first save.
  KYN_TRY(MakeDirs(fs::path(target).parent_path().string(), 0755));
  return WriteFileAtomic(target, text, 0644);
}

}  // namespace kyn::app
