// The screen that replaces the page when start-up fails.

export const BOOT_FAILURE_TITLE = "KYN 启动失败";

export function describeFailure(value: unknown): string {
  if (value instanceof Error) return value.stack || value.message || "";
  if (typeof value === "string") return value;
  if (value === undefined || value === null) return "";
  try {
    return JSON.stringify(value, null, 2) ?? "";
  } catch {
    return String(value);
  }
}

export function showBootFailure(root: HTMLElement, title: string, value: unknown): void {
  const card = document.createElement("div");
  card.className = "boot-failure";
  card.setAttribute("role", "alert");
  const h = document.createElement("h1");
  h.textContent = title;
  const line = document.createElement("p");
  line.textContent = "前端启动时捕获到了异常，具体信息如下。";
  const pre = document.createElement("pre");
  pre.textContent = describeFailure(value) || "没有可用的错误详情。";
  card.append(h, line, pre);
  root.replaceChildren(card);
}
