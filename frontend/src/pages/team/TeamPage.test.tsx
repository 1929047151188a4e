import { render } from "solid-js/web";
import type { Client } from "../../bridge/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TeamPage } from "./TeamPage";
import { translate } from "../../i18n/translate";
import { allowed, EVENT_TEXT, eventText, PHASE_TEXT, readTeam, readTeams, type Team } from "./team";

const tick = () => new Promise((r) => setTimeout(r, 0));
const settle = async () => {
  for (let i = 0; i < 4; i++) await tick();
};

const ID = "0b7e1a3c-4d5f-4a6b-8c9d-0e1f2a3b4c5d";
const session = (over: Record<string, unknown> = {}) => ({
  agent_id: null,
  events: [],
  id: ID,
  next: 0,
  phase: "ready",
  roles: [
    { core_role: "planner", name: "planner" },
    { core_role: "senior-dev", name: "implementer" },
  ],
  task: "写文档",
  version: 1,
  ...over,
});

const cleanups: Array<() => void> = [];
afterEach(() => cleanups.splice(0).forEach((f) => f()));

function mount(localTeamCommand: ReturnType<typeof vi.fn>) {
  const host = document.createElement("div");
  document.body.append(host);
  const dispose = render(() => <TeamPage client={{ localTeamCommand } as unknown as Client} workspace="/work/demo" />, host);
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  const action = (name: string) => host.querySelector(`[data-action="${name}"]`) as HTMLButtonElement;
  return { host, action };
}

describe("team panel", () => {
  it("lists the teams, creates one from the task and steps it", async () => {
    const calls: unknown[][] = [];
    const cmd = vi.fn(async (command: string, target: string, task: string) => {
      calls.push([command, target, task]);
      if (command === "status") return { sessions: [] };
      if (command === "init") return session({ task });
      if (command === "step")
        return session({
          next: 1,
          events: [
            { type: "output", role: "planner", agent_id: "a1", summary: "计划完成" },
            { type: "handoff", from: "planner", to: "implementer", summary: "计划完成" },
            { type: "rebased" },
          ],
        });
      throw new Error("unexpected");
    });
    const { host, action } = mount(cmd);
    await settle();
    expect(calls[0]).toEqual(["status", "", ""]);
    expect(host.textContent).toContain("暂无团队任务");

    const area = host.querySelector("textarea") as HTMLTextAreaElement;
    area.value = "写文档";
    area.dispatchEvent(new Event("input", { bubbles: true }));
    host.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    await settle();
    expect(calls[1]).toEqual(["init", "", "写文档"]);
    expect(host.querySelector(".team-detail")?.getAttribute("data-team-id")).toBe(ID);
    expect(host.textContent).toContain("下一角色：planner");
    expect(action("resume").disabled).toBe(true);

    action("step").click();
    await settle();
    expect(calls[2]).toEqual(["step", ID, ""]);
    expect(host.textContent).toContain("下一角色：implementer");
    expect(host.textContent).toContain("计划完成");
    // Kinds are named in the interface's words, newest first; a kind it has no word for is data.
    const kinds = [...host.querySelectorAll(".team-events__type")];
    expect(kinds.map((k) => k.textContent)).toEqual(["rebased", "交接", "输出"]);
    expect(kinds.map((k) => k.getAttribute("translate"))).toEqual(["no", null, null]);
    expect(host.querySelectorAll(".team-list li")).toHaveLength(1);
  });

  it("refuses an empty task without calling kyn-team and shows kyn-team's failures", async () => {
    const cmd = vi.fn(async (command: string) => {
      if (command === "status") return { sessions: [session()] };
      throw new Error("团队操作失败。请查看本地状态和内核日志，确认结果后再操作。");
    });
    const { host, action } = mount(cmd);
    await settle();
    host.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    await settle();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("请输入团队任务。");
    expect(cmd).toHaveBeenCalledTimes(1);

    action("pause").click();
    await settle();
    expect(cmd).toHaveBeenLastCalledWith("pause", ID, "");
    expect(host.querySelector('[role="alert"]')?.textContent).toContain("团队操作失败");
    // The team stays as it was.
    expect(host.querySelector(".team-detail")?.getAttribute("data-phase")).toBe("ready");
  });
});

describe("team rules", () => {
  const team = (phase: string, next = 0): Team => readTeam(session({ phase, next }))!;
  it.each([
    ["ready", 0, { step: true, pause: true, resume: false, quit: true }],
    ["ready", 2, { step: false, pause: true, resume: false, quit: true }],
    ["running", 0, { step: false, pause: false, resume: false, quit: true }],
    ["paused", 0, { step: false, pause: false, resume: true, quit: true }],
    ["completed", 2, { step: false, pause: false, resume: false, quit: false }],
    ["quit", 0, { step: false, pause: false, resume: false, quit: false }],
  ] as const)("%s at role %i", (phase, next, want) => {
    const t = team(phase, next);
    for (const [a, ok] of Object.entries(want)) expect([a, allowed(t, a as keyof typeof want)]).toEqual([a, ok]);
  });

  it("describes hand-overs by both roles and other events by what they carry", () => {
    expect(eventText({ type: "handoff", from: "planner", to: "implementer", summary: "s" })).toBe("planner → implementer · s");
    expect(eventText({ type: "bound", agentId: "a1" })).toBe("a1");
    expect(eventText({ type: "output", role: "planner", agentId: "a1", summary: "done" })).toBe("planner · a1 · done");
    expect(eventText({ type: "created" })).toBe("");
  });

  it("names every event kind and phase in English too", () => {
    for (const zh of [...Object.values(EVENT_TEXT), ...Object.values(PHASE_TEXT), "下一角色：{role}"])
      expect([zh, translate("en", zh)]).toEqual([zh, expect.not.stringMatching(/[\u4e00-\u9fff]/)]);
    expect(translate("en", "下一角色：{role}", { role: "tester" })).toBe("Next role: tester");
  });

  it("reads only well-formed teams", () => {
    expect(readTeam({ task: "no id" })).toBeNull();
    expect(readTeam([1])).toBeNull();
    expect(readTeams({ sessions: [session(), { id: "" }, null] }).map((t) => t.id)).toEqual([ID]);
    expect(readTeams(null)).toEqual([]);
  });
});
