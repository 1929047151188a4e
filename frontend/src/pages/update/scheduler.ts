// The automatic update check: hourly (every 15 minutes on the dev channel), backing
// off to 60 s, 300 s and then 900 s while checks fail. It runs at start, when the
// browser comes back online, and on focus or visibility when one is due.

export interface CheckAnswer {
  error?: string;
  [key: string]: unknown;
}

export interface SchedulerDeps {
  check: () => Promise<CheckAnswer>;
  channel: () => string;
  // Checks wait while a download runs and while the browser is offline.
  idle: () => boolean;
  online: () => boolean;
  // A good answer; offered only while no download runs.
  accept: (answer: CheckAnswer) => void;
  now?: () => number;
}

const HOUR = 3_600_000;
const DEV_INTERVAL = 900_000;
const BACKOFF = [60_000, 300_000, 900_000];
const MAX_TIMER = 60_000;

export interface UpdateScheduler {
  start(): void;
  stop(): void;
  // Runs a check when one is due (focus, visibility) or at once (online).
  poke(reason: "focus" | "visible" | "online"): void;
  interval(): number;
  failures(): number;
}

export function createUpdateScheduler(deps: SchedulerDeps): UpdateScheduler {
  const now = deps.now ?? (() => Date.now());
  let failures = 0;
  let lastEnd: number | null = null;
  let running = false;
  let stopped = true;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const interval = () => {
    if (failures > 0) return BACKOFF[Math.min(failures, BACKOFF.length) - 1];
    return deps.channel() === "dev" ? DEV_INTERVAL : HOUR;
  };
  const due = () => lastEnd === null || now() - lastEnd >= interval();

  // A skipped check tries again a full timer later, never in a tight loop.
  const arm = (atLeast = 0) => {
    if (timer) clearTimeout(timer);
    timer = null;
    if (stopped) return;
    const left = lastEnd === null ? 0 : Math.max(0, lastEnd + interval() - now());
    timer = setTimeout(
      () => {
        timer = null;
        if (due()) void run();
        else arm();
      },
      Math.min(Math.max(left, atLeast), MAX_TIMER),
    );
  };

  const run = async () => {
    if (running || stopped) return;
    if (!deps.idle() || !deps.online()) {
      arm(MAX_TIMER);
      return;
    }
    running = true;
    try {
      const answer = await deps.check();
      if (answer?.error) {
        failures++;
      } else {
        failures = 0;
        if (deps.idle()) deps.accept(answer);
      }
    } catch {
      failures++;
    } finally {
      lastEnd = now();
      running = false;
      arm();
    }
  };

  return {
    start() {
      if (!stopped) return;
      stopped = false;
      void run();
    },
    stop() {
      stopped = true;
      if (timer) clearTimeout(timer);
      timer = null;
    },
    poke(reason) {
      if (reason === "online" || due()) void run();
    },
    interval,
    failures: () => failures,
  };
}
