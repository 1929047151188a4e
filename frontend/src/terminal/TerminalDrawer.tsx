// The terminal drawer at the bottom of the stage: one tab per terminal session, each
// with its own emulator, fed by the "kyn:bridge:terminal-output" events.
import { createEffect, createSignal, For, on, onCleanup, onMount, Show } from "solid-js";
import type { Client } from "../bridge/client";
import { errorText } from "../bridge/errors";
import { subscribe } from "../bridge/runtime";
import type { Json } from "../bridge/state";
import type { EmulatorFactory } from "./emulator";
import { acknowledger, OutputRouter } from "./output";
import { observeStageSizing } from "./stageSizing";
import "./terminal.css";
import { clockText } from "../app/state";
import { pageLanguage } from "../i18n/translate";
import { Value } from "../i18n/values";

export const MIN_DRAWER_HEIGHT = 220;
export const MAX_DRAWER_HEIGHT = 560;
export const clampDrawerHeight = (h: number) => Math.min(MAX_DRAWER_HEIGHT, Math.max(MIN_DRAWER_HEIGHT, Math.round(h)));

export interface TerminalStateView {
  sessions: Json[];
  activeSessionId: string;
  shell: Json;
}

export interface TerminalDrawerProps {
  terminal: TerminalStateView | undefined;
  client: Client;
  open: boolean;
  height: number;
  previewMaximized: boolean;
  // The folder a new terminal opens in.
  folder: () => string;
  setOpen: (open: boolean) => void;
  setHeight: (height: number) => void;
  // Takes a terminal state a call answered with into the held snapshot.
  setTerminal: (terminal: TerminalStateView) => void;
  createEmulator?: EmulatorFactory;
}

const message = (err: unknown, fixed: string) => errorText(err) || fixed;

function timeLabel(text: string): string {
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? text : clockText(d, pageLanguage());
}

export function TerminalDrawer(props: TerminalDrawerProps) {
  const router = new OutputRouter();
  const [active, setActive] = createSignal("");
  const [error, setError] = createSignal("");
  const [creating, setCreating] = createSignal(false);
  const [install, setInstall] = createSignal<Json | null>(null);
  const sessions = () => props.terminal?.sessions ?? [];
  const installing = () => !!props.terminal?.shell?.installing;
  const shown = () => props.open || sessions().length > 0 || installing();
  let drawerEl!: HTMLElement;

  // The emulator's code is loaded with the first session; output waits in the router meanwhile.
  const [factory, setFactory] = createSignal<EmulatorFactory | null>(props.createEmulator ?? null);
  createEffect(() => {
    if (factory() || sessions().length === 0) return;
    import("./emulator")
      .then((m) => setFactory(() => m.createXterm))
      .catch((err: unknown) => setError(message(err, "启动 Bash 终端失败")));
  });

  // The tab shown: the one chosen here while it exists, else the snapshot's active one, else the last.
  createEffect(() => {
    const list = sessions();
    if (list.some((s) => s.id === active())) return;
    const preferred = props.terminal?.activeSessionId;
    setActive(list.some((s) => s.id === preferred) ? preferred! : (list.at(-1)?.id ?? ""));
  });

  const take = (state: TerminalStateView | null | undefined) => {
    if (!state || typeof state !== "object") return;
    const next = { sessions: Array.isArray(state.sessions) ? state.sessions : [], activeSessionId: String(state.activeSessionId ?? ""), shell: state.shell ?? props.terminal?.shell ?? {} };
    props.setTerminal(next);
    return next;
  };

  const openTerminal = async () => {
    if (creating()) return;
    setCreating(true);
    setError("");
    try {
      const next = take(await props.client.createTerminalSession(props.folder()));
      if (next) setActive(next.activeSessionId || (next.sessions.at(-1)?.id ?? ""));
      props.setOpen(true);
    } catch (err) {
      setError(message(err, "启动 Bash 终端失败"));
    } finally {
      setCreating(false);
    }
  };

  const closeTerminal = async (id: string) => {
    setError("");
    try {
      take(await props.client.closeTerminalSession(id));
      router.forget(id);
    } catch (err) {
      setError(message(err, "关闭 Bash 线程失败"));
    }
  };

  // Dragging the top edge; the height stays within its range.
  const startDrag = (e: PointerEvent) => {
    e.preventDefault();
    const startY = e.clientY;
    const startHeight = props.height;
    const move = (ev: PointerEvent) => props.setHeight(clampDrawerHeight(startHeight - (ev.clientY - startY)));
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  onMount(() => {
    const offs = [
      subscribe<Json>("kyn:bridge:terminal-output", (ev) => router.push(ev.data)),
      // Progress of a shell installation; once done the shell is read again and a terminal opened.
      subscribe<Json>("kyn:bridge:terminal-shell", (ev) => {
        const progress = ev.data && typeof ev.data === "object" ? ev.data : null;
        setInstall(progress);
        if (progress?.stage !== "done") return;
        void (async () => {
          try {
            const shell = await props.client.getTerminalShellStatus();
            if (props.terminal) props.setTerminal({ ...props.terminal, shell: shell ?? props.terminal.shell });
          } catch {
            /* the status stays as it was */
          }
          setInstall(null);
          await openTerminal();
        })();
      }),
    ];
    const stage = drawerEl.closest(".stage") as HTMLElement | null;
    const sizing = stage
      ? observeStageSizing({
          stage,
          drawer: drawerEl,
          terminalOpen: () => props.open && shown(),
          previewMaximized: () => props.previewMaximized,
          drawerHeight: () => props.height,
        })
      : null;
    createEffect(on([() => props.open, () => props.height, shown], () => sizing?.update()));
    onCleanup(() => {
      offs.forEach((off) => off());
      sizing?.stop();
    });
  });

  return (
    <section
      ref={drawerEl}
      class="terminal-drawer"
      classList={{ "terminal-drawer--open": props.open }}
      hidden={!shown()}
      style={{ height: props.open ? `${props.height}px` : undefined }}
      aria-label="终端"
    >
      <Show when={props.open}>
        <div class="terminal-drawer__handle" role="separator" aria-orientation="horizontal" onPointerDown={startDrag} />
      </Show>
      <header class="terminal-drawer__header">
        <button type="button" class="terminal-drawer__title" aria-expanded={props.open} onClick={() => props.setOpen(!props.open)}>
          <strong>Bash</strong>
          <span class="terminal-drawer__count">{sessions().length > 0 ? `${sessions().length} 个线程` : "尚未启动线程"}</span>
        </button>
        <div class="terminal-drawer__tabs" role="tablist">
          <For each={sessions()}>
            {(s) => (
              <div class="terminal-tab" role="tab" aria-selected={s.id === active()} data-session-id={s.id} data-status={s.status}>
                <button
                  type="button"
                  class="terminal-tab__pick"
                  onClick={() => {
                    setActive(s.id);
                    props.setOpen(true);
                  }}
                >
                  <span class="terminal-tab__title" translate="no">
                    {s.title}
                  </span>
                  <span class="terminal-tab__detail">
                    <Show when={s.status !== "running"} fallback={<span translate="no">{s.cwd}</span>}>
                      <Value of={s.status} /> · {timeLabel(String(s.updatedAt ?? ""))}
                    </Show>
                  </span>
                </button>
                <button type="button" class="terminal-tab__close" aria-label={`关闭 ${s.title}`} onClick={() => void closeTerminal(s.id)}>
                  ×
                </button>
              </div>
            )}
          </For>
        </div>
        <Show when={install() && install()!.stage !== "done"}>
          <span class="terminal-drawer__install">{String(install()!.message ?? install()!.stage ?? "")}</span>
        </Show>
        <Show when={error()}>
          <span class="terminal-drawer__error" role="alert">
            {error()}
          </span>
        </Show>
        <button type="button" class="terminal-drawer__add" aria-label="新建终端" data-tip="新建终端" disabled={creating()} onClick={() => void openTerminal()}>
          +
        </button>
      </header>
      <div class="terminal-drawer__body" hidden={!props.open}>
        <Show when={sessions().length === 0}>
          <p class="terminal-drawer__empty">终端抽屉已就位，点击右上角加号即可启动当前工作区 Bash。</p>
        </Show>
        <For each={factory() ? sessions() : []}>
          {(s) => (
            <TerminalView
              id={s.id}
              active={s.id === active()}
              open={props.open}
              height={props.height}
              router={router}
              client={props.client}
              onError={setError}
              createEmulator={factory()!}
            />
          )}
        </For>
      </div>
    </section>
  );
}

interface TerminalViewProps {
  id: string;
  active: boolean;
  open: boolean;
  height: number;
  router: OutputRouter;
  client: Client;
  onError: (text: string) => void;
  createEmulator: EmulatorFactory;
}

function TerminalView(props: TerminalViewProps) {
  let el!: HTMLDivElement;
  onMount(() => {
    const emulator = props.createEmulator();
    emulator.open(el);
    const offData = emulator.onData((data) => {
      props.client.writeTerminalInput(props.id, data).catch((err: unknown) => props.onError(message(err, "终端输入失败")));
    });
    // This emulator starts afresh: what was sent before went to none, or to a page that is gone.
    props.client.attachTerminalOutput(props.id).catch(() => {});
    const ack = acknowledger((n) => {
      props.client.ackTerminalOutput(props.id, n).catch(() => {});
    });
    const offOutput = props.router.register(props.id, (data) => emulator.write(data, () => ack(data.length)));
    let sent = "";
    let frame = 0;
    const fitSoon = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const { cols, rows } = emulator.fit();
        if (!(cols > 0 && rows > 0 && props.open && props.active)) return;
        const size = `${cols}x${rows}`;
        if (size === sent) return;
        sent = size;
        props.client.resizeTerminalSession(props.id, cols, rows).catch((err: unknown) => {
          sent = "";
          props.onError(message(err, "终端尺寸更新失败"));
        });
      });
    };
    const sizeObserver = typeof ResizeObserver === "function" ? new ResizeObserver(fitSoon) : null;
    sizeObserver?.observe(el);
    createEffect(
      on([() => props.open, () => props.active, () => props.height], () => {
        fitSoon();
        if (props.open && props.active) emulator.focus();
      }),
    );
    onCleanup(() => {
      if (frame) cancelAnimationFrame(frame);
      sizeObserver?.disconnect();
      offOutput();
      offData();
      emulator.dispose();
    });
  });
  return <div ref={el} class="terminal-view" hidden={!props.active} data-session-id={props.id} />;
}
