// The browser tab's body inside the preview panel.

import { Show } from "solid-js";
import { hasDesktopRuntime } from "../../bridge/runtime";
import { BrowserPanel } from "./BrowserPanel";
import { browserClient } from "./store";

export function BrowserTabView() {
  return (
    <Show when={browserClient()} fallback={<p class="preview-note">浏览器尚未就绪。</p>}>
      {(c) => <BrowserPanel client={c()} desktop={hasDesktopRuntime()} />}
    </Show>
  );
}
