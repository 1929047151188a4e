/*
 * Turns kyn-core's records into the cards the snapshot shows. Each mapper reads its input and
 * returns new values, so the functions share no state and need no order of calls. Most fields pass
 * straight across, some texts are trimmed, and cardTime turns times into text. The cost, version
 * and task lists are then sorted on that text, while the other lists keep the order they came in.
 * resourceCheckRows works differently: it mixes fixed rows with rows that depend on the bridge,
 * clipboard, catalogue, diagnostics and window inputs.
 */
#include "app/capabilities/projections.h"

#include <algorithm>

#include "app/core/bridge_shared.h"
#include "app/core/path_text.h"
#include "coreapi/tools.h"

namespace kyn::app {

std::string cardTime(const Time& t, bool emptyWhenZero) {
  if (emptyWhenZero && t.IsZero()) return {};
  // Rebuilding the time from its Unix seconds with a nanosecond part of 0 drops the fraction, and
  // passing the offset back keeps the zone: 12:00:00.900Z becomes 12:00:00Z, and 00:00:00+08:00 is
  // not moved to UTC. A zero time that gets this far prints as 0001-01-01T00:00:00Z.
  return FormatRFC3339(Time::FromUnix(t.Unix(), 0, t.OffsetSeconds()));
}

namespace {
// Equal texts keep no particular order; stable keeps kyn-core's.
template <class T, class Key>
void newestFirst(std::vector<T>& v, Key key) {
  // The keys are texts, compared byte by byte with the larger one first. The year leads, so a
  // record with no time, written as year 0001, goes to the end. The comparison must stay strict,
  // since >= would break the ordering std::stable_sort requires.
  std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return key(a) > key(b); });
}
}  // namespace

std::vector<MCPServerCard> mcpServerCards(const std::vector<adapter::MCPServer>& in) {
  std::vector<MCPServerCard> out;
  out.reserve(in.size());
  // Values are matched to the card's members by position, so they must follow the declaration
  // order in records.h.
  for (const auto& s : in) out.push_back({s.Name, s.Type, s.Target, s.Enabled});
  return out;
}

std::vector<LSPServerCard> lspServerCards(const std::vector<adapter::LSPServer>& in) {
  std::vector<LSPServerCard> out;
  out.reserve(in.size());
  for (const auto& s : in) out.push_back({s.Language, s.Status, s.Command});
  return out;
}

// Location and UserInvocableDefined are not carried over to the card.
std::vector<SkillCard> skillCards(const std::vector<adapter::SkillInfo>& in) {
  std::vector<SkillCard> out;
  out.reserve(in.size());
  for (const auto& s : in)
    out.push_back({.name = s.Name,
                   .description = s.Description,
                   .source = s.Source,
                   .argumentHint = s.ArgumentHint,
                   .baseDir = s.BaseDir,
                   .allowedTools = s.AllowedTools,
                   .enabled = s.Enabled,
                   .active = s.Active,
                   .disableModelInvocation = s.DisableModelInvocation,
                   .userInvocable = s.UserInvocable});
  return out;
}

std::vector<PluginCard> pluginCards(const std::vector<adapter::PluginInfo>& in) {
  std::vector<PluginCard> out;
  out.reserve(in.size());
  for (const auto& p : in) out.push_back({p.Name, p.Description, p.Source, p.Command, p.Enabled});
  return out;
}

// Figures that are unset stay unset instead of becoming 0, so a reader can tell an unknown sum
// from a real zero.
UsageSummaryCard usageSummaryCardFromAdapterSummary(const adapter::UsageSummary& in) {
  return {.rounds = in.Rounds,
          .inputTokens = in.InputTokens,
          .replyTokens = in.ReplyTokens,
          .cachedInputTokens = in.CachedInputTokens,
          .totalTokens = in.TotalTokens,
          .costUsd = in.CostUSD,
          .unknownUsageRounds = in.UnknownUsageRounds,
          .unknownCostRounds = in.UnknownCostRounds};
}

std::vector<CostItemCard> costItemCardsFromAdapterItems(const std::vector<adapter::CostItem>& in) {
  std::vector<CostItemCard> out;
  out.reserve(in.size());
  for (const auto& c : in)
    out.push_back({.time = cardTime(c.Time),
                   .model = c.Model,
                   .inputTokens = c.InputTokens,
                   .replyTokens = c.ReplyTokens,
                   .cachedInputTokens = c.CachedInputTokens,
                   .totalTokens = c.TotalTokens,
                   .contextInputTokens = c.ContextInputTokens,
                   .costUsd = c.CostUSD,
                   .usageKnown = c.UsageKnown,
                   .costKnown = c.CostKnown});
  // The sort key is the finished text, so rounds within one second, say 08:00:00.2Z and
  // 08:00:00.7Z, count as equal and keep their incoming order.
  newestFirst(out, [](const CostItemCard& c) { return c.time; });
  return out;
}

std::vector<VersionCard> versionCards(const std::vector<adapter::VersionItem>& in) {
  std::vector<VersionCard> out;
  out.reserve(in.size());
  for (const auto& v : in) out.push_back({v.ID, v.File, cardTime(v.CreatedAt), v.Summary});
  newestFirst(out, [](const VersionCard& c) { return c.createdAt; });
  return out;
}

// Only the sandbox and approval texts are changed. A sandbox mode that is empty or not recognised,
// such as "bogus", comes out as workspace-write.
PermissionState permissionCard(const adapter::PermissionSnapshot& in) {
  return {.executionMode = in.ExecutionMode,
          .sandboxMode = NormalizeSandboxMode(in.SandboxMode),
          .approvalMode = trimSpace(in.ApprovalMode),
          .allowAll = in.AllowAll,
          .allowedCategories = in.AllowedCategories,
          .hasPendingDiff = in.HasPendingDiff,
          .pendingDiffPath = in.PendingDiffPath};
}

PlanSnapshot planCard(const adapter::PlanSnapshot& in) {
  return {.hasPlan = in.HasPlan,
          .content = in.Content,
          .workspaceCurrent = in.WorkspaceCurrent,
          .userLatest = in.UserLatest,
          .userSnapshot = in.UserSnapshot,
          .updatedAt = cardTime(in.UpdatedAt, true)};
}

namespace {
// Serves both the top-level documents and those inside a project, so the two follow the same
// rules: content is not trimmed, and a zero time gives an empty updatedAt.
std::vector<MemoryDocument> memoryDocuments(const std::vector<adapter::MemoryDocument>& in) {
  std::vector<MemoryDocument> out;
  out.reserve(in.size());
  for (const auto& d : in)
    out.push_back({d.Scope, d.Path, d.Exists, d.Content, d.Summary, cardTime(d.UpdatedAt, true)});
  return out;
}
}  // namespace

MemorySnapshot memoryCard(const adapter::MemorySnapshot& in) {
  MemorySnapshot out;
  out.documents = memoryDocuments(in.Documents);
  // Projects may be absent, so it is tested before it is dereferenced. When absent, the card keeps
  // an empty list, which is written as [] and not null.
  if (in.Projects)
    for (const auto& p : *in.Projects) out.projects.push_back({p.Key, p.Root, p.Name, memoryDocuments(p.Documents)});
  return out;
}

std::vector<TodoCard> todoCards(const std::vector<coreapi::TodoItem>& in) {
  std::vector<TodoCard> out;
  out.reserve(in.size());
  for (const auto& t : in)
    out.push_back({trimSpace(t.ID), trimSpace(t.Content), trimSpace(t.Status), cardTime(t.UpdatedAt)});
  return out;
}

std::vector<TaskCard> taskCards(const std::vector<adapter::BackgroundTask>& tasks,
                                const std::vector<RunningChat>& running) {
  std::vector<TaskCard> out;
  out.reserve(tasks.size() + running.size());
  for (const auto& t : tasks) {
    std::string workspace = trimSpace(t.Workspace);
    std::string detail;
    // The separator goes in only once there is text before it: "step 1" and "step 2" give "step 1
    // · step 2". Logs made up of empty lines leave detail empty, so the workspace fallback below
    // still applies.
    for (const auto& line : t.Logs) detail += (detail.empty() ? "" : " · ") + line;
    if (detail.empty() && !workspace.empty()) detail = "工作区: " + workspace;
    out.push_back({.id = t.ID,
                   .label = t.Label,
                   .status = t.Status,
                   .canKill = t.CanKill,
                   .detail = detail,
                   .source = workspace.empty() ? "core" : workspace,
                   .updatedAt = cardTime(t.StartedAt)});
  }
  // Chats are added after the tasks, so when the time texts are equal the stable sort leaves a
  // task ahead of a chat.
  for (const auto& s : running) {
    std::string workspace = trimSpace(s.workspacePath);
    // The prefix keeps a session id apart from the ids of core tasks. Status and canKill are
    // constants, as each entry here is a session already known to be streaming.
    out.push_back({.id = "chat:" + s.id,
                   .label = s.title,
                   .status = "running",
                   .canKill = false,
                   .detail = "聊天流式任务正在运行或等待会话内确认 · 工作区: " + s.workspacePath,
                   .source = workspace.empty() ? "chat" : workspace,
                   .updatedAt = cardTime(s.updatedAt)});
  }
  newestFirst(out, [](const TaskCard& c) { return c.updatedAt; });
  return out;
}

std::vector<ResourceCheck> resourceCheckRows(const ResourceInputs& in) {
  std::string mode = trimSpace(in.bridgeMode);
  // The match is exact after trimming, so an empty mode or one in another letter case counts as
  // not bridged.
  bool bridged = mode == "legacy" || mode == "rust-stdio";
  // These nine rows are there whatever the input, and the tests find them by index: 1 is the
  // bridge, 2 the caller's coreReadiness, 7 the clipboard and 8 the window. A row inserted among
  // them shifts the later ones.
  std::vector<ResourceCheck> rows = {
      {"Wails v3 宿主", "ready", "桌面窗口、自定义标题栏与事件总线已接管主壳层。"},
      {"共享核心桥接", bridged ? "ready" : "baseline",
       bridged ? "聊天、Bash、任务、审批、模型与扩展状态已与核心同步。" : "核心桥接接口未就绪。"},
      in.coreReadiness,
      {"线程 / 会话 / 聊天", "ready", "线程列表、消息区、输入框和工作区切换已绑定同一份桥接状态。"},
      {"会话内确认 / 通知 / 命令面板", "ready", "前端可在对应消息下消费审批、问询、通知与命令动作。"},
      {"Bash / 会话内变更 / Worktree 入口", "ready",
       "Bash 命令执行、消息级变更审阅与 Worktree 边界提示已回到正式工作流。"},
      {"工具与管理页面", "ready",
       "Models、MCP、LSP、Skills、Plugins、Rules、Settings、Versions 等页面直接消费 bridge / adapter 状态。"},
      {"文件对话框与剪贴板", in.clipboardReadable ? "ready" : "baseline",
       "已补齐附件选择、工作区选择、诊断包导出和剪贴板读写。"},
      {"窗口状态桥接", "ready",
       "当前窗口 " + std::to_string(in.window.width) + "x" + std::to_string(in.window.height) +
           "，最大化=" + (in.window.maximised ? "true" : "false") + "。"},
  };
  // Optional rows go at the end so that the nine above keep their places. A message of blanks
  // trims to nothing and adds no row; with both extras present, the warning is row 9 and
  // diagnostics row 10.
  if (std::string msg = trimSpace(in.catalogMessage); !msg.empty()) rows.push_back({"核心初始化失败", "warning", msg});
  if (in.diagnosticsLinked)
    rows.push_back({"日志与诊断桥接", "ready", "日志尾部、待处理崩溃报告和诊断包导出路径已联通。"});
  return rows;
}

}  // namespace kyn::app
