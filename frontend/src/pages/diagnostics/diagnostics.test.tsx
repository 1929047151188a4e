import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TrafficPanel, ResourcePanel, SAMPLE_INTERVAL_MS } from "./DiagnosticsWindow";
import { bodySize, cpuPercent, durationText, formatBytes, isFailed, meterTone, statusText } from "./format";

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

const cleanups: Array<() => void> = [];
afterEach(() => {
  cleanups.splice(0).forEach((f) => f());
  vi.useRealTimers();
});

function mount(view: () => any) {
  const host = document.createElement("div");
  document.body.append(host);
  const dispose = render(view, host);
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  return host;
}

describe("diagnostics figures", () => {
  it("writes sizes in steps of 1024", () => {
    expect([0, 1023, 1536, 5 * 1024 * 1024 + 1, 3 * 1024 ** 3].map(formatBytes)).toEqual([
      "0 B",
      "1023 B",
      "1.5 KB",
      "5.0 MB",
      "3.00 GB",
    ]);
  });
  it("computes the processor share from two samples and never goes below zero", () => {
    expect(cpuPercent(null, { cpuCumMs: 10, at: 0 })).toBeNull();
    expect(cpuPercent({ cpuCumMs: 100, at: 0 }, { cpuCumMs: 600, at: 2000 })).toBe(25);
    expect(cpuPercent({ cpuCumMs: 600, at: 0 }, { cpuCumMs: 100, at: 2000 })).toBe(0);
    expect([95, 90, 75, 10].map(meterTone)).toEqual(["hot", "hot", "warm", "normal"]);
  });
  it("marks a record failed by its status even without an error", () => {
    const rows = [
      { status: 404 },
      { error: "reset" },
      { status: 200 },
      {},
      { status: 502, error: "bad gateway" },
    ];
    expect(rows.map(statusText)).toEqual(["404", "失败", "200", "进行中", "502"]);
    expect(rows.map(isFailed)).toEqual([true, true, false, false, true]);
  });
  it("writes durations and body sizes", () => {
    expect([12.4, 1500, 75_000].map(durationText)).toEqual(["12 ms", "1.50 s", "1m 15s"]);
    expect(bodySize({ response_body: "é", request_body: "abcd" })).toBe(2);
    expect(bodySize({ request_body: "abcd" })).toBe(4);
  });
});

describe("resource panel", () => {
  it("samples at once and every two seconds, and keeps figures after a failed sample", async () => {
    vi.useFakeTimers();
    let cpu = 0;
    const appResourceMetrics = vi.fn(async () => {
      if (cpu === 2000) throw new Error("gone");
      cpu += 1000;
      return { cpuCumMs: cpu, rssBytes: 50 * 1024 * 1024, rssIsPeak: true, diskBytes: 0, diskParts: [], threads: 9 };
    });
    const host = mount(() => <ResourcePanel client={{ appResourceMetrics } as any} />);
    await flush();
    expect(host.querySelector('[data-value="cpu"]')!.textContent).toBe("采样中…");
    expect(host.querySelector('[data-value="rss"]')!.textContent).toBe("50.0 MB");
    expect(host.textContent).toContain("峰值 RSS");
    await vi.advanceTimersByTimeAsync(SAMPLE_INTERVAL_MS);
    expect(host.querySelector('[data-value="cpu"]')!.textContent).toBe("50.0%");
    await vi.advanceTimersByTimeAsync(SAMPLE_INTERVAL_MS);
    expect(appResourceMetrics).toHaveBeenCalledTimes(3);
    expect(host.textContent).toContain("加载失败：gone");
    expect(host.querySelector('[data-value="cpu"]')!.textContent).toBe("50.0%");
  });
});

describe("traffic panel", () => {
  it("shows the notice, not a table, while recording is off", async () => {
    const networkInspect = vi.fn(async () => ({ enabled: false, records: [] }));
    const host = mount(() => <TrafficPanel client={{ networkInspect } as any} />);
    await flush();
    expect(networkInspect).toHaveBeenCalledWith(0);
    expect(host.querySelector('[data-notice="disabled"]')!.textContent).toContain("KYN_NETWORK_INSPECT=1");
    expect(host.querySelector("table")).toBeNull();
  });

  it("lists records, expands one, and clears then refreshes", async () => {
    let records: any[] = [
      { id: 1, method: "POST", url: "https://api.example/v1/chat?x=1", status: 404, started_at: "2026-01-01T10:00:00Z", duration_ms: 20, response_body: "nope", request_headers: [{ name: "Authorization", value: "[redacted]" }] },
      { id: 2, method: "POST", url: "https://api.example/v1/chat", streaming: true, stream_blocks: 3, duration_ms: 1500 },
    ];
    const client = {
      networkInspect: vi.fn(async () => ({ enabled: true, records })),
      networkClear: vi.fn(async () => {
        records = [];
        return 2;
      }),
      writeClipboardText: vi.fn(async () => ({})),
    };
    const host = mount(() => <TrafficPanel client={client as any} />);
    await flush();
    const rows = host.querySelectorAll(".diag-row");
    expect(rows).toHaveLength(2);
    expect(rows[0].classList.contains("diag-row--failed")).toBe(true);
    expect(rows[0].textContent).toContain("api.example/v1/chat");
    expect(rows[1].textContent).toContain("SSE");
    expect(rows[1].textContent).toContain("进行中");

    (rows[0] as HTMLElement).click();
    expect(host.querySelector('[data-detail-id="1"]')!.textContent).toContain("Authorization: [redacted]");
    (host.querySelector('[data-detail-id="1"] .diag-copy') as HTMLButtonElement).click();
    await flush();
    expect(client.writeClipboardText).toHaveBeenCalledWith("Authorization: [redacted]");
    expect(host.querySelector('[data-detail-id="1"] .diag-copy')!.textContent).toBe("已复制");
    (rows[0] as HTMLElement).click();
    expect(host.querySelector('[data-detail-id="1"]')).toBeNull();

    (host.querySelector('[data-action="clear"]') as HTMLButtonElement).click();
    await flush();
    expect(client.networkClear).toHaveBeenCalledTimes(1);
    expect(client.networkInspect).toHaveBeenCalledTimes(2);
    expect(host.querySelector('[data-notice="empty"]')).not.toBeNull();
    expect((host.querySelector('[data-action="clear"]') as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows the load error first", async () => {
    const host = mount(() => <TrafficPanel client={{ networkInspect: async () => Promise.reject(new Error("runtime core unavailable")) } as any} />);
    await flush();
    expect(host.querySelector('[role="alert"]')!.textContent).toBe("加载失败：runtime core unavailable");
  });

  it("says the runtime keeps no records when it does not offer them, without a failure", async () => {
    const missing = new Error("当前内核不支持此操作", { cause: { ErrorCategory: "unsupported", Reason: "" } });
    const host = mount(() => <TrafficPanel client={{ networkInspect: async () => Promise.reject(missing) } as any} />);
    await flush();
    expect(host.querySelector('[role="alert"]')).toBeNull();
    expect(host.querySelector('[data-notice="unsupported"]')!.textContent).toBe("当前内核不提供模型 API 流量记录。");
  });
});
