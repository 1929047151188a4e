/*
 * Holds the interface texts in English and Chinese and picks one for a key. The entries are
 * compiled in; Messages() turns them into a table from language to key to text, and Keys() lists
 * the keys in source order. TranslateWith() looks a key up in the table it is given, falls back
 * when a text is missing, and lets Substitute() fill the placeholders. InterfaceLanguage() is a
 * separate step that reduces the account's and the core's settings to one of the two languages. A
 * missing text is not an error here: the key itself is shown.
 */
#include "i18n/i18n.h"
#include "base/text.h"

#include <algorithm>

namespace kyn::i18n {

namespace {

// One row of the list. The pointers refer to string literals, which live as long as the program,
// so a row owns nothing and the list can be constexpr. A text may hold %s placeholders, which are
// filled strictly by position, so both languages of a row must use their arguments in the same
// order. In "error.workspace.path_too_long", for instance, both texts name the byte count first
// and the limit second; swapping them in one language would show its readers the wrong numbers.
struct Entry {
  const char* key;
  const char* en;
  const char* zh;
};

// Both languages share one list so that a key can never be missing from one of them.
constexpr Entry kEntries[] = {
    {"dialog.cancel", "_Cancel", "取消"},
    {"dialog.open", "_Open", "打开"},
    {"dialog.select", "_Select", "选择"},
    {"dialog.save", "_Save", "保存"},
    {"dialog.export_zip", "Choose where to save the exported zip", "选择导出压缩包的保存位置"},
    {"dialog.export_file", "Choose where to save the exported file", "选择导出文件的保存位置"},
    {"dialog.export_diagnostics", "Choose where to save the diagnostics bundle", "选择诊断包的保存位置"},
    {"dialog.skin_import.title", "Import skin", "导入皮肤包"},
    {"dialog.skin_import.message", "Choose a .kyn-theme archive or an unpacked skin folder",
     "选择 .kyn-theme 压缩包或解压后的皮肤文件夹"},
    {"dialog.skin_import.filter", "KYN skin package", "KYN 皮肤包"},
    {"dialog.storage_dir.core_data", "Sessions and memory data folder", "会话与记忆数据目录"},
    {"dialog.storage_dir.skills", "Skills folder", "技能读取目录"},
    {"dialog.storage_dir.plugins", "Plugins folder", "插件目录"},
    {"dialog.storage_dir.themes", "Themes folder", "主题目录"},
    {"dialog.storage_dir.update_cache", "Update cache folder", "更新缓存目录"},
    {"dialog.log_dir.title", "Choose the log folder", "选择日志存储位置"},
    {"dialog.log_dir.message", "Choose the folder run logs are kept in", "选择运行日志的存储目录"},
    {"dialog.diagnostics_window.title", "Diagnostics", "运行诊断"},
    {"dialog.no_project_dir.title", "Choose the folder for tasks outside projects", "选择无项目任务文件夹"},
    {"dialog.no_project_dir.message", "Tasks started outside a project keep their data in this folder",
     "在项目外启动的任务将把数据默认存到此目录"},
    {"team.binary_missing",
     "The local team component could not start. Reinstall the app, or check KYN_TEAM_PATH if configured.",
     "无法启动本地团队组件，请重新安装应用；如已设置 KYN_TEAM_PATH，请检查该路径。"},
    {"team.core_missing", "No kyn-core connection is available. Check the desktop core status.",
     "未找到可用的 kyn-core 连接，请检查桌面内核状态。"},
    {"team.task_required", "Enter a team task.", "请输入团队任务。"},
    {"team.invalid_request", "Invalid team operation.", "团队操作参数无效。"},
    {"team.protocol_error", "Local team protocol error. Check the installed version.",
     "本地团队连接协议异常，请检查版本。"},
    {"team.command_failed", "Team operation failed. Inspect local state and core logs before retrying.",
     "团队操作失败。请查看本地状态和内核日志，确认结果后再操作。"},
    {"desktop_host.core_unavailable",
     "Desktop AI requires the matching KYN core version and an active connection. The native session has been paused.",
     "桌面 AI 控制需要配套的 KYN 内核版本和有效连接。原生会话已暂停。"},
    {"desktop_host.unsupported", "Background app control requires an X11 desktop with accessibility support (AT-SPI)",
     "后台应用控制需要支持辅助功能（AT-SPI）的 X11 桌面"},
    {"desktop_host.permission_required", "Turn on accessibility in your desktop's settings before continuing",
     "请先在桌面系统设置中开启辅助功能（无障碍）"},
    {"desktop_host.invalid_request", "Invalid background app control request", "后台应用控制请求无效"},
    {"desktop_host.target_gone", "The selected app or window is no longer available; select it again",
     "所选应用或窗口已不可用，请重新选择"},
    {"desktop_host.target_busy", "This window already has a control session", "此窗口已有控制会话"},
    {"desktop_host.target_foreground", "Switch to another app before controlling this window in the background",
     "请先切换到其他应用，再后台控制此窗口"},
    {"desktop_host.target_minimized", "Unminimize the selected window before continuing", "请先取消所选窗口的最小化"},
    {"desktop_host.session_gone", "This background control session no longer exists", "此后台控制会话已不存在"},
    {"desktop_host.paused", "Background app control is paused", "后台应用控制已暂停"},
    {"desktop_host.snapshot_required", "Refresh the window snapshot before continuing", "请刷新窗口快照后继续"},
    {"desktop_host.stale_element", "The selected control changed; refresh the window snapshot",
     "所选控件已变化，请刷新窗口快照"},
    {"desktop_host.action_unsupported", "This control does not support the requested background action",
     "此控件不支持所请求的后台操作"},
    {"desktop_host.action_uncertain",
     "The action may have completed; control is paused. Inspect the result before trying again",
     "操作可能已执行，控制已暂停。请检查结果后再尝试"},
    {"desktop_host.focus_changed",
     "Foreground app changed during the action; control is paused. The action may have completed",
     "操作期间前台应用发生变化，控制已暂停。操作可能已执行"},
    {"desktop_host.input_changed",
     "Pointer position changed during the action; control is paused. The action may have completed",
     "操作期间指针位置发生变化，控制已暂停。操作可能已执行"},
    {"desktop_host.ax_failure", "The app's Accessibility interface could not complete the request",
     "应用的辅助功能接口无法完成请求"},
    {"desktop_host.limit_reached", "The background control resource limit has been reached; close unused sessions",
     "后台控制资源已达上限，请关闭不用的会话"},
    {"desktop_host.closed", "Background app control has been closed", "后台应用控制已关闭"},
    {"desktop_host.cancelled", "Background app control was cancelled", "后台应用控制已取消"},
    {"error.attachment.path_required", "file path is required", "文件路径为空"},
    {"error.attachment.preview_workspace_required", "no workspace is available for preview", "当前没有可预览的工作区"},
    {"error.attachment.preview_text_workspace_only", "only text files inside the current workspace can be previewed",
     "只能预览当前工作区内的文本文件"},
    {"error.automation.template_title_required", "template title is required", "模板标题不能为空"},
    {"error.automation.template_prompt_required", "template prompt is required", "模板提示词不能为空"},
    {"error.automation.template_preset_edit_forbidden",
     "preset templates cannot be edited; create a custom template instead", "预设模板不能编辑，请新建自定义模板"},
    {"error.stored_file.unreadable",
     "A file the app keeps could not be read. Nothing was written over it, so what it holds is kept; mend the file "
     "or move it away, then try again:",
     "无法读取应用保存的文件。为保留其中的内容，没有写入该文件；请修复或移走它后再试："},
    {"error.storage.no_space",
     "Could not write %s: the disk is full. Nothing was saved; free some space, then try again.",
     "无法写入 %s：磁盘空间已满。没有保存任何内容；请腾出空间后再试。"},
    {"error.storage.read_only",
     "Could not write %s: its disk or folder is read-only. Nothing was saved; make it writable, then try again.",
     "无法写入 %s：所在的磁盘或文件夹是只读的。没有保存任何内容；请让它可写后再试。"},
    {"error.storage.permission",
     "Could not use %s: permission denied. Nothing was saved; check the owner and permissions of the folder, then try "
     "again.",
     "无法使用 %s：没有权限。没有保存任何内容；请检查该文件夹的所有者和权限后再试。"},
    {"error.storage.failed",
     "Could not write %s (the system reported error %s). Nothing was saved; check the disk, then try again.",
     "无法写入 %s（系统错误 %s）。没有保存任何内容；请检查磁盘后再试。"},
    {"error.workspace.path_too_long",
     "This folder's path is too long to use as a workspace (%s bytes; the limit is %s). Choose a folder with a shorter "
     "path.",
     "该文件夹的路径太长，无法用作工作区（%s 字节，上限为 %s）。请选择路径更短的文件夹。"},
    {"error.workspace.path_unusable",
     "The folder %s cannot be used as a workspace: its path holds %s. Rename the folder, or choose another one.",
     "无法将文件夹 %s 用作工作区：它的路径中含有%s。请重命名该文件夹，或选择其他文件夹。"},
    {"path.reason.encoding", "a byte that is not UTF-8 text", "不是 UTF-8 文字的字节"},
    {"path.reason.control", "a line break or another control character", "换行符或其他控制字符"},
    {"path.reason.permission", "permission denied", "没有权限"},
    {"path.reason.read_only", "its disk or folder is read-only", "所在的磁盘或文件夹是只读的"},
    {"path.reason.no_space", "the disk is full", "磁盘空间已满"},
    {"path.reason.not_folder", "a file stands where the folder should be", "该位置是一个文件，而不是文件夹"},
    {"path.reason.other", "the system reported error %s", "系统错误 %s"},
    {"startup.failed", "KYN Agent cannot start", "KYN Agent 无法启动"},
    {"startup.folder_name_unusable",
     "The folder %s (%s) cannot be used: its path holds %s, and KYN Agent would write its data to a different path "
     "that only looks the same. Rename the folder, or start KYN Agent with %s set to a folder whose path is plain "
     "text.",
     "无法使用文件夹 %s（%s）：它的路径中含有%s，KYN Agent "
     "会把数据写到一个看起来相同的其他路径。请重命名该文件夹，或将 %s "
     "设为路径只含普通文字的文件夹后重新启动 KYN Agent。"},
    {"startup.folder_unwritable",
     "KYN Agent could not create or write the folder %s: %s. It keeps its settings and data there. Fix the folder's "
     "owner and permissions (or make its disk writable), then start KYN Agent again.",
     "KYN Agent 无法创建或写入文件夹 "
     "%s：%s。设置和数据都保存在这里。请修正该文件夹的所有者和权限（或让它所在的磁盘可写），"
     "然后重新启动 KYN Agent。"},
    {"startup.prepare_failed", "KYN Agent could not prepare its folders: %s", "KYN Agent 无法准备它的文件夹：%s"},
    {"dialog.quit", "_Quit", "退出"},
    {"startup.workspace_refused", "The workspace given at start-up was not opened", "未打开启动时指定的工作区"},
    {"error.internal", "The operation failed because of an internal error; it was recorded in the log.",
     "操作因内部错误而失败，详情已记录在日志中。"},
    {"error.automation.template_id_required", "template ID is required", "模板 ID 不能为空"},
    {"error.automation.template_custom_delete_only",
     "only custom templates can be deleted; preset templates are read-only", "只能删除自定义模板；预设模板不可删除"},
    {"error.automation.template_not_found", "automation template was not found", "自动化模板不存在"},
    {"error.automation.template_schedule_required",
     "this template has no cron expression, so scheduled execution cannot be enabled",
     "该模板没有 cron 表达式，无法启用定时调度"},
    {"error.rules.home_unavailable", "user home directory is unavailable", "用户目录不可用"},
    {"error.memory.note_empty", "memory note content is empty", "记忆笔记内容为空"},
    {"error.capture.title_empty", "capture title is empty", "采集标题不能为空"},
    {"error.capture.content_empty", "capture content is empty", "采集内容不能为空"},
    {"capture.saved", "Captured to capture board", "已采集到采集板"},
    {"capture.replaced", "Capture replaced", "采集已替换"},
    {"capture.deleted", "Capture deleted", "采集已删除"},
    {"memory.note_saved", "Memory note added", "记忆笔记已添加"},
    {"error.rules.workspace_path_missing", "workspace rules save requires a workspace path",
     "工作区规则保存缺少工作区路径"},
    {"error.rules.workspace_path_required", "workspace rules path is required", "工作区规则路径不能为空"},
    {"error.rules.scope_unknown", "unknown rules scope", "未知规则作用域"},
    {"error.settings.storage_path_invalid", "Directory unavailable; choose an accessible absolute path",
     "目录不可用，请选择可访问的绝对路径"},
    {"error.system.path_required", "path is required", "路径不能为空"},
    {"error.system.relative_path_workspace_required",
     "cannot resolve a relative path because there is no active workspace", "无法解析相对路径：当前没有活动工作区"},
    {"error.terminal.workspace_path_required", "workspace path is required", "工作区路径不能为空"},
    {"error.system.external_app_unknown", "unknown external app", "未知的外部应用"},
    {"error.system.external_app_unavailable", "this app is not installed on this machine", "该应用未在本机安装"},
    {"approval.card.title", "Approval required", "审批确认"},
    {"recording.permission.title", "Screen Recording permission needed", "录屏待授权"},
    {"recording.permission.message",
     "Permission is required before recording. No capture has started. Grant access to continue this task.",
     "开始录制前需要屏幕录制权限。当前尚未采集画面，授权后继续本任务。"},
    {"recording.permission.waiting", "Waiting for Screen Recording permission…", "等待屏幕录制授权…"},
    {"approval.card.message_default", "A high-risk operation was detected and needs confirmation.",
     "检测到高风险操作，需要先确认。"},
    {"approval.notification.title", "Approval requested", "出现审批请求"},
    {"approval.notification.message_default", "Waiting for confirmation", "等待确认"},
    {"approval.runtime_event.detail", "An operation requiring user confirmation was detected.",
     "检测到需要用户确认的操作。"},
    {"approval.message_status.text", "Waiting for confirmation…", "等待确认…"},
    {"approval.resolved.allowed", "Allowed", "已允许"},
    {"approval.resolved.allowed_session", "Allowed (don't ask again this session)", "已允许（本次会话不再询问）"},
    {"approval.resolved.denied", "Denied", "已拒绝"},
    {"approval.resolved.cancelled", "Cancelled", "已取消"},
    {"approval.resolved.default", "Acknowledged", "已确认"},
    {"request_user_input.resolved.answered", "Plan answers submitted", "已回答计划问题"},
    {"request_user_input.message_status.text", "Waiting for plan answers…", "等待回答计划问题…"},
    {"request_user_input.notification.submitted", "Plan answers submitted", "计划问题已提交"},
    {"conversation.stopped_manual", "Stopped manually", "已手动停止"},
    {"conversation.interrupted", "Interrupted (app restarted)", "已中断（应用已重启）"},
    {"conversation.event_unreadable",
     "kyn-core sent an event that cannot be read, so this turn has ended (see the log)",
     "内核发来的事件无法读取，本轮已结束（详情见日志）"},
    {"notification.request_completed.title", "Request completed", "请求完成"},
    {"notification.request_completed.message", "Session \"%s\" finished", "会话「%s」输出完成"},
    {"notification.request_failed.title", "Request failed", "请求失败"},
    {"notification.settings_not_applied.title", "Settings saved; kyn-core has not applied them",
     "设置已保存，内核尚未应用"},
    {"notification.settings_not_applied.message",
     "The settings are saved, but kyn-core did not take the sandbox mode, reasoning level or prompt timeout: %s. "
     "Save again once kyn-core is connected.",
     "设置已保存，但内核没有接受沙盒模式、推理强度或提示超时：%s。内核连接后请再保存一次。"},
    {"notification.needs_confirmation.title", "Confirmation needed", "需要确认"},
    {"notification.session_fallback", "current session", "当前会话"},
};

// Normalises a setting before it is compared: whitespace is cut from both ends, then letters are
// lowered. For " \tEN\n" the first kept character is at index 2 and the last at index 3, so two
// characters are copied and the result is "en". Whitespace inside the text stays.
std::string trimLower(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  // A blank or empty input ends here. Without this return, substr() would be given npos as its
  // start and throw. Past this point a character to keep exists, so the search from the end must
  // succeed as well.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\v\f");
  std::string out(s.substr(b, e - b + 1));
  out = AsciiLower(out);
  return out;
}

}  // namespace

// Builds the table on the first call and returns the same object from then on. Initialising a
// function-local static is thread-safe in C++, so the first calls may come from several threads at
// once, and the const reference stays good until the program's statics are destroyed.
const Table& Messages() {
  static const Table table = [] {
    Table t;
    // This reference is still in use after the next line adds the second language, so Table must
    // be a container whose elements stay in place on insertion, as std::map's do. A flat,
    // vector-like map could leave it dangling.
    auto& en = t[std::string(kEnglish)];
    auto& zh = t[std::string(kChinese)];
    for (const auto& e : kEntries) {
      // Both languages are filled from the same row in one pass, so they hold the same keys.
      // emplace() does not overwrite: if a key stood twice in the list, a map with unique keys
      // would keep the first text and ignore the later one.
      en.emplace(e.key, e.en);
      zh.emplace(e.key, e.zh);
    }
    return t;
  }();
  return table;
}

// Gives the keys in the order of the list, built once like the table. They come from the rows and
// not from Messages(), so a key written twice in the list would appear twice here.
const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (const auto& e : kEntries) k.emplace_back(e.key);
    return k;
  }();
  return keys;
}

// Replaces each "%s", from left to right, with the next argument. "Could not write %s (the system
// reported error %s)" with "notes" and "28" becomes "Could not write notes (the system reported
// error 28)". With only "notes" the second "%s" stays in the text, and surplus arguments are
// ignored. There is no escape: "%%s" with "x" gives "%x". The scan goes byte by byte, which is
// fine for the Chinese texts because no byte of a multi-byte UTF-8 character equals '%' or 's'.
std::string Substitute(std::string_view text, std::span<const std::string> args) {
  std::string out;
  // Only a first guess at the size; the string still grows when the arguments are longer than
  // their placeholders.
  out.reserve(text.size());
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The bound on i + 1 keeps a '%' at the very end of the text from reading past it; such a '%'
    // is copied as it is. Once the arguments have run out, the last test fails and later
    // placeholders are copied too.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && next < args.size()) {
      // The argument goes straight to the output and is not scanned again, so a file name that
      // contains "%s" cannot use up the next argument.
      out += args[next++];
      // Skips the 's'; the loop's own step has only moved past the '%'.
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// Tries the texts in a fixed order: the requested language, or Chinese if the table does not have
// that language, then English, then the key itself. A table with "a" only in English therefore
// gives the English text to a Chinese reader, and a key in neither language comes back unchanged.
// The table is a parameter, so the fallbacks can be tried with one that has gaps.
std::string TranslateWith(const Table& table, std::string_view key, std::string_view language,
                          std::span<const std::string> args) {
  // Returns an empty string both for an unknown language and for an unknown key. An entry whose
  // text is empty thus counts as missing and goes through the same fallbacks.
  auto lookup = [&](std::string_view lang) -> std::string {
    auto t = table.find(lang);
    if (t == table.end()) return {};
    auto it = t->second.find(key);
    return it == t->second.end() ? std::string() : it->second;
  };
  // An empty language, as ShellDesktop passes when it was given no language function, takes the
  // Chinese branch unless the table has an entry for it. The comparison is exact, so the caller
  // must pass the code just as the table spells it.
  std::string_view lang = table.contains(language) ? language : kChinese;
  std::string text = lookup(lang);
  // The test is on the requested language, not on the one chosen above. If English was asked for
  // and the table has it, it has already been searched; if the table lacks it, a second search
  // would find nothing.
  if (text.empty() && language != kEnglish) text = lookup(kEnglish);
  if (text.empty()) text = std::string(key);
  // Without arguments any "%s" stays in the returned text, so a caller can still fill it in later
  // with Substitute().
  if (args.empty()) return text;
  return Substitute(text, args);
}

// Chooses whose setting counts by whether an account scope is present, then maps that setting to
// one of the two languages. The scope's own text does not matter beyond being non-blank. With
// scope "team", a blank account language and English in the core, the result is Chinese: once
// there is a scope, the core's setting is not consulted, even when the account has no language.
std::string InterfaceLanguage(std::string_view accountScope, std::string_view accountLanguage,
                              std::string_view coreLanguage) {
  // A scope made only of spaces counts as absent, because it is trimmed before the test.
  std::string candidate = trimLower(accountScope).empty() ? trimLower(coreLanguage) : trimLower(accountLanguage);
  // Only an exact match after trimming and lowering gives English. A blank value, an unknown one,
  // or a longer tag that merely begins with the English code gives Chinese, so the result is
  // always one of the languages Messages() fills.
  return candidate == kEnglish ? std::string(kEnglish) : std::string(kChinese);
}

}  // namespace kyn::i18n
