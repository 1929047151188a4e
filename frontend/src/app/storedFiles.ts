// The notice of a stored file the app could not read (its settings, the automation
// store, a rules document), or of its data folder that takes no write: which file, why,
// and what the app did about it, in the page's language. The back end sends the facts; the words are the page's.

import { type Language, translate } from "../i18n/translate";
import type { StoredFileNotice } from "../bridge/bound";
import type { Json } from "../bridge/state";

// The back end sends codes and numbers, never its own words; each is worded here.
const KINDS: Record<string, string> = {
  fifo: "命名管道",
  socket: "套接字",
  folder: "文件夹",
  device: "设备文件",
};

// Why the data folder takes no write.
const WRITE_REASONS: Record<string, string> = {
  no_space: "磁盘空间已满",
  read_only: "所在的磁盘或文件夹是只读的",
  permission: "没有写入它的权限",
};

function reasonText(n: StoredFileNotice, language: Language): string {
  const t = (text: string, args?: Record<string, unknown>) => translate(language, text, args);
  switch (n.reason) {
    case "unwritable":
      return t(WRITE_REASONS[n.detail] ?? "写入时出错");
    case "not_regular":
      return KINDS[n.detail] ? t("它不是普通文件，而是{kind}", { kind: t(KINDS[n.detail]) }) : t("它不是普通文件");
    case "too_large":
      return t("它超过了 {limit} 的大小上限", { limit: n.detail });
    case "invalid_json": {
      const [line, column] = n.detail.split(":");
      return line && column ? t("它不是有效的 JSON（第 {line} 行第 {column} 列）", { line, column }) : t("它不是有效的 JSON");
    }
    case "not_object":
      return t("它的内容不是 JSON 对象");
    case "invalid_value":
      return n.detail ? t("其中 {member} 的值无法使用", { member: n.detail }) : t("其中有无法使用的值");
    default:
      return n.detail === "permission" ? t("没有读取它的权限") : t("读取时出错");
  }
}

const OUTCOMES: Record<string, string> = {
  settings: "设置已按默认值打开；修复或移走该文件之前，保存设置会被拒绝。",
  workspace_settings: "设置已按默认值打开；修复或移走该文件之前，保存设置会被拒绝。",
  automation: "其中的自动化暂不显示；修复或移走该文件之前，不会写入它。",
  rules: "规则以模板显示；修复或移走该文件之前，不会写入它。",
  data_folder: "在解决之前，保存设置和自动化会失败并说明原因；已保存的内容不受影响。",
};

export function storedFileNotices(state: Json | null | undefined): StoredFileNotice[] {
  const list = Array.isArray(state?.storedFileNotices) ? state.storedFileNotices : [];
  return list
    .filter((n: unknown): n is Json => typeof n === "object" && n !== null)
    .map((n: Json) => ({
      id: String(n.id ?? ""),
      kind: String(n.kind ?? ""),
      path: String(n.path ?? ""),
      reason: String(n.reason ?? ""),
      detail: String(n.detail ?? ""),
      copyPath: String(n.copyPath ?? ""),
    }))
    .filter((n: StoredFileNotice) => n.id && n.path);
}

export function storedFileNoticeText(n: StoredFileNotice, language: Language): string {
  const reason = reasonText(n, language);
  const parts = [
    translate(language, n.reason === "unwritable" ? "无法写入 {path}：{reason}。" : "无法读取 {path}：{reason}。", { path: n.path, reason }),
    translate(language, OUTCOMES[n.kind] ?? OUTCOMES.settings),
  ];
  if (n.copyPath) parts.push(translate(language, "已在 {copy} 保留一份副本。", { copy: n.copyPath }));
  return parts.join(language === "en" ? " " : "");
}
