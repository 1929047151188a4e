// What the application frame does for the market: keep kyn-core's plugin policy in
// step with the account, and hand install-link requests to the market view.

import { createSignal } from "solid-js";
import type { Client } from "../../bridge/client";
import { hasDesktopRuntime, subscribe } from "../../bridge/runtime";
import { type OpenRequest, POLICY_UPDATED, marketCall, readOpenRequest } from "./market";

const SYNC_MS = 240_000;

// The request the market view should complete; the frame switches to the view.
const [pendingRequest, setPendingRequest] = createSignal<OpenRequest | null>(null);
export { pendingRequest, setPendingRequest };

export function installMarketFrame(client: Client, openMarket: () => void): () => void {
  if (!hasDesktopRuntime()) return () => {};
  const sync = () =>
    void marketCall(client, "sync")
      .then(() => window.dispatchEvent(new Event(POLICY_UPDATED)))
      .catch(() => {
        // Signed out or offline: the view reports it when opened.
      });
  const takeRequest = () =>
    void marketCall(client, "open-request")
      .then((reply) => {
        const req = readOpenRequest(reply);
        if (!req) return;
        setPendingRequest(req);
        openMarket();
      })
      .catch(() => {});
  sync();
  takeRequest();
  const timer = setInterval(sync, SYNC_MS);
  window.addEventListener("online", sync);
  window.addEventListener("kyn-account-changed", sync);
  const off = subscribe("kyn:plugin-market-open", takeRequest);
  return () => {
    clearInterval(timer);
    window.removeEventListener("online", sync);
    window.removeEventListener("kyn-account-changed", sync);
    off();
  };
}
