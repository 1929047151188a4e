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
  // A restored chat opens with its transcript: selecting it loads its stored messages.
  const restore = async (s: Json) => {
    const restored = await runner.run(async () => {
      await props.client.archiveSession(s.id, false);
      setSessions(sessions().filter((x) => x.id !== s.id));
      await props.client.selectSession(s.workspacePath ?? "", s.id);
    });
    if (restored) props.onOpen(s.id);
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
                <button type="button" aria-label={tr(props.language, "恢复 {name}", { name: s.title })} disabled={runner.busy()} onClick={() => void restore(s)}>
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
