import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install } from "../../i18n/translate";
import { createSearchController, localHits, type PaletteHit } from "./search";

function harness(search: (q: string) => Promise<any>, captures: any[] = [], commands: any[] = []) {
  const seen = { hits: [] as PaletteHit[], loading: false, truncated: false, error: "" };
  const c = createSearchController(
    { search, captures: () => captures, commands: () => commands },
    {
      setHits: (h) => (seen.hits = h),
      setLoading: (on) => (seen.loading = on),
      setTruncated: (on) => (seen.truncated = on),
      setError: (t) => (seen.error = t),
    },
  );
  return { c, seen };
}

describe("search palette controller", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("searches once, 180 ms after the last keystroke", async () => {
    const search = vi.fn(async () => ({ hits: [], truncated: false }));
    const { c } = harness(search);
    c.schedule("a");
    await vi.advanceTimersByTimeAsync(50);
    c.schedule("ab");
    await vi.advanceTimersByTimeAsync(50);
    c.schedule("abc");
    await vi.advanceTimersByTimeAsync(179);
    expect(search).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(search).toHaveBeenCalledTimes(1);
    expect(search).toHaveBeenCalledWith("abc");
  });

  it("a blank query shows nothing and makes no call", async () => {
    const search = vi.fn();
    const { c, seen } = harness(search);
    await c.run("   ");
    expect(search).not.toHaveBeenCalled();
    expect(seen).toMatchObject({ hits: [], loading: false, truncated: false });
  });

  it("lists remote hits first, then captures matched by content", async () => {
    const remote = { kind: "session", id: "session:s1", title: "S" };
    const { c, seen } = harness(async () => ({ hits: [remote], truncated: true }), [
      { id: "c1", title: "other", content: "x".repeat(10) + "Needle" + "y".repeat(200), sourceSessionTitle: "", workspacePath: "/w" },
    ]);
    await c.run("needle");
    expect(seen.hits.map((h) => h.id)).toEqual(["session:s1", "capture:c1"]);
    expect(Array.from(seen.hits[1].snippet ?? "")).toHaveLength(160);
    expect(seen.hits[1].detail).toBe("/w");
    expect(seen.truncated).toBe(true);
  });

  it("puts a page named by the query before the chats and messages that merely contain it", async () => {
    const chats = [1, 2, 3].map((n) => ({ kind: "session", id: `session:s${n}`, title: `automation notes ${n}` }));
    const { c, seen } = harness(
      async () => ({ hits: chats }),
      [{ id: "c1", title: "automation capture", content: "" }],
      [
        { id: "page-automations", label: "自动化", command: "page.open.automations", description: "打开自动化", target: "automations" },
        { id: "run", label: "运行", command: "automation.run", description: "", target: "" },
      ],
    );
    await c.run("自动");
    expect(seen.hits.map((h) => h.id)).toEqual(["command:page-automations", "session:s1", "session:s2", "session:s3"]);
    // In English the page is named by its English name; a command holding the word only in its
    // command line stays behind the chats.
    const english = install(document.createElement("div"), "en");
    try {
      await c.run("Automation");
      expect(seen.hits.map((h) => h.id)).toEqual(["command:page-automations", "session:s1", "session:s2", "session:s3", "capture:c1", "command:run"]);
    } finally {
      english.setLanguage("zh");
      english.stop();
    }
  });

  it("keeps local hits and clears truncation when the search fails", async () => {
    const { c, seen } = harness(async () => Promise.reject({}), [], [{ id: "x", label: "Open Needle", command: "n", description: "" }]);
    seen.truncated = true;
    await c.run("needle");
    expect(seen.hits.map((h) => h.kind)).toEqual(["command"]);
    expect(seen.truncated).toBe(false);
    expect(seen.error).toBe("全局搜索失败");
  });

  it("drops a slow answer to an earlier query", async () => {
    let slow: (v: any) => void = () => {};
    const search = vi.fn((q: string) =>
      q === "first" ? new Promise((r) => (slow = r)) : Promise.resolve({ hits: [{ kind: "file", id: "file:new", title: "new" }] }),
    );
    const { c, seen } = harness(search);
    const first = c.run("first");
    await c.run("second");
    slow({ hits: [{ kind: "file", id: "file:old", title: "old" }] });
    await first;
    expect(seen.hits.map((h) => h.id)).toEqual(["file:new"]);
    expect(seen.loading).toBe(false);
  });

  it("matches commands by label, description or command", () => {
    const cmds = [
      { id: "1", label: "Alpha", command: "x", description: "" },
      { id: "2", label: "b", command: "alpha.run", description: "" },
      { id: "3", label: "c", command: "y", description: "does nothing" },
    ];
    expect(localHits("alpha", [], cmds).map((h) => h.id)).toEqual(["command:1", "command:2"]);
  });
});

