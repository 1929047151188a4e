// "用外部应用打开": opens a file or folder in the preferred application; the arrow lists the
// installed ones, and the one chosen becomes the preferred one.
import { ChevronDown, ExternalLink } from "lucide-solid";
import { createSignal, For, Show } from "solid-js";
import type { Client } from "../../bridge/client";
import { errorText } from "../../bridge/errors";
import { layer, moveInList } from "../../app/layer";
import { appName, type ExternalApp, installedApps, openWith, preferredApp, rememberApp } from "./apps";
import "./external.css";

export function OpenWith(props: { client: Client; path: string; line?: number; defaultApp: string }) {
  const [apps, setApps] = createSignal<ExternalApp[]>([]);
  const [menu, setMenu] = createSignal(false);
  const [error, setError] = createSignal("");
  let root: HTMLSpanElement | undefined;
  void installedApps(props.client).then(setApps);
  const preferred = () => preferredApp(apps(), props.defaultApp);
  const open = async (app: ExternalApp | undefined) => {
    setMenu(false);
    setError("");
    if (!app) return setError("未安装外部应用");
    try {
      await openWith(props.client, app, props.path, props.line ?? 0);
    } catch (err) {
      setError(errorText(err) || "打开失败");
    }
  };
  return (
    <span class="open-with" ref={root}>
      <button
        type="button"
        class="open-with__main"
        data-action="open-external"
        data-tip={preferred() ? `用${appName(preferred()!)}打开` : "用外部应用打开"}
        aria-label="用外部应用打开"
        onClick={() => void open(preferred())}
      >
        <ExternalLink size={13} />
      </button>
      <button
        type="button"
        class="open-with__more"
        aria-label="打开方式"
        aria-expanded={menu()}
        onClick={() => {
          setMenu(!menu());
          if (!apps().length) void installedApps(props.client).then(setApps);
        }}
      >
        <ChevronDown size={11} />
      </button>
      <Show when={menu()}>
        <div class="open-with__menu" role="menu" aria-label="打开方式" ref={(el) => layer(el, { close: () => setMenu(false), inside: (t) => !!root?.contains(t) })} onKeyDown={(e) => moveInList(e, e.currentTarget)}>
          <For each={apps()} fallback={<p class="open-with__empty">未安装外部应用</p>}>
            {(a) => (
              <button
                type="button"
                role="menuitem"
                data-app={a.id}
                classList={{ active: a.id === preferred()?.id }}
                onClick={() => {
                  rememberApp(a.id);
                  void open(a);
                }}
              >
                {appName(a)}
              </button>
            )}
          </For>
        </div>
      </Show>
      <Show when={error()}>
        <span class="open-with__error error-text" role="alert">
          {error()}
        </span>
      </Show>
    </span>
  );
}
