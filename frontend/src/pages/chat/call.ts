import type { Client } from "../../bridge/client";

// Calls a client method, failing with a readable text where this client has none.
export function callClient(client: Client, method: string, ...args: unknown[]): Promise<any> {
  const fn = (client as unknown as Record<string, unknown>)[method];
  if (typeof fn !== "function") return Promise.reject(new Error("当前运行环境不支持此操作"));
  return fn(...args);
}
