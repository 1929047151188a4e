// Whole-text rules for texts built at run time, Chinese to English and back.
// Templates: {N} group N; {Nd} weekday in English; {N*} group translated; {N~}
// "未知" as "unknown"; {sN} "s" unless group N is "1"; [..] only when its group matched.

export interface Rule {
  pattern: RegExp;
  template: string;
}

// A table made the first time it is read. A page shown in Chinese whose views write only
// Chinese never reads most of them, and each page of the app would otherwise make them all
// as it starts.
export function lazy<T>(make: () => T): () => T {
  let made: { value: T } | undefined;
  return () => (made ??= { value: make() }).value;
}

type Row = [number, string, string];

// Chinese pattern source, English template; numbered as in the rule table.
const ZH_EN: Row[] = [
  [1, "每周(.) (\\d{2}):00", "Weekly on {1d} {2}:00"],
  [2, "工作日 (\\d{2}):00", "Weekdays {1}:00"],
  [3, "每天 (\\d{2}):(\\d{2})", "Daily {1}:{2}"],
  [4, "每天 (\\d{2}):00", "Daily {1}:00"],
  [5, "AI 控制（(.+)）", "AI control ({1})"],
  [6, "预览 · (.+)", "Preview · {1}"],
  [7, "原因：(.+)", "Reason: {1}"],
  [8, "(\\d+)s 后自动交还", "Auto-resume in {1}s"],
  [9, "目标（(.+)）：(.+)", "Goal ({1*}): {2}"],
  [10, "(.+) 已停止生成。", "{1*} stopped generating."],
  [11, "输入 (.+) · 回复 (.+) · 总计 (.+?)(?: · 缓存输入 (.+))?", "Input {1~} · Reply {2~} · Total {3~}[ · Cached input {4~}]"],
  [12, "费用未知 (\\d+) 轮", "Cost unknown for {1} round{s1}"],
  [13, "(\\$[\\d.]+) · (\\d+) 轮费用未知", "{1} · cost unknown for {2} round{s2}"],
  [14, "(\\d+)\\/(\\d+) 步", "{1}/{2} steps"],
  [15, "(\\d+) 步", "{1} step{s1}"],
  [16, "(\\d+) 条", "{1} item{s1}"],
  [17, "(\\d+) 个线程", "{1} thread{s1}"],
  [18, "(\\d+) 条通知", "{1} notification{s1}"],
  [19, "(\\d+) 轮未返回 usage", "{1} round{s1} returned no usage"],
  [20, "还需回答 (\\d+) 个问题", "{1} more question{s1} to answer"],
  [21, "查看图片 (.+)", "View image {1}"],
  [22, "删除附件 (.+)", "Remove attachment {1}"],
  [23, "附件缩略图 (.+)", "Attachment thumbnail {1}"],
  [24, "工具执行 · (.+)", "Tool run · {1}"],
  [25, "恢复线程「(.+)」到会话列表吗？", 'Restore thread "{1}" to the chat list?'],
  [26, "确认把「(.+)」恢复回会话列表吗？", 'Restore "{1}" back to the chat list?'],
  [27, "确认删除「(.+)」吗？删除后无法恢复。", 'Delete "{1}"? This cannot be undone.'],
  [28, "确认删除模型「(.+)」吗？", 'Delete model "{1}"?'],
  [29, "确认删除 MCP 服务「(.+)」吗？", 'Delete MCP service "{1}"?'],
  [30, "确定卸载插件 (.+)？", "Uninstall plugin {1}?"],
  [31, "✓ 合法，下次运行约 (.+)", "✓ Valid; next run around {1}"],
  [32, "cron 表达式不合法：(.+)", "Invalid cron expression: {1}"],
  [33, "编辑「(.+)」", 'Edit "{1}"'],
  [34, "当前模型不支持「(.+)」档位。", 'The current model does not support the "{1*}" reasoning level.'],
  [35, "超时未操作将自动继续：审批自动拒绝、问询自动选推荐项（当前 (\\d+) 分钟）。", "Pending prompts auto-continue after the timeout: approvals are denied and inquiries pick the recommended option (currently {1} min)."],
  [36, "下载中 (\\d+)%（(.+)）", "Downloading {1}% ({2})"],
  [37, "输入 (.+) 的工作区规则文本", "Enter workspace rules text for {1}"],
  [38, "确认强制移除工作树「(.+)」吗？", 'Force-remove worktree "{1}"?'],
  [39, "确认移除工作树「(.+)」吗？", 'Remove worktree "{1}"?'],
  [40, "正在创建工作树「(.+)」…", 'Creating worktree "{1}"…'],
  [41, "正在强制移除工作树「(.+)」…", 'Force-removing worktree "{1}"…'],
  [42, "正在移除工作树「(.+)」…", 'Removing worktree "{1}"…'],
  [43, "🔒 插件 (.+) v(.+) 需要以下权限：\\n\\n([\\s\\S]+)\\n\\n确认安装？", "🔒 Plugin {1} v{2} needs the following permissions:\n\n{3}\n\nInstall?"],
  [44, "✅ 插件 (.+) v(.+) 已安装（权限已确认）", "✅ Plugin {1} v{2} installed (permissions confirmed)"],
  [45, "插件 (.+) v(.+) 已安装（权限已确认）", "Plugin {1} v{2} installed (permissions confirmed)"],
  [46, "✅ 插件 (.+) v(.+) 已安装", "✅ Plugin {1} v{2} installed"],
  [47, "插件 (.+) v(.+) 已安装", "Plugin {1} v{2} installed"],
  [48, "（技能: (.+)）", " (skills: {1})"],
  [49, "待保存 (\\d+)", "{1} unsaved"],
  [50, "查看全部 (\\d+) 个对话", "View all {1} chats"],
  [51, "查看全部 (\\d+) 个步骤", "View all {1} steps"],
  [52, "删除 (.+)", "Delete {1}"],
  [53, "移除 (.+)", "Remove {1}"],
  [54, "重命名 (.+)", "Rename {1}"],
  [55, "恢复 (.+)", "Restore {1}"],
  [56, "归档 (.+)", "Archive {1}"],
  [57, "关闭 (.+)", "Close {1}"],
  [58, "折叠 (.+)", "Collapse {1}"],
  [59, "展开 (.+)", "Expand {1}"],
  [60, "在 (.+) 中新建对话", "New chat in {1}"],
  [61, "预览图片 (.+)", "Preview image {1}"],
  [62, "预览文件 (.+)", "Preview file {1}"],
  [63, "读取目录失败：(.+)", "Failed to read directory: {1}"],
  [64, "(\\d+) 个文件已更改", "{1} file{s1} changed"],
  [65, "确认移除工作区「(.+)」吗？", 'Remove workspace "{1}"?'],
  [66, "删除线程「(.+)」将清空对应会话信息，确认继续吗？", 'Delete thread "{1}" and clear its chat metadata?'],
  [67, "归档线程「(.+)」会将其从列表移除，你可以在「已归档」中找到并恢复它。", 'Archive thread "{1}"? It will be removed from the list, and you can find and restore it under "Archived".'],
  [68, "编辑模型「(.+)」", 'Edit model "{1}"'],
  [69, "自动创建会话失败：(.+)", "Failed to create chat automatically: {1}"],
  [70, "诊断包已导出：(.+)", "Diagnostics bundle exported: {1}"],
  [71, "导入了 (\\d+) 个附件。", "Imported {1} attachment{s1}."],
  [72, "桌面运行时会导入 (.+) 附件。", "The desktop runtime will import a {1} attachment."],
  [73, "(.+) 探测已触发。", "{1} detection started."],
  [74, "共清理 (.+) 条记录。", "Cleared {1} records."],
  [75, "清理 (\\d+) 个已结束任务。", "Cleaned {1} completed task{s1}."],
  [76, "最后更新 (.+)", "Last updated {1}"],
  [77, "命令 (.+)", "Command {1}"],
  [78, "打开 (.+)", "Open {1}"],
  [79, "用(.+)打开", "Open with {1*}"],
  [80, "回退记录指向工作区之外的文件，无法回退：(.+)", "A rollback record names a file outside the workspace; nothing was rolled back: {1}"],
  [81, "只能打开 http、https、about: 地址或工作区内的本地文件（收到 (.+)）", "Only http, https and about: addresses or local files in the workspace can be opened (got {1})"],
  [82, "皮肤已导入 (\\d+) 个，(\\d+) 个失败：(.+)", "{1} skin{s1} imported, {2} failed: {3*}"],
  [83, "(.+?\\.(?:kyn-theme|zip))：(.+?)；(.+)", "{1}: {2*}; {3*}"],
  [84, "(.+?\\.(?:kyn-theme|zip))：(.+)", "{1}: {2*}"],
  [85, "(.+)：皮肤 id (.+) 属于内置皮肤，导入的皮肤包不能使用它；请在 theme.json 中换一个 id", "{1}: skin id {2} belongs to a built-in skin, so an imported package cannot use it; choose another id in theme.json"],
  [86, "(.+)：皮肤 (.+)@(.+) 已安装，如需重装请先删除", "{1}: skin {2}@{3} is already installed; delete it first to reinstall it"],
  [87, "(\\d+) 个目录", "{1} folder{s1}"],
];

export const WEEKDAYS_EN: Record<string, string> = {
  日: "Sun", 一: "Mon", 二: "Tue", 三: "Wed", 四: "Thu", 五: "Fri", 六: "Sat",
};
export const WEEKDAYS_ZH: Record<string, string> = Object.fromEntries(
  Object.entries(WEEKDAYS_EN).map(([zh, en]) => [en, zh]),
);

const whole = (source: string) => new RegExp(`^(?:${source})$`);
const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");

export const zhToEn = lazy((): Rule[] => ZH_EN.map(([, zh, en]) => ({ pattern: whole(zh), template: en })));

// The capture groups of a Chinese pattern, in order, as their sources.
function groupSources(source: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let start = -1;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (c === "\\") {
      i++;
      continue;
    }
    if (c === "(") {
      if (source[i + 1] === "?") {
        depth++;
        continue;
      }
      if (depth === 0 || start < 0) start = i;
      depth++;
    } else if (c === ")") {
      depth--;
      if (start >= 0 && depth === 0) {
        out.push(source.slice(start, i + 1));
        start = -1;
      }
    }
  }
  return out;
}

// The English pattern and Chinese template of a rule's inverse, derived from the
// rule itself: literal text is matched literally, each placeholder becomes its
// Chinese group (numbers stay numbers, weekdays become their English names).
function invert(zh: string, en: string): Rule {
  const groups = groupSources(zh).filter((g) => !g.startsWith("(?"));
  let pattern = "";
  let i = 0;
  while (i < en.length) {
    const m = /^\{(\d+)([d*~]?)\}|^\{s(\d+)\}/.exec(en.slice(i));
    if (m) {
      if (m[3]) pattern += "s?";
      else if (m[2] === "d") pattern += "(Sun|Mon|Tue|Wed|Thu|Fri|Sat)";
      else {
        const g = groups[Number(m[1]) - 1] ?? "(.+)";
        pattern += g === "(.+)" || g === "(.+?)" || g === "(.)" ? "(.+)" : g;
      }
      i += m[0].length;
      continue;
    }
    pattern += escapeRe(en[i]);
    i++;
  }
  // Chinese template: the pattern with groups replaced by placeholders and escapes undone.
  let template = zh;
  let n = 0;
  for (const g of groups) {
    n++;
    const mark = en.includes(`{${n}d}`) ? `{${n}d}` : en.includes(`{${n}*}`) ? `{${n}*}` : `{${n}}`;
    template = template.replace(g, mark);
  }
  template = template.replace(/\\n/g, "\n").replace(/\\(.)/g, "$1");
  return { pattern: whole(pattern), template };
}

function inverseOf(n: number): Rule {
  const row = ZH_EN[n - 1];
  if (n === 11) {
    return {
      pattern: /^(?:Input (.+) · Reply (.+) · Total (.+?)(?: · Cached input (.+))?)$/,
      template: "输入 {1~} · 回复 {2~} · 总计 {3~}[ · 缓存输入 {4~}]",
    };
  }
  return invert(row[1], row[2]);
}

function inverseOrder(): number[] {
  const order: number[] = [];
  for (let n = 1; n <= ZH_EN.length; n++) {
    if (n === 63 || n === 65 || n === 66 || n === 67 || n === 79) continue;
    if (n === 52) order.push(66, 67, 52, 65);
    // "Open with X" before "Open X".
    else if (n === 78) order.push(79, 78);
    else order.push(n);
  }
  return order;
}

export const enToZh = lazy((): Rule[] => {
  const out: Rule[] = [];
  for (const n of inverseOrder()) {
    out.push(inverseOf(n));
    if (n === 73) out.push({ pattern: /^(?:Simulated rollback to (.+)\.)$/, template: "已模拟回滚到 {1}。" });
  }
  return out;
});

// Texts the back end builds at run time in Chinese: reply summaries, request failures,
// retries. Tried after the rules above; they have no English-to-Chinese twins.
export const RUNTIME_RULES: Rule[] = (
  [
    ["已完成 \\| (\\d+) 个步骤", "Completed | {1} step{s1}"],
    ["已完成 \\| (.+)", "Completed | {1*}"],
    ["失败 \\| 最近一步：(.+)", "Failed | last step: {1*}"],
    ["等待操作 \\| (.+)", "Waiting for you | {1*}"],
    ["正在运行 \\| (.+)", "Running | {1*}"],
    ["请求失败：([\\s\\S]+)", "Request failed: {1*}"],
    ["请求超时\\n最近一步：(.+)", "Request timed out\nLast step: {1*}"],
    ["模型连接中断，自动重试中（(\\d+)\\/(\\d+)）", "The model connection dropped; retrying ({1}/{2})"],
    ["验收 (.+)", "Verification {1}"],
    // The end of a stopped or refused reply, in whichever language the back end wrote it.
    ["(.+) \\| (\\d+) 个步骤", "{1*} | {2} step{s2}"],
    ["服务端返回 (\\d+)，请稍后重试", "The server answered {1}; try again later"],
    ["内容匹配 · (.+)", "Content match · {1}"],
  ] as const
).map(([zh, en]) => ({ pattern: whole(zh), template: en }));

// Texts the views compose from counts, times and names; one way, as the runtime's.
export const COMPOSED_RULES: Rule[] = (
  [
    ["输入 (\\S+) \\/ 输出 (\\S+)", "Input {1} / Output {2}"],
    ["已启用 (\\d+) 个模板 · (\\d+) 条记录", "{1} template{s1} enabled · {2} record{s2}"],
    ["共 (\\d+) 个结果", "{1} result{s1}"],
    ["下次 (.+)", "Next {1}"],
    ["已提交 (.+)", "Committed {1}"],
    ["堆 (.+)", "Heap {1}"],
    ["已保存 profile「(.+)」", "Saved profile “{1}”"],
  ] as const
).map(([zh, en]) => ({ pattern: whole(zh), template: en }));

