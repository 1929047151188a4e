// One terminal emulator per session: xterm with its fit add-on, in the drawer's colours.
import { FitAddon } from "@xterm/addon-fit";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { monoFont } from "../theme/monoFont";
import { isAppKey } from "./keys";

export interface Emulator {
  // Shows the emulator in `el`; called again, it moves there with what it holds.
  open(el: HTMLElement): void;
  // `written` runs once the emulator has processed the data.
  write(data: string, written?: () => void): void;
  // Typed data, unchanged; returns the unsubscribe function.
  onData(fn: (data: string) => void): () => void;
  // Fits the emulator to its element; the resulting size.
  fit(): { cols: number; rows: number };
  focus(): void;
  dispose(): void;
}

export type EmulatorFactory = () => Emulator;

export const TERMINAL_THEME = {
  background: "#0b1220",
  foreground: "#dbe6ff",
  cursor: "#f8fafc",
  cursorAccent: "#0b1220",
  black: "#111827",
  brightBlack: "#6b7280",
  red: "#f87171",
  brightRed: "#fca5a5",
  green: "#4ade80",
  brightGreen: "#86efac",
  yellow: "#fbbf24",
  brightYellow: "#fde68a",
  blue: "#60a5fa",
  brightBlue: "#93c5fd",
  magenta: "#f472b6",
  brightMagenta: "#f9a8d4",
  cyan: "#22d3ee",
  brightCyan: "#67e8f9",
  white: "#e5e7eb",
  brightWhite: "#ffffff",
};

export const createXterm: EmulatorFactory = () => {
  const term = new Terminal({
    cursorBlink: true,
    cursorStyle: "block",
    fontFamily: monoFont(),
    fontSize: 13,
    lineHeight: 1.24,
    rows: 24,
    convertEol: false,
    theme: TERMINAL_THEME,
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  // Left unhandled, they go on to the page's own key handlers.
  term.attachCustomKeyEventHandler((e) => !isAppKey(e));
  return {
    open: (el) => (term.element ? el.append(term.element) : term.open(el)),
    write: (data, written) => term.write(data, written),
    onData: (fn) => {
      const sub = term.onData(fn);
      return () => sub.dispose();
    },
    fit: () => {
      fit.fit();
      return { cols: term.cols, rows: term.rows };
    },
    focus: () => term.focus(),
    dispose: () => term.dispose(),
  };
};
