// The terminal drawer at the bottom of the stage: one tab per terminal session, each
// with its own emulator, fed by the "kyn:bridge:terminal-output" events.
import { createEffect, createSignal, For, on, onCleanup, onMount, Show } from "solid-js";
import type { Client } from "../bridge/client";
import { errorText } from "../bridge/errors";
import { subscribe } from "../bridge/runtime";
import type { TerminalShellStatus, TerminalState } from "../bridge/bound";
import type { Json, Loose } from "../bridge/state";
import type { Emulator, EmulatorFactory } from "./emulator";
import { LEAVE_KEY } from "./keys";
import { focusFirst, isControl } from "../app/layer";
import { acknowledger, OutputRouter } from "./output";
import { observeStageSizing } from "./stageSizing";
import "./terminal.css";
import { clockText } from "../app/state";
import { pageLanguage } from "../i18n/translate";
import { Value } from "../i18n/values";

export const MIN_DRAWER_HEIGHT = 220;
export const MAX_DRAWER_HEIGHT = 560;
export const clampDrawerHeight = (h: number) => Math.min(MAX_DRAWER_HEIGHT, Math.max(MIN_DRAWER_HEIGHT, Math.round(h)));

// An answer without a shell status keeps the one held, or none ({}).
export type TerminalStateView = Omit<Loose<TerminalState>, "shell"> & { shell?: Partial<TerminalShellStatus> };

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

// A session's emulator with its input, output and acknowledgements. It lives from the
// session's first view until the session is closed, not as long as one view: a state
// taken before the session began may hide its tab for a moment, and what the shell
// printed meanwhile must still be on screen when the tab comes back.
interface LiveTerminal {
  id: string;
  emulator: Emulator;
  dispose: () => void;
}

function startTerminal(id: string, create: EmulatorFactory, router: OutputRouter, client: Client, onError: (text: string) => void): LiveTerminal {
  const emulator = create();
  // One write at a time: calls may be answered in any order, and typing must reach the shell as typed.
  let typed = "";
  let writing = false;
  const writeTyped = () => {
    if (writing || !typed) return;
    const data = typed;
    typed = "";
    writing = true;
    client
      .writeTerminalInput(id, data)
      .catch((err: unknown) => onError(message(err, "终端输入失败")))
      .finally(() => {
        writing = false;
        writeTyped();
      });
  };
  const offData = emulator.onData((data) => {
    typed += data;
    writeTyped();
  });
  // This emulator starts afresh: what was sent before went to none, or to a page that is gone.
  client.attachTerminalOutput(id).catch(() => {});
  const ack = acknowledger((n) => {
    client.ackTerminalOutput(id, n).catch(() => {});
  });
  const offOutput = router.register(id, (data) => emulator.write(data, () => ack(data.length)));
  return {
    id,
    emulator,
    dispose: () => {
      offOutput();
      offData();
      emulator.dispose();
    },
  };
}

function timeLabel(text: string): string {
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? text : clockText(d, pageLanguage());
}

export function TerminalDrawer(props: TerminalDrawerProps) {
  const router = new OutputRouter();
  const live = new Map<string, LiveTerminal>();
  const terminalOf = (id: string) => {
    let t = live.get(id);
    if (!t) {
      t = startTerminal(id, factory()!, router, props.client, setError);
      live.set(id, t);
    }
    return t;
  };
  const end = (id: string) => {
    live.get(id)?.dispose();
    live.delete(id);
    router.forget(id);
  };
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
    // A call's answer is the present: sessions missing from it are gone.
    for (const id of [...live.keys()]) if (!next.sessions.some((s) => s.id === id)) end(id);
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
      subscribe("kyn:bridge:terminal-output", (ev) => router.push(ev.data)),
      // Progress of a shell installation; once done the shell is read again and a terminal opened.
      subscribe("kyn:bridge:terminal-shell", (ev) => {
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
      for (const id of [...live.keys()]) end(id);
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
            <TerminalView terminal={terminalOf(s.id)} active={s.id === active()} open={props.open} height={props.height} client={props.client} onError={setError} />
          )}
        </For>
      </div>
    </section>
  );
}

interface TerminalViewProps {
  terminal: LiveTerminal;
  active: boolean;
  open: boolean;
  height: number;
  client: Client;
  onError: (text: string) => void;
}

// Only shows a session's emulator; the emulator outlives the view.
function TerminalView(props: TerminalViewProps) {
  const { id, emulator } = props.terminal;
  let el!: HTMLDivElement;
  // Where the keyboard was before the terminal took it: the leave key goes back there.
  let before: Element | null = null;
  const onFocusIn = (e: FocusEvent) => {
    const from = e.relatedTarget as Element | null;
    // The page's resting place (where a disabled button left the keyboard) shows no focus: the tab is shown instead.
    if (from && !el.contains(from)) before = isControl(from) ? from : null;
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== LEAVE_KEY || e.ctrlKey || e.metaKey || e.altKey) return;
    e.preventDefault();
    focusFirst(before, el.closest(".terminal-drawer")?.querySelector(".terminal-tab[aria-selected=true] .terminal-tab__pick"));
  };
  onMount(() => {
    emulator.open(el);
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
        props.client.resizeTerminalSession(id, cols, rows).catch((err: unknown) => {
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
    });
  });
  return (
    <div
      ref={el}
      class="terminal-view"
      hidden={!props.active}
      data-session-id={id}
      data-tip="按 F6 离开终端"
      onFocusIn={onFocusIn}
      onKeyDown={onKeyDown}
    />
  );
}
