// How the team panel reads kyn-team's answers: a team as kyn-team describes it,
// and which actions its phase allows.

export interface TeamRole {
  name: string;
  coreRole: string;
}

export interface TeamEvent {
  type: string;
  role?: string;
  agentId?: string;
  summary?: string;
  from?: string;
  to?: string;
}

export interface Team {
  id: string;
  task: string;
  phase: string;
  next: number;
  roles: TeamRole[];
  events: TeamEvent[];
}

export type TeamAction = "step" | "pause" | "resume" | "quit";

export const PHASE_TEXT: Record<string, string> = {
  ready: "就绪",
  running: "运行中",
  paused: "已暂停",
  completed: "已完成",
  quit: "已结束",
};

// The kinds of event kyn-team records, as the interface names them.
export const EVENT_TEXT: Record<string, string> = {
  created: "已创建",
  started: "已开始",
  bound: "已绑定智能体",
  output: "输出",
  handoff: "交接",
  paused: "已暂停",
  resumed: "已恢复",
  failed: "失败",
  quit: "已结束",
};

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function readTeam(value: unknown): Team | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== "string" || !v.id) return null;
  const roles = Array.isArray(v.roles) ? v.roles : [];
  const events = Array.isArray(v.events) ? v.events : [];
  return {
    id: v.id,
    task: text(v.task),
    phase: text(v.phase),
    next: typeof v.next === "number" ? v.next : 0,
    roles: roles
      .filter((r): r is Record<string, unknown> => !!r && typeof r === "object")
      .map((r) => ({ name: text(r.name), coreRole: text(r.core_role) })),
    events: events
      .filter((e): e is Record<string, unknown> => !!e && typeof e === "object")
      .map((e) => ({
        type: text(e.type),
        role: text(e.role),
        agentId: text(e.agent_id),
        summary: text(e.summary),
        from: text(e.from),
        to: text(e.to),
      })),
  };
}

// The list answer of a status without a target.
export function readTeams(value: unknown): Team[] {
  const sessions = value && typeof value === "object" ? (value as Record<string, unknown>).sessions : null;
  if (!Array.isArray(sessions)) return [];
  return sessions.map(readTeam).filter((t): t is Team => t !== null);
}

// The role a step would run next; none once every role has had its turn.
export const nextRole = (t: Team) => t.roles[t.next]?.name ?? "";

export function allowed(t: Team, action: TeamAction): boolean {
  switch (action) {
    case "step":
      return t.phase === "ready" && t.next < t.roles.length;
    case "pause":
      return t.phase === "ready";
    case "resume":
      return t.phase === "paused";
    case "quit":
      return t.phase !== "completed" && t.phase !== "quit";
  }
}

// One line for an event: a hand-over names both roles, the rest what they carry.
export function eventText(e: TeamEvent): string {
  if (e.from || e.to) return [`${e.from} → ${e.to}`, e.summary].filter(Boolean).join(" · ");
  return [e.role, e.agentId, e.summary].filter(Boolean).join(" · ");
}

// Puts a changed team in place of its older copy, newest first otherwise.
export function mergeTeam(list: Team[], t: Team): Team[] {
  const at = list.findIndex((x) => x.id === t.id);
  if (at < 0) return [t, ...list];
  const copy = list.slice();
  copy[at] = t;
  return copy;
}
