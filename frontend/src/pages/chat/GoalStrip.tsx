// The goal strip above the composer: the current session's goal in kyn-core, with
// set, pause, resume and clear. The goal calls answer with the new state.
import { createSignal, Show } from "solid-js";
import { Pause, Play, Target, X } from "lucide-solid";
import type { Json } from "../../bridge/state";
import "./goal-strip.css";

export interface GoalStripProps {
  goal: Json | null | undefined;
  call: (method: string, ...args: unknown[]) => Promise<unknown>;
  errorText: (err: unknown) => string;
}

const STATUS_LABELS: Record<string, string> = {
  active: "进行中",
  paused: "已暂停",
  complete: "已完成",
  completed: "已完成",
  budget_limited: "预算已用尽",
};

export const goalStatusLabel = (status: string) => STATUS_LABELS[status] ?? status;

export function formatGoalTime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m ${s % 60}s`;
  return `${s}s`;
}

// A blank budget is none; anything else must be a whole number of tokens.
export function parseGoalBudget(text: string): { ok: true; value: number | null } | { ok: false } {
  const t = text.trim();
  if (t === "") return { ok: true, value: null };
  if (!/^\d+$/.test(t)) return { ok: false };
  return { ok: true, value: Number(t) };
}

export function GoalStrip(props: GoalStripProps) {
  const [editing, setEditing] = createSignal(false);
  const [objective, setObjective] = createSignal("");
  const [budget, setBudget] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal("");

  const goal = () => props.goal ?? {};
  const hasGoal = () => String(goal().objective ?? "").trim() !== "";
  const status = () => String(goal().status ?? "");

  const act = async (method: string, ...args: unknown[]) => {
    setBusy(true);
    setError("");
    try {
      await props.call(method, ...args);
      return true;
    } catch (err) {
      setError(props.errorText(err));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const submit = async (e: Event) => {
    e.preventDefault();
    const text = objective().trim();
    if (!text) {
      setError("请填写目标");
      return;
    }
    const parsed = parseGoalBudget(budget());
    if (!parsed.ok) {
      setError("令牌预算须为整数");
      return;
    }
    if (await act("setGoal", text, parsed.value)) {
      setEditing(false);
      setObjective("");
      setBudget("");
    }
  };

  const usage = () => {
    const used = Number(goal().tokensUsed ?? 0);
    const limit = goal().tokenBudget;
    const tokens = typeof limit === "number" ? `${used} / ${limit}` : `${used}`;
    return `${tokens} tokens · ${formatGoalTime(Number(goal().timeUsedSeconds ?? 0))}`;
  };

  return (
    <div class="goal-strip" data-goal-status={hasGoal() ? status() : "none"}>
      <Show
        when={hasGoal()}
        fallback={
          <Show
            when={editing()}
            fallback={
              <button type="button" class="goal-strip__add" data-action="goal-add" onClick={() => setEditing(true)}>
                <Target size={14} />
                <span>设定目标</span>
              </button>
            }
          >
            <form class="goal-strip__form" onSubmit={submit}>
              <Target size={14} class="goal-strip__icon" />
              <input
                class="goal-strip__objective"
                name="objective"
                placeholder="目标：代理跨多轮朝它推进"
                value={objective()}
                onInput={(e) => setObjective(e.currentTarget.value)}
                disabled={busy()}
                autofocus
              />
              <input
                class="goal-strip__budget"
                name="budget"
                inputmode="numeric"
                placeholder="令牌预算（可选）"
                value={budget()}
                onInput={(e) => setBudget(e.currentTarget.value)}
                disabled={busy()}
              />
              <button type="submit" class="primary" data-action="goal-save" disabled={busy()}>
                设定
              </button>
              <button type="button" data-action="goal-cancel" disabled={busy()} onClick={() => setEditing(false)}>
                取消
              </button>
            </form>
          </Show>
        }
      >
        <Target size={14} class="goal-strip__icon" />
        <span class="goal-strip__label">目标</span>
        <span class="goal-strip__objective-text" title={String(goal().objective)}>
          {String(goal().objective)}
        </span>
        <span class="badge goal-strip__status" data-status={status()}>
          {goalStatusLabel(status())}
        </span>
        <span class="goal-strip__usage">{usage()}</span>
        <Show when={status() === "active"}>
          <button type="button" class="icon-button" data-action="goal-pause" title="暂停目标" aria-label="暂停目标" disabled={busy()} onClick={() => act("pauseGoal")}>
            <Pause size={14} />
          </button>
        </Show>
        <Show when={status() === "paused"}>
          <button type="button" class="icon-button" data-action="goal-resume" title="继续目标" aria-label="继续目标" disabled={busy()} onClick={() => act("resumeGoal")}>
            <Play size={14} />
          </button>
        </Show>
        <button type="button" class="icon-button" data-action="goal-clear" title="清除目标" aria-label="清除目标" disabled={busy()} onClick={() => act("clearGoal")}>
          <X size={14} />
        </button>
      </Show>
      <Show when={error()}>
        <span class="goal-strip__error error-text" role="alert">
          {error()}
        </span>
      </Show>
    </div>
  );
}
