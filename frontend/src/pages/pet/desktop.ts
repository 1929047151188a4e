// The companion's link to the desktop service: its calls, and the queue that sends
// presentations one at a time, the newest waiting one next.
import type { PetDesktopState } from "../../bridge/bound";
import { callByName } from "../../bridge/runtime";
import type { PetPresentation } from "./model";

export type PetCaller = (method: string, ...args: unknown[]) => Promise<unknown>;
export const petCall: PetCaller = (method, ...args) => callByName(`DesktopPetService.${method}`, ...args);

// Sends a presentation whenever its JSON text differs from the last one sent.
export function createPresentationSender(call: PetCaller, onState: (s: PetDesktopState) => void, onError: (e: unknown) => void) {
  let lastSent = "";
  let waiting: string | null = null;
  let running = false;
  const pump = async () => {
    if (running) return;
    running = true;
    try {
      while (waiting !== null) {
        const text = waiting;
        waiting = null;
        if (text === lastSent) continue;
        lastSent = text;
        try {
          onState((await call("Update", JSON.parse(text))) as PetDesktopState);
        } catch (err) {
          lastSent = ""; // try again with the next change
          onError(err);
        }
      }
    } finally {
      running = false;
    }
  };
  return (p: PetPresentation) => {
    const text = JSON.stringify(p);
    if (text === lastSent && !running) return;
    waiting = text;
    void pump();
  };
}

// Sends keyboard moves one call at a time; steps pressed meanwhile go together in the next.
export function createMover(call: PetCaller, onState: (s: PetDesktopState) => void, onError: (e: unknown) => void) {
  let dx = 0;
  let dy = 0;
  let running: Promise<void> | null = null;
  const pump = async () => {
    while (dx !== 0 || dy !== 0) {
      const [x, y] = [dx, dy];
      dx = dy = 0;
      try {
        onState((await call("Move", x, y)) as PetDesktopState);
      } catch (err) {
        onError(err);
      }
    }
  };
  return {
    by(x: number, y: number) {
      dx += x;
      dy += y;
      running ??= pump().finally(() => (running = null));
    },
    // Resolves once every step sent has been answered.
    settled: async () => {
      while (running) await running;
    },
  };
}
