import { createSignal, For, Show } from "solid-js";
import { Download, Package, Search, ShieldAlert } from "lucide-solid";
import { layer } from "../../app/layer";
import type { Client } from "../../bridge/client";
import { errorText, isCancelled } from "../../bridge/errors";
import type { PluginIndexEntry, PluginInstallResult } from "../../bridge/bound";
import { installPlugin, readSearch } from "./plugins";
import "./plugins.css";

export interface PluginSearchProps {
  client: Client;
  // Called after a plugin was installed, so the installed list can reload.
  onInstalled?: (result: PluginInstallResult) => void;
}

export function PluginSearch(props: PluginSearchProps) {
  const [query, setQuery] = createSignal("");
  const [results, setResults] = createSignal<PluginIndexEntry[] | null>(null);
  const [total, setTotal] = createSignal(0);
  const [busy, setBusy] = createSignal("");
  const [error, setError] = createSignal("");
  const [notice, setNotice] = createSignal("");
  const [asking, setAsking] = createSignal<{ entry: PluginIndexEntry; answer: (ok: boolean) => void } | null>(null);

  const fail = (err: unknown, fallback: string) => {
    if (!isCancelled(err)) setError(errorText(err) || fallback);
  };

  const search = async (e?: Event) => {
    e?.preventDefault();
    setBusy("search");
    setError("");
    setNotice("");
    try {
      const found = readSearch(await props.client.pluginSearch(query().trim()));
      setResults(found.results);
      setTotal(found.total);
    } catch (err) {
      fail(err, "搜索插件失败");
    } finally {
      setBusy("");
    }
  };

  const confirm = (entry: PluginIndexEntry) => new Promise<boolean>((answer) => setAsking({ entry, answer }));
  const answer = (ok: boolean) => {
    const a = asking();
    setAsking(null);
    a?.answer(ok);
  };

  const install = async (entry: PluginIndexEntry) => {
    setBusy(`install:${entry.name}`);
    setError("");
    setNotice("");
    try {
      const done = await installPlugin(props.client, entry, confirm);
      if (!done) return;
      setNotice(`已安装 ${done.name || entry.name}${done.version ? ` ${done.version}` : ""}`);
      props.onInstalled?.(done);
    } catch (err) {
      fail(err, "插件安装失败");
    } finally {
      setBusy("");
    }
  };

  return (
    <div class="plugin-search">
      <form class="plugin-search__bar" onSubmit={search}>
        <Search size={14} />
        <input
          type="search"
          placeholder="搜索插件"
          aria-label="搜索插件"
          value={query()}
          onInput={(e) => setQuery(e.currentTarget.value)}
        />
        <button type="submit" disabled={!!busy()}>
          {busy() === "search" ? "搜索中…" : "搜索"}
        </button>
      </form>
      <Show when={error()}>
        <p class="plugin-search__error" role="alert">
          {error()}
        </p>
      </Show>
      <Show when={notice()}>
        <p class="plugin-search__notice" role="status">
          {notice()}
        </p>
      </Show>
      <Show when={results()}>
        {(list) => (
          <>
            <p class="plugin-search__count">{`共 ${total()} 个结果`}</p>
            <ul class="plugin-search__list">
              <For each={list()} fallback={<li class="plugin-search__empty">没有匹配的插件</li>}>
                {(p) => (
                  <li class="plugin-card" data-plugin={p.name}>
                    <Package size={16} />
                    <div class="plugin-card__body">
                      <div class="plugin-card__title" translate="no">
                        <span>{p.name}</span>
                        <span class="plugin-card__meta">
                          {p.version} · {p.author}
                        </span>
                      </div>
                      <span class="plugin-card__desc" translate="no">
                        {p.description}
                      </span>
                      <div class="plugin-card__tags" translate="no">
                        <For each={p.tags}>{(t) => <span class="plugin-tag">{t}</span>}</For>
                        <For each={p.permissions}>{(perm) => <span class="plugin-tag plugin-tag--perm">{perm}</span>}</For>
                      </div>
                    </div>
                    <button type="button" disabled={!!busy()} onClick={() => void install(p)}>
                      <Download size={13} />
                      {busy() === `install:${p.name}` ? "安装中…" : "安装"}
                    </button>
                  </li>
                )}
              </For>
            </ul>
          </>
        )}
      </Show>
      <Show when={asking()}>
        {(a) => (
          <div class="plugin-confirm" role="dialog" aria-modal="true" aria-label="确认插件权限" ref={(el) => layer(el, { close: () => answer(false), modal: true })}>
            <div class="plugin-confirm__box">
              <h3>
                <ShieldAlert size={16} />
                安装 {a().entry.name} 需要以下权限
              </h3>
              <ul>
                <For each={a().entry.permissions}>{(perm) => <li>{perm}</li>}</For>
              </ul>
              <p>仅在信任该插件来源时确认。</p>
              <div class="plugin-confirm__actions">
                <button type="button" onClick={() => answer(false)}>
                  取消
                </button>
                <button type="button" class="plugin-confirm__ok" onClick={() => answer(true)}>
                  确认并安装
                </button>
              </div>
            </div>
          </div>
        )}
      </Show>
    </div>
  );
}
