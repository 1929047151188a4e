import { render } from "solid-js/web";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HistoryEntry } from "./model";
import { RecordingsSection, RELOAD_MS } from "./RecordingsSection";

const entry = (id: string, extra: Partial<HistoryEntry> = {}) =>
  ({
    id,
    phase: "completed",
    target: "Display 1",
    path: `/v/KYN-20260101-100000-${id}.mp4`,
    duration: 3,
    size: 2048,
    created_at: "2026-01-01T10:00:00Z",
    available: true,
    countdown_until: "",
    config: {},
    ...extra,
  }) as HistoryEntry;

let cleanup = () => {};
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function mount(client: Record<string, ReturnType<typeof vi.fn>>) {
  const host = document.createElement("div");
  document.body.append(host);
  const dispose = render(() => <RecordingsSection client={client as never} language="zh" />, host);
  cleanup = () => {
    dispose();
    host.remove();
  };
  const q = <T extends Element>(sel: string) => host.querySelector(sel) as T;
  const click = (el: Element | null) => (el as HTMLElement).click();
  const byText = (text: string) => [...host.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) ?? null;
  return { host, q, click, byText };
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
};

describe("recordings list", () => {
  it("does not reload while the rename dialog is open, and renames through it", async () => {
    const client = {
      recordingHistory: vi.fn(async () => [entry("a")]),
      recordingRename: vi.fn(async () => null),
    };
    const { q, click, byText, host } = mount(client);
    await settle();
    expect(host.querySelectorAll(".rec-entry")).toHaveLength(1);
    click(q('[aria-label="更多"]'));
    click(byText("重命名"));
    const input = q<HTMLInputElement>(".rec-dialog input");
    expect(input.value).toBe("KYN-20260101-100000-a");
    const loads = client.recordingHistory.mock.calls.length;
    await vi.advanceTimersByTimeAsync(RELOAD_MS * 3);
    expect(client.recordingHistory.mock.calls.length).toBe(loads);

    input.value = "demo";
    input.dispatchEvent(new Event("input", { bubbles: true }));
    click(byText("保存"));
    await settle();
    expect(client.recordingRename).toHaveBeenCalledWith("a", "demo");
    expect(q(".rec-dialog")).toBeNull();
    expect(host.textContent).toContain("已重命名");
  });

  it("shows the dialog's error by its content and keeps the dialog open", async () => {
    const client = {
      recordingHistory: vi.fn(async () => [entry("a")]),
      recordingRename: vi.fn(async () => {
        throw new Error("recording.name_exists");
      }),
    };
    const { q, click, byText } = mount(client);
    await settle();
    click(q('[aria-label="更多"]'));
    click(byText("重命名"));
    click(byText("保存"));
    await settle();
    expect(q(".rec-dialog .error-text").textContent).toBe("已有同名文件，请换一个名称。");
  });

  it("keeps the ids a batch could not delete selected and marked", async () => {
    const client = {
      recordingHistory: vi.fn(async () => [entry("a"), entry("b")]),
      recordingDeleteBatch: vi.fn(async () => ({ deleted_ids: ["a"], failures: [{ id: "b", reason: "boom" }] })),
    };
    const { host, click, byText } = mount(client);
    await settle();
    click(byText("批量选择"));
    click(byText("全选"));
    click(byText("删除所选"));
    await settle();
    expect(client.recordingDeleteBatch).toHaveBeenCalledWith(["a", "b"]);
    const b = host.querySelector('[data-recording-id="b"]')!;
    expect(b.textContent).toContain("未删除，请重试");
    expect((b.querySelector("input[type=checkbox]") as HTMLInputElement).checked).toBe(true);
    expect(host.querySelector("[data-result]")!.textContent).toContain("未能删除：1");
  });

  it("disables play and rename for a missing file", async () => {
    const client = { recordingHistory: vi.fn(async () => [entry("a", { available: false })]) };
    const { q, click, byText, host } = mount(client);
    await settle();
    expect(q<HTMLButtonElement>('[aria-label="预览"]').disabled).toBe(true);
    expect(host.textContent).toContain("文件已移动或删除");
    click(q('[aria-label="更多"]'));
    expect((byText("重命名") as HTMLButtonElement).disabled).toBe(true);
  });
});
