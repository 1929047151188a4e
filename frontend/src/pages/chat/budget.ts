// The composer's input budget rule: sending waits for a valid estimate from
// kyn-core that fits the current model's input limit.

export const BUDGET_FAILED = "模型输入上限校验失败，请重试";
export const BUDGET_DELAY_MS = 150;

export type Budget =
  | { state: "pending" }
  | { state: "ok"; estimated: number; limit: number }
  | { state: "over"; estimated: number; limit: number }
  | { state: "unlimited"; estimated: number }
  | { state: "error"; text: string };

const isCount = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0;

export function readBudget(model: string, reply: unknown): Budget {
  const r = reply && typeof reply === "object" && !Array.isArray(reply) ? (reply as Record<string, unknown>) : null;
  if (!r || r.model_name !== model || !isCount(r.estimated_tokens)) return { state: "error", text: BUDGET_FAILED };
  const limit = r.max_input_tokens;
  if (limit === null) return { state: "unlimited", estimated: r.estimated_tokens };
  if (!isCount(limit) || limit === 0) return { state: "error", text: BUDGET_FAILED };
  return { state: r.estimated_tokens > limit ? "over" : "ok", estimated: r.estimated_tokens, limit };
}

// A model that states no input limit has none: only a known limit blocks.
export const budgetAllowsSend = (b: Budget) => b.state === "ok" || b.state === "unlimited";

// Asks for a budget a moment after the text or model last changed; a reply to
// an older question is dropped so a slow answer never unblocks a newer text.
export function createBudgetWatcher(
  ask: (model: string, text: string) => Promise<unknown>,
  report: (b: Budget) => void,
  errorText: (err: unknown) => string,
  delay = BUDGET_DELAY_MS,
) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let seq = 0;
  return {
    update(model: string, text: string) {
      const mine = ++seq;
      if (timer) clearTimeout(timer);
      report({ state: "pending" });
      timer = setTimeout(async () => {
        timer = undefined;
        let next: Budget;
        try {
          next = readBudget(model, await ask(model, text));
        } catch (err) {
          next = { state: "error", text: errorText(err) || BUDGET_FAILED };
        }
        if (mine === seq) report(next);
      }, delay);
    },
    stop() {
      seq++;
      if (timer) clearTimeout(timer);
    },
  };
}
