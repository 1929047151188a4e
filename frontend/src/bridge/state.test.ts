import { describe, expect, it } from "vitest";
import { isFresh, normalizeBootstrap, pathKey, statusTone, type BootstrapState, type Json } from "./state";

const state = (updatedAt: string) => normalizeBootstrap({ updatedAt }, () => {})!;

describe("normalizeBootstrap", () => {
  it("gives no state for an absent input", () => {
    expect(normalizeBootstrap(undefined)).toBeNull();
    expect(normalizeBootstrap(null)).toBeNull();
  });

  it("substitutes empty values for wrong types and reports each once", () => {
    const reports: string[] = [];
    const s = normalizeBootstrap(
      {
        sessions: "nope",
        bridgeMode: 7,
        window: { width: Number.NaN, height: "tall", maximised: "yes" },
        terminal: { shell: { available: 1 } },
        diagnostics: { pendingCrashPath: "/x/last_crash.json", logTail: {} },
        extra: { kept: true },
      },
      (m) => reports.push(m),
    )!;
    expect(s.sessions).toEqual([]);
    expect(s.bridgeMode).toBe("");
    expect(s.window).toMatchObject({ width: 0, height: 0, maximised: false, visible: false });
    expect(s.terminal).toMatchObject({ sessions: [], activeSessionId: "", shell: { available: false, path: "" } });
    expect(s.diagnostics.pendingCrashPath).toBe("/x/last_crash.json");
    expect(s.diagnostics.logTail).toEqual([]);
    expect(s.clipboard).toEqual({ supported: false, text: "" });
    expect(s.memory).toEqual({ documents: [] });
    expect((s as Json).extra).toEqual({ kept: true });
    expect([...reports].sort()).toEqual([
      "[normalizeBootstrap] field sessions expected list, got string",
      "[normalizeBootstrap] field terminal.shell.available expected flag, got number",
      "[normalizeBootstrap] field diagnostics.logTail expected list, got object",
      "[normalizeBootstrap] field window.height expected number, got string",
      "[normalizeBootstrap] field window.maximised expected flag, got string",
      "[normalizeBootstrap] field bridgeMode expected text, got number",
    ].sort());
  });
  it("takes the shell label and the diagnostics summaries as text, as the back end sends them", () => {
    const reports: string[] = [];
    const s = normalizeBootstrap(
      {
        runtime: "desktop-shell",
        bridgeMode: "rust-stdio",
        diagnostics: { contextSummary: "$0.12 · 4 条上下文消息", costSummary: "$0.12" },
      },
      (m) => reports.push(m),
    )!;
    expect(s.runtime).toBe("desktop-shell");
    expect(s.diagnostics).toMatchObject({ contextSummary: "$0.12 · 4 条上下文消息", costSummary: "$0.12" });
    expect(reports).toEqual([]);
  });
});

describe("freshness rule", () => {
  const held = state("2026-12-13T09:00:01.900Z");
  it.each([
    ["no state held", null, "2026-12-13T08:00:00Z", true],
    ["400 ms older in the same second", held, "2026-12-13T09:00:01.500Z", true],
    ["a second older", held, "2026-12-13T09:00:00.900Z", false],
    ["newer", held, "2026-12-13T09:00:02Z", true],
    ["unparsable incoming", held, "yesterday", true],
    ["unparsable held", state("???"), "2026-12-13T08:00:00Z", true],
  ])("%s", (_label, h, incoming, want) => {
    expect(isFresh(h as BootstrapState | null, state(incoming))).toBe(want);
  });

  // The back end numbers its states in the order their reads began; a state read
  // before the held one is older however close their times are.
  const numbered = (at: string, revision?: number) => ({ ...state(at), revision }) as BootstrapState;
  it.each([
    ["numbered lower, same second", numbered("2026-12-13T09:00:01.900Z", 7), numbered("2026-12-13T09:00:01.500Z", 6), false],
    ["numbered lower, a later time", numbered("2026-12-13T09:00:01.900Z", 7), numbered("2026-12-13T09:00:03Z", 6), false],
    ["numbered higher, an earlier second", numbered("2026-12-13T09:00:01.900Z", 7), numbered("2026-12-13T09:00:00Z", 8), true],
    ["the same number", numbered("2026-12-13T09:00:01.900Z", 7), numbered("2026-12-13T09:00:01.900Z", 7), true],
    ["incoming unnumbered: by time", numbered("2026-12-13T09:00:01.900Z", 7), numbered("2026-12-13T09:00:00.900Z"), false],
    ["held unnumbered: by time", numbered("2026-12-13T09:00:01.900Z"), numbered("2026-12-13T09:00:01.100Z", 1), true],
  ])("%s", (_label, h, incoming, want) => {
    expect(isFresh(h, incoming)).toBe(want);
  });
});

describe("helpers", () => {
  it.each([
    ["  /Users/A//Work\\\\proj/ ", "/users/a/work/proj"],
    ["C:\\Code\\", "c:/code"],
  ])("path key of %j", (p, want) => expect(pathKey(p)).toBe(want));

  it.each([
    ["READY", "success"],
    ["streaming", "info"],
    ["Warning", "danger"],
    ["whatever", "neutral"],
  ])("tone of %s", (w, want) => expect(statusTone(w)).toBe(want));
});
