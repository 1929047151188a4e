// Turns a failed bound call into the text shown to the user.

const CATEGORIES_WITH_REASON = new Set(["invalid_params", "conflict", "not_found", "unsupported"]);

const str = (v: unknown): string => (typeof v === "string" ? v : "");

export const REQUEST_FAILED = "请求失败";

// kyn-core's own error text ("jsonrpc error -32601: method not found: turn/resume")
// belongs in the log; the user reads that the request failed.
const RAW_RPC_ERROR = /(?:请求失败[：:]\s*)?jsonrpc error -?\d+:[\s\S]*$/;

export function withoutRawRPCError(text: string): string {
  return typeof text === "string" ? text.replace(RAW_RPC_ERROR, REQUEST_FAILED) : text;
}

export const isRawRPCError = (text: unknown) => typeof text === "string" && RAW_RPC_ERROR.test(text);

export function errorText(err: unknown): string {
  return withoutRawRPCError(rawErrorText(err));
}

// The failure's own text, kyn-core's words included, for code that names the reason itself.
export function rawErrorText(err: unknown): string {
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

// The runtime does not offer the operation at all (not a failure of this call).
export function isUnsupported(err: unknown): boolean {
  const cause = err instanceof Error ? (err as Error & { cause?: any }).cause : undefined;
  return !!cause && typeof cause === "object" && cause.ErrorCategory === "unsupported";
}

export function isCancelled(err: unknown): boolean {
  return errorText(err).toLowerCase().includes("cancelled by user");
}
