// The chat page: the viewed session's transcript, its open prompts and the composer.
import { Show } from "solid-js";
import type { Client } from "../../bridge/client";
import { errorText } from "../../bridge/errors";
import type { BootstrapState, Json } from "../../bridge/state";
import { currentModel } from "../models/records";
import { callClient } from "./call";
import { Composer } from "./Composer";
import { captureReply } from "../workspace/captureHost";
import { GoalStrip } from "./GoalStrip";
import { Transcript } from "./Transcript";
import "./chat.css";

export interface ChatPageProps {
  state: BootstrapState | null;
  client: Client;
  sessionId: string;
  // A rollback restored files: the git views reload.
  onFilesChanged?: () => void;
}

// The name kyn-core knows the current model by: the one it resolved for the session.
export const currentModelName = currentModel;

export function ChatPage(props: ChatPageProps) {
  const call = (method: string, ...args: unknown[]) => callClient(props.client, method, ...args);
  const session = () => props.state?.sessions.find((s: Json) => s.id === props.sessionId) as Json | undefined;
  const workspace = () => String(session()?.workspace ?? session()?.workspacePath ?? props.state?.activeWorkspace ?? "");
  // The state's messages are those of its current session; another viewed session shows empty until it is selected.
  const messages = () => (props.state && props.state.currentSessionId === props.sessionId ? props.state.messages : []);
  return (
    <section class="chat-page" data-session-id={props.sessionId}>
      <Transcript
        messages={messages()}
        prompts={props.state?.prompts ?? []}
        errorText={errorText}
        resolve={(id, decision, text) => call("resolvePrompt", id, decision, text)}
        retry={() => call("resumeFailedTurn", props.sessionId)}
        rollback={async (id) => {
          const r = await call("rollbackChatTurn", props.sessionId, id);
          props.onFilesChanged?.();
          return r;
        }}
        busy={!!session()?.running}
        capture={(id) => {
          const all = messages();
          const index = all.findIndex((x) => x.id === id);
          if (index >= 0) captureReply(props.state, props.sessionId, all, index);
        }}
      />
      <Show when={props.state && props.state.currentSessionId === props.sessionId}>
        <GoalStrip goal={props.state?.goal} call={call} errorText={errorText} />
      </Show>
      <Show when={props.state}>
        <Composer
          model={currentModelName(props.state)}
          running={!!session()?.running}
          reasoningLevel={props.state?.reasoningLevel ?? ""}
          errorText={errorText}
          budget={(model, text) => call("composerInputBudget", model, text)}
          pickAttachments={() => call("openAttachmentDialog")}
          screenshot={async () => {
            const r = await call("captureScreenshot", "");
            return String(r?.attachment?.path ?? "");
          }}
          send={(text, paths, level) => call("sendChat", props.sessionId, workspace(), text, paths, level)}
          stop={() => call("cancelSession", props.sessionId)}
          tools={{ state: props.state, client: props.client, sessionId: props.sessionId }}
        />
      </Show>
    </section>
  );
}
