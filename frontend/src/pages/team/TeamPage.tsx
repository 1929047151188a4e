import { createSignal, For, onMount, Show } from "solid-js";
import { Pause, Play, Plus, RefreshCw, Square, StepForward, Users } from "lucide-solid";
import type { Client } from "../../bridge/client";
import { errorText, isCancelled } from "../../bridge/errors";
import { t as tr } from "../../i18n/translate";
import { Value } from "../../i18n/values";
import { allowed, EVENT_TEXT, eventText, mergeTeam, nextRole, PHASE_TEXT, readTeam, readTeams, type Team, type TeamAction } from "./team";
import "./team.css";

export interface TeamPageProps {
  client: Client;
  // The folder shown as the team's workspace.
  workspace: string;
}

const ACTIONS: { action: TeamAction; label: string; icon: typeof Play }[] = [
  { action: "step", label: "执行一步", icon: StepForward },
  { action: "pause", label: "暂停", icon: Pause },
  { action: "resume", label: "继续", icon: Play },
  { action: "quit", label: "结束", icon: Square },
];

const folderName = (path: string) => path.replace(/\/+$/, "").split("/").pop() || path;

export function TeamPage(props: TeamPageProps) {
  const [teams, setTeams] = createSignal<Team[]>([]);
  const [selected, setSelected] = createSignal("");
  const [task, setTask] = createSignal("");
  const [busy, setBusy] = createSignal("");
  const [error, setError] = createSignal("");

  const current = () => teams().find((t) => t.id === selected()) ?? null;

  // Team commands run one at a time: kyn-team holds its store for each.
  const run = async (key: string, command: string, target = "", text = "") => {
    if (busy()) return undefined;
    setBusy(key);
    setError("");
    try {
      return await props.client.localTeamCommand(command, target, text);
    } catch (err) {
      if (!isCancelled(err)) setError(errorText(err) || "团队操作失败");
      return undefined;
    } finally {
      setBusy("");
    }
  };

  const refresh = async () => {
    const reply = await run("list", "status");
    if (reply === undefined) return;
    const list = readTeams(reply);
    setTeams(list);
    if (!list.some((t) => t.id === selected())) setSelected(list[0]?.id ?? "");
  };

  const apply = (reply: unknown) => {
    const t = readTeam(reply);
    if (!t) return;
    setTeams(mergeTeam(teams(), t));
    setSelected(t.id);
  };

  const create = async (e: Event) => {
    e.preventDefault();
    if (!task().trim()) return setError("请输入团队任务。");
    const reply = await run("init", "init", "", task());
    if (reply === undefined) return;
    setTask("");
    apply(reply);
  };

  const act = async (t: Team, action: TeamAction) => apply(await run(action, action, t.id));
  const reload = async (t: Team) => apply(await run("status-one", "status", t.id));

  onMount(() => void refresh());

  return (
    <section class="chat-canvas team-page" data-page="team">
      <div class="team-head">
        <Users size={16} />
        <span class="team-head__title">团队任务</span>
        <span class="team-head__workspace" title={props.workspace} translate={props.workspace ? "no" : undefined}>
          {props.workspace ? folderName(props.workspace) : "未选择工作区"}
        </span>
        <button type="button" class="team-icon" aria-label="刷新团队列表" data-tip="刷新团队列表" disabled={!!busy()} onClick={() => void refresh()}>
          <RefreshCw size={14} />
        </button>
      </div>
      <form class="team-new" onSubmit={create}>
        <textarea
          rows={2}
          placeholder="描述要交给团队的任务"
          aria-label="团队任务"
          value={task()}
          onInput={(e) => setTask(e.currentTarget.value)}
        />
        <button type="submit" class="team-primary" disabled={!!busy()}>
          <Plus size={14} />
          创建团队任务
        </button>
      </form>
      <Show when={error()}>
        <p class="team-error" role="alert">
          {error()}
        </p>
      </Show>
      <div class="team-body">
        <ul class="team-list" aria-label="团队列表">
          <For each={teams()} fallback={<li class="team-empty">暂无团队任务</li>}>
            {(t) => (
              <li>
                <button type="button" classList={{ active: t.id === selected() }} onClick={() => setSelected(t.id)}>
                  <span class="team-list__task" translate="no">
                    {t.task}
                  </span>
                  <Value class={`team-phase team-phase--${t.phase}`} of={t.phase} names={PHASE_TEXT} />
                </button>
              </li>
            )}
          </For>
        </ul>
        <Show when={current()} fallback={<div class="team-detail team-empty">选择或创建一个团队任务</div>}>
          {(t) => (
            <div class="team-detail" data-team-id={t().id} data-phase={t().phase}>
              <div class="team-detail__row">
                <span class="team-detail__task" translate="no">
                  {t().task}
                </span>
                <Value class={`team-phase team-phase--${t().phase}`} of={t().phase} names={PHASE_TEXT} />
              </div>
              <code class="team-detail__id" translate="no">
                {t().id}
              </code>
              {/* Roles are named on kyn-team's command line: their names are data. */}
              <ol class="team-roles" aria-label="角色">
                <For each={t().roles}>
                  {(r, i) => (
                    <li classList={{ done: i() < t().next, next: i() === t().next }} translate="no">
                      <span class="team-roles__name">{r.name}</span>
                      <span class="team-roles__core">{r.coreRole}</span>
                    </li>
                  )}
                </For>
              </ol>
              <p class="team-next">{nextRole(t()) ? tr("下一角色：{role}", { role: nextRole(t()) }) : "所有角色均已完成"}</p>
              <div class="team-actions">
                <For each={ACTIONS}>
                  {(a) => (
                    <button
                      type="button"
                      data-action={a.action}
                      disabled={!!busy() || !allowed(t(), a.action)}
                      onClick={() => void act(t(), a.action)}
                    >
                      <a.icon size={13} />
                      {busy() === a.action ? "处理中…" : a.label}
                    </button>
                  )}
                </For>
                <button type="button" data-action="status" disabled={!!busy()} onClick={() => void reload(t())}>
                  <RefreshCw size={13} />
                  刷新状态
                </button>
              </div>
              <h3>事件</h3>
              <ol class="team-events">
                <For each={t().events.slice().reverse()} fallback={<li class="team-empty">暂无事件</li>}>
                  {(e) => (
                    <li>
                      <Value class="team-events__type" of={e.type} names={EVENT_TEXT} />
                      <span class="team-events__text" translate="no">
                        {eventText(e)}
                      </span>
                    </li>
                  )}
                </For>
              </ol>
            </div>
          )}
        </Show>
      </div>
    </section>
  );
}
