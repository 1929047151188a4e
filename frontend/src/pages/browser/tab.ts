// The browser as a tab of the preview panel.

import { createEffect, createRoot, on } from "solid-js";
import { activeTabId, selectPreview, setActiveTabId, setPreviewTabs, previewTabs, showPreviewPanel } from "../attachments/store";
import type { PreviewTab } from "../attachments/model";

export const BROWSER_TAB_ID = "browser://panel";

let userLeft = false;

export function openBrowserTab(): void {
  showPreviewPanel();
  if (!previewTabs().some((t) => t.id === BROWSER_TAB_ID)) {
    const tab: PreviewTab = { id: BROWSER_TAB_ID, kind: "browser", title: "浏览器", path: BROWSER_TAB_ID, loading: false, usedAt: Date.now() };
    setPreviewTabs([...previewTabs(), tab]);
    setActiveTabId(BROWSER_TAB_ID);
  } else {
    selectPreview(BROWSER_TAB_ID);
  }
  userLeft = false;
}

// The agent's activity brings the browser forward, unless the user moved away from it.
export function revealBrowserTab(): void {
  if (userLeft) return;
  openBrowserTab();
}

let wasActive = false;
createRoot(() =>
  createEffect(
    on(activeTabId, (id) => {
      if (wasActive && id !== BROWSER_TAB_ID && previewTabs().some((t) => t.id === BROWSER_TAB_ID)) userLeft = true;
      wasActive = id === BROWSER_TAB_ID;
    }),
  ),
);

export const browserTabShown = () => activeTabId() === BROWSER_TAB_ID;
