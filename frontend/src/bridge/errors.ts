// Turns a failed bound call into the text shown to the user.

const CATEGORIES_WITH_REASON = new Set(["invalid_params", "conflict", "not_found", "unsupported"]);

const str = (v: unknown): string => (typeof v === "string" ? v : "");

export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) {
    const cause = (err as Error & { cause?: unknown }).cause;
    if (cause && typeof cause === "object") {
      const c = cause as Record<string, any>;
      const data = c.Data && typeof c.Data === "object" ? (c.Data as Record<string, unknown>) : {};
      const category = str(c.ErrorCategory) || str(data.error_category);
      const reason = str(c.Reason).trim() || str(data.reason);
      if (CATEGORIES_WITH_REASON.has(category) && reason) return reason;
      if (str(c.Reason)) return str(c.Reason);
      if (str(data.reason)) return str(data.reason);
    }
    return err.message;
  }
  try {
    return JSON.stringify(err);
  } catch {
    return String(err);
  }
}

export function isCancelled(err: unknown): boolean {
  return errorText(err).toLowerCase().includes("cancelled by user");
}
