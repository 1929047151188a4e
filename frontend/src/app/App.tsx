import { createSignal, onCleanup, onMount, Show } from "solid-js";
import { hasDesktopRuntime, subscribe, windowControls } from "../bridge/runtime";

type Heartbeat = { time?: string; bridgeMode?: string };

export function App() {
  const desktop = hasDesktopRuntime();
  const [beat, setBeat] = createSignal<Heartbeat | null>(null);
  onMount(() => {
    const off = subscribe<Heartbeat>("kyn:bridge:heartbeat", (ev) => setBeat(ev.data));
    onCleanup(off);
  });
  return (
    <div class="shell">
      <header class="titlebar">
        <span class="titlebar__name">KYN Agent</span>
        <Show when={desktop}>
          <div class="titlebar__controls">
            <button type="button" aria-label="minimise" onClick={() => void windowControls.minimise()}>
              –
            </button>
            <button type="button" aria-label="maximise" onClick={() => void windowControls.toggleMaximise()}>
              □
            </button>
            <button type="button" aria-label="close" onClick={() => void windowControls.close()}>
              ×
            </button>
          </div>
        </Show>
      </header>
      <main class="workbench">
        <p class="workbench__status">{desktop ? "desktop runtime" : "preview"}</p>
        <Show when={beat()}>{(b) => <p class="workbench__beat">{b().time}</p>}</Show>
      </main>
    </div>
  );
}
