import { createSignal } from "solid-js";
import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { type RuntimeModule, setRuntimeLoader } from "../bridge/runtime";
import type { Emulator } from "./emulator";
import { ACK_BATCH } from "./output";
import { TerminalDrawer, type TerminalStateView } from "./TerminalDrawer";

type Listener = (ev: { name: string; data: unknown }) => void;

const eventually = (check: () => void) => vi.waitFor(check, { timeout: 20_000, interval: 5 });

function fakeEvents() {
  const listeners = new Map<string, Set<Listener>>();
  (window as any)._wails = { invoke: () => {} };
  const rt = {
    Events: {
      On: (name: string, fn: Listener) => {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name)!.add(fn);
        return () => listeners.get(name)!.delete(fn);
      },
    },
  };
  setRuntimeLoader(async () => rt as unknown as RuntimeModule);
  const emit = (name: string, data: unknown) => listeners.get(name)?.forEach((fn) => fn({ name, data }));
  const ready = (name: string) => eventually(() => expect(listeners.get(name)?.size).toBe(1));
  return { emit, ready };
}

// Emulators that record what they were given; typing and sizes are driven by the test.
function fakeEmulators() {
  type Made = {
    written: string[];
    // Write callbacks the emulator has not run yet, while `hold` is set.
    held: (() => void)[];
    hold: boolean;
    type: (d: string) => void;
    size: { cols: number; rows: number };
    disposed: boolean;
    el?: HTMLElement;
  };
  const made: Made[] = [];
  const factory = (): Emulator => {
    const e: Made = { written: [], held: [], hold: false, type: (_: string) => {}, size: { cols: 100, rows: 20 }, disposed: false };
    made.push(e);
    return {
      open: (el) => (e.el = el),
      write: (d, done) => {
        e.written.push(d);
        if (!done) return;
        if (e.hold) e.held.push(done);
        else done();
      },
      onData: (fn) => {
        e.type = fn;
        return () => (e.type = () => {});
      },
      fit: () => e.size,
      focus: () => {},
      dispose: () => (e.disposed = true),
    };
  };
  return { made, factory };
}

const card = (n: number, status = "running") => ({
  id: `terminal-${n}`,
  title: `demo · bash ${n}`,
  cwd: "/w/demo",
  shell: "bash",
  status,
  createdAt: "2026-12-13T09:00:00+08:00",
  updatedAt: "2026-12-13T09:00:05+08:00",
});
const stateOf = (cards: ReturnType<typeof card>[], active = cards.at(-1)?.id ?? ""): TerminalStateView => ({
  sessions: cards,
  activeSessionId: active,
  shell: { available: true, source: "posix", installing: false, path: "/bin/bash" },
});

function mount(initial: TerminalStateView, given: Record<string, any>, open = true) {
  const { made, factory } = fakeEmulators();
  const client = { ackTerminalOutput: vi.fn(async () => {}), attachTerminalOutput: vi.fn(async () => {}), ...given };
  const [terminal, setTerminal] = createSignal(initial);
  const [isOpen, setOpen] = createSignal(open);
  const [height, setHeight] = createSignal(320);
  const root = document.createElement("div");
  root.innerHTML = `<main class="stage"><div class="stage-topbar"></div></main>`;
  document.body.append(root);
  const dispose = render(
    () => (
      <TerminalDrawer
        terminal={terminal()}
        client={client as any}
        open={isOpen()}
        height={height()}
        previewMaximized={false}
        folder={() => "/w/demo"}
        setOpen={setOpen}
        setHeight={setHeight}
        setTerminal={setTerminal}
        createEmulator={factory}
      />
    ),
    root.querySelector(".stage")!,
  );
  return { root, made, terminal, setTerminal, isOpen, setOpen, height, dispose, client };
}

afterEach(() => {
  setRuntimeLoader(null);
  delete (window as any)._wails;
  document.body.innerHTML = "";
});

describe("terminal drawer", () => {
  it("opens a terminal in the folder and keeps the output that came before its emulator", async () => {
    const { emit, ready } = fakeEvents();
    let answer!: (s: TerminalStateView) => void;
    const client = {
      createTerminalSession: vi.fn(() => new Promise<TerminalStateView>((r) => (answer = r))),
      resizeTerminalSession: vi.fn(async () => {}),
    };
    const m = mount(stateOf([]), client, false);
    await ready("kyn:bridge:terminal-output");
    expect(m.root.querySelector(".terminal-drawer")!.hasAttribute("hidden")).toBe(true);

    m.setOpen(true);
    expect(m.root.textContent).toContain("尚未启动线程");
    expect(m.root.textContent).toContain("终端抽屉已就位，点击右上角加号即可启动当前工作区 Bash。");
    (m.root.querySelector(".terminal-drawer__add") as HTMLButtonElement).click();
    (m.root.querySelector(".terminal-drawer__add") as HTMLButtonElement).click(); // one creation at a time
    expect(client.createTerminalSession).toHaveBeenCalledTimes(1);
    expect(client.createTerminalSession).toHaveBeenCalledWith("/w/demo");

    emit("kyn:bridge:terminal-output", { sessionId: "terminal-1", data: "$ " });
    emit("kyn:bridge:terminal-output", { sessionId: "terminal-1", data: "" });
    answer(stateOf([card(1)]));
    await eventually(() => expect(m.made.length).toBe(1));
    emit("kyn:bridge:terminal-output", { sessionId: "terminal-1", data: "ls\r\n" });
    expect(m.made[0].written.join("")).toBe("$ ls\r\n");
    expect(m.root.textContent).toContain("1 个线程");
    expect(m.terminal().activeSessionId).toBe("terminal-1");
    m.dispose();
  });

  it("routes output by session, sends typing unchanged and sizes only the shown tab", async () => {
    const { emit, ready } = fakeEvents();
    const client = {
      writeTerminalInput: vi.fn(async () => {}),
      resizeTerminalSession: vi.fn(async () => {}),
    };
    const m = mount(stateOf([card(1), card(2)], "terminal-2"), client);
    await ready("kyn:bridge:terminal-output");
    await eventually(() => expect(m.made.length).toBe(2));
    emit("kyn:bridge:terminal-output", { sessionId: "terminal-1", data: "one" });
    emit("kyn:bridge:terminal-output", { sessionId: "terminal-2", data: "two" });
    expect(m.made.map((e) => e.written.join(""))).toEqual(["one", "two"]);

    m.made[1].type("\x1b[A\r");
    expect(client.writeTerminalInput).toHaveBeenCalledWith("terminal-2", "\x1b[A\r");
    await eventually(() => expect(client.resizeTerminalSession).toHaveBeenCalledWith("terminal-2", 100, 20));
    expect(client.resizeTerminalSession).not.toHaveBeenCalledWith("terminal-1", expect.anything(), expect.anything());

    // Closed, nothing is sized; open again at another size, it is.
    m.setOpen(false);
    m.made[1].size = { cols: 90, rows: 18 };
    await new Promise((r) => requestAnimationFrame(r));
    expect(client.resizeTerminalSession).not.toHaveBeenCalledWith("terminal-2", 90, 18);
    m.setOpen(true);
    await eventually(() => expect(client.resizeTerminalSession).toHaveBeenCalledWith("terminal-2", 90, 18));
    m.dispose();
  });

  it("acknowledges what an emulator has written, in batches, starting afresh when it appears", async () => {
    const { emit, ready } = fakeEvents();
    const client = { resizeTerminalSession: vi.fn(async () => {}) };
    const m = mount(stateOf([card(1)]), client);
    await ready("kyn:bridge:terminal-output");
    await eventually(() => expect(m.made.length).toBe(1));
    expect(m.client.attachTerminalOutput).toHaveBeenCalledWith("terminal-1");
    const acked = () => m.client.ackTerminalOutput.mock.calls.reduce((sum: number, c: unknown[]) => sum + (c[1] as number), 0);

    // Not written yet: nothing is acknowledged, however much arrived.
    m.made[0].hold = true;
    const piece = "中".repeat(ACK_BATCH / 4);
    for (let i = 0; i < 6; i++) emit("kyn:bridge:terminal-output", { sessionId: "terminal-1", data: piece });
    expect(m.client.ackTerminalOutput).not.toHaveBeenCalled();
    // Written: acknowledged in whole batches, in characters as the page counts them.
    m.made[0].held.splice(0).forEach((done) => done());
    expect(acked()).toBe(ACK_BATCH);
    m.made[0].hold = false;
    emit("kyn:bridge:terminal-output", { sessionId: "terminal-1", data: piece.repeat(2) });
    expect(acked()).toBe(ACK_BATCH * 2);
    for (const c of m.client.ackTerminalOutput.mock.calls as unknown[][]) {
      expect(c[0]).toBe("terminal-1");
      expect(c[1]).toBeGreaterThanOrEqual(ACK_BATCH);
    }
    m.dispose();
  });

  it("keeps what a shell printed when a state taken before the session hides its tab for a while", async () => {
    const { emit, ready } = fakeEvents();
    const client = { writeTerminalInput: vi.fn(async () => {}), resizeTerminalSession: vi.fn(async () => {}) };
    const m = mount(stateOf([card(1)]), client);
    await ready("kyn:bridge:terminal-output");
    await eventually(() => expect(m.made.length).toBe(1));
    emit("kyn:bridge:terminal-output", { sessionId: "terminal-1", data: "$ " });

    m.setTerminal(stateOf([]));
    expect(m.root.querySelector(".terminal-view")).toBeNull();
    emit("kyn:bridge:terminal-output", { sessionId: "terminal-1", data: "ls" });
    m.setTerminal(stateOf([card(1)]));

    const view = m.root.querySelector('.terminal-view[data-session-id="terminal-1"]');
    expect(view).not.toBeNull();
    expect(m.made.length).toBe(1);
    expect(m.made[0].disposed).toBe(false);
    expect(m.made[0].el).toBe(view);
    expect(m.made[0].written.join("")).toBe("$ ls");
    expect(m.client.attachTerminalOutput).toHaveBeenCalledTimes(1);
    m.made[0].type("\r");
    expect(client.writeTerminalInput).toHaveBeenCalledTimes(1);
    m.dispose();
    expect(m.made[0].disposed).toBe(true);
  });

  it("sends typing in the order it was typed, one write at a time", async () => {
    fakeEvents();
    const answers: (() => void)[] = [];
    const client = {
      writeTerminalInput: vi.fn(() => new Promise<void>((r) => answers.push(r))),
      resizeTerminalSession: vi.fn(async () => {}),
    };
    const m = mount(stateOf([card(1)]), client);
    await eventually(() => expect(m.made.length).toBe(1));
    for (const key of ["e", "c", "h", "o", "\r"]) m.made[0].type(key);
    expect(client.writeTerminalInput.mock.calls).toEqual([["terminal-1", "e"]]);
    answers.shift()!();
    await eventually(() => expect(client.writeTerminalInput).toHaveBeenCalledTimes(2));
    expect(client.writeTerminalInput.mock.calls[1]).toEqual(["terminal-1", "cho\r"]);
    answers.shift()!();
    await Promise.resolve();
    expect(client.writeTerminalInput).toHaveBeenCalledTimes(2);
    m.dispose();
  });

  it("shows tab details, closes tabs and reports failed calls", async () => {
    fakeEvents();
    const client = {
      closeTerminalSession: vi.fn(async () => stateOf([card(2, "exited")], "terminal-2")),
      writeTerminalInput: vi.fn(async () => {
        throw new Error("");
      }),
      resizeTerminalSession: vi.fn(async () => {}),
    };
    const m = mount(stateOf([card(1), card(2, "exited")], "terminal-1"), client);
    const tabs = () => [...m.root.querySelectorAll(".terminal-tab")];
    // The status is a label and the clock a 24-hour one on the Chinese page.
    const ended = new Date("2026-12-13T09:00:05+08:00");
    const two = (n: number) => String(n).padStart(2, "0");
    expect(tabs().map((t) => t.querySelector(".terminal-tab__detail")!.textContent)).toEqual([
      "/w/demo",
      `已退出 · ${two(ended.getHours())}:${two(ended.getMinutes())}:${two(ended.getSeconds())}`,
    ]);
    await eventually(() => expect(m.made.length).toBe(2));
    m.made[0].type("x");
    await eventually(() => expect(m.root.querySelector("[role=alert]")?.textContent).toBe("终端输入失败"));

    (m.root.querySelector('[aria-label="关闭 demo · bash 1"]') as HTMLButtonElement).click();
    expect(client.closeTerminalSession).toHaveBeenCalledWith("terminal-1");
    await eventually(() => expect(tabs().length).toBe(1));
    expect(m.made[0].disposed).toBe(true);
    expect(tabs()[0].getAttribute("aria-selected")).toBe("true");
    m.dispose();
  });

  it("shows the error of a failed start, else the fixed text", async () => {
    fakeEvents();
    for (const [err, text] of [
      [new Error("bash not found in PATH"), "bash not found in PATH"],
      [new Error(""), "启动 Bash 终端失败"],
    ] as const) {
      const client = { createTerminalSession: vi.fn(async () => Promise.reject(err)) };
      const m = mount(stateOf([]), client);
      (m.root.querySelector(".terminal-drawer__add") as HTMLButtonElement).click();
      await eventually(() => expect(m.root.querySelector("[role=alert]")?.textContent).toBe(text));
      m.dispose();
      document.body.innerHTML = "";
    }
  });

  it.each([
    ["a control the user left", "button", ".outside"],
    ["the page's resting place", "main", ".terminal-tab[aria-selected=true] .terminal-tab__pick"],
  ])("leaves the terminal with F6 for %s", async (_what, from, expected) => {
    fakeEvents();
    const m = mount(stateOf([card(1)]), { resizeTerminalSession: vi.fn(async () => {}) });
    await eventually(() => expect(m.made.length).toBe(1));
    const outside = document.createElement("button");
    outside.className = "outside";
    document.body.append(outside);
    const main = m.root.querySelector<HTMLElement>("main.stage")!;
    main.tabIndex = -1;
    const previous = from === "button" ? outside : main;
    const view = m.root.querySelector<HTMLElement>(".terminal-view")!;
    view.tabIndex = -1;
    previous.focus();
    view.dispatchEvent(new FocusEvent("focusin", { bubbles: true, relatedTarget: previous }));
    view.focus();
    view.dispatchEvent(new KeyboardEvent("keydown", { key: "F6", bubbles: true }));
    expect(document.activeElement).toBe(document.querySelector(expected));
    m.dispose();
  });

  it("keeps its height within 220 to 560 pixels while dragged", () => {
    fakeEvents();
    const m = mount(stateOf([]), {});
    const handle = m.root.querySelector(".terminal-drawer__handle")!;
    handle.dispatchEvent(new MouseEvent("pointerdown", { clientY: 500, bubbles: true }) as PointerEvent);
    for (const [y, want] of [
      [450, 370],
      [900, 220],
      [-1000, 560],
    ]) {
      window.dispatchEvent(new MouseEvent("pointermove", { clientY: y }) as PointerEvent);
      expect(m.height()).toBe(want);
    }
    window.dispatchEvent(new MouseEvent("pointerup"));
    window.dispatchEvent(new MouseEvent("pointermove", { clientY: 0 }) as PointerEvent);
    expect(m.height()).toBe(560);
    m.dispose();
  });

  it("opens a terminal once a shell installation reports done", async () => {
    const { emit, ready } = fakeEvents();
    const client = {
      getTerminalShellStatus: vi.fn(async () => ({ available: true, source: "posix", installing: false })),
      createTerminalSession: vi.fn(async () => stateOf([card(1)])),
      resizeTerminalSession: vi.fn(async () => {}),
    };
    const m = mount(stateOf([]), client, false);
    await ready("kyn:bridge:terminal-shell");
    emit("kyn:bridge:terminal-shell", { stage: "download", message: "下载中" });
    expect(client.getTerminalShellStatus).not.toHaveBeenCalled();
    emit("kyn:bridge:terminal-shell", { stage: "done" });
    await eventually(() => expect(client.createTerminalSession).toHaveBeenCalled());
    expect(client.getTerminalShellStatus).toHaveBeenCalled();
    await eventually(() => expect(m.isOpen()).toBe(true));
    m.dispose();
  });
});
