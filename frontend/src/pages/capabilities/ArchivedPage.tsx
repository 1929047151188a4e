// Archived chats: kyn-core's list, asked afresh when the page opens; a chat can be
// restored to the session list.

import { createSignal, For, onMount, Show } from "solid-js";
import { ArchiveRestore, RefreshCw } from "lucide-solid";
import type { Client } from "../../bridge/client";
import type { Language } from "../../i18n/translate";
import type { Json } from "../../bridge/state";
import { createRunner, Empty, list, tr } from "./common";

export function ArchivedPage(props: { client: Client; language: Language; onOpen: (sessionId: string) => void }) {
  const [sessions, setSessions] = createSignal<Json[]>([]);
  const [loaded, setLoaded] = createSignal(false);
  const runner = createRunner();
  const load = () =>
    runner.run(async () => {
      setSessions(list(await props.client.loadArchivedSessions()));
      setLoaded(true);
    });
  onMount(() => void load());
  const restore = async (id: string) => {
    if (await runner.run(() => props.client.archiveSession(id, false))) {
      setSessions(sessions().filter((s) => s.id !== id));
      props.onOpen(id);
    }
  };
  return (
    <section class="chat-canvas cap-page" data-page="archived">
      <header class="cap-head">
        <p class="cap-lead">归档的对话不在会话列表中显示，恢复后回到原工作区。</p>
        <div class="cap-head__actions">
          <button type="button" disabled={runner.busy()} onClick={() => void load()}>
            <RefreshCw size={14} /> 刷新
          </button>
        </div>
      </header>
      <Show when={runner.error()}>
        <p class="cap-error" role="alert">
          {runner.error()}
        </p>
      </Show>
      <Show when={sessions().length} fallback={<Empty text={loaded() ? "没有归档的对话。" : "加载中…"} />}>
        <ul class="cap-cards" data-list="archived">
          <For each={sessions()}>
            {(s) => (
              <li class="cap-card" data-id={s.id}>
                <div class="cap-card__body">
                  <span class="cap-strong">{s.title}</span>
                  <span class="cap-sub cap-mono">{s.workspacePath}</span>
                </div>
                <button type="button" aria-label={tr(props.language, "恢复 {name}", { name: s.title })} disabled={runner.busy()} onClick={() => void restore(s.id)}>
                  <ArchiveRestore size={14} /> 恢复
                </button>
              </li>
            )}
          </For>
        </ul>
      </Show>
    </section>
  );
}
