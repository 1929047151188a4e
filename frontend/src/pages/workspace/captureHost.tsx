// The capture editor opened from anywhere (a reply's capture button): one host,
// mounted by the frame, shows it.

import { createSignal, Show } from "solid-js";
import type { Client } from "../../bridge/client";
import type { BootstrapState, Json } from "../../bridge/state";
import { CaptureEditor } from "./CaptureBoard";
import { type CaptureDraft, draftFromReply } from "./captures";

const [pending, setPending] = createSignal<CaptureDraft | null>(null);

// Opens the editor for the reply at `index` of the session's messages; false when
// that reply cannot be captured (streaming, waiting or without agent text).
export function captureReply(state: BootstrapState | null, sessionId: string, messages: Json[], index: number): boolean {
  const session = state?.sessions?.find((s: Json) => s.id === sessionId);
  const draft = draftFromReply(messages, index, {
    sessionId,
    sessionTitle: String(session?.title ?? ""),
    workspacePath: String(session?.workspacePath || state?.activeWorkspace || ""),
  });
  if (!draft) return false;
  setPending(draft);
  return true;
}

export function CaptureEditorHost(props: { client: Client; state: BootstrapState | null }) {
  return (
    <Show when={pending()}>
      {(d) => <CaptureEditor client={props.client} captures={props.state?.captures ?? []} draft={d()} onClose={() => setPending(null)} />}
    </Show>
  );
}
