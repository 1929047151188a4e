// The account entry of the title bar: sign in through the browser, who is signed
// in, the portal links and sign-out.

import { layer, moveInList } from "../../app/layer";
import { createSignal, onCleanup, onMount, Show } from "solid-js";
import { CircleUser, CreditCard, ExternalLink, LogIn, LogOut, RefreshCw, UserCog } from "lucide-solid";
import type { Client } from "../../bridge/client";
import type { AccountState } from "../../bridge/bound";
import { ACCOUNT_CHANGED, ACCOUNT_UPDATED, accountCalls, accountChanged, accountErrorText } from "./account";
import "./account.css";

const POLL_MS = 2000;

export function AccountMenu(props: { client: Client; desktop: boolean }) {
  const calls = accountCalls(props.client, props.desktop);
  const [state, setState] = createSignal<AccountState | null>(null);
  const [open, setOpen] = createSignal(false);
  const [error, setError] = createSignal("");
  const [loginURL, setLoginURL] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  let pollTimer: ReturnType<typeof setTimeout> | undefined;
  let polling = false;

  const loadStatus = async () => {
    try {
      const next = await calls.status();
      const changed = accountChanged(state(), next);
      setState(next);
      setError(next.profileError ? accountErrorText(next.profileError) : "");
      if (changed) window.dispatchEvent(new Event(ACCOUNT_CHANGED));
      window.dispatchEvent(new Event(ACCOUNT_UPDATED));
    } catch (err) {
      setError(accountErrorText(err));
    }
  };

  const stopPolling = () => {
    polling = false;
    if (pollTimer) clearTimeout(pollTimer);
    pollTimer = undefined;
  };
  const pollOnce = async () => {
    try {
      if (await calls.poll()) {
        stopPolling();
        setLoginURL("");
        await loadStatus();
        return;
      }
      if (polling) pollTimer = setTimeout(() => void pollOnce(), POLL_MS);
    } catch (err) {
      stopPolling();
      setLoginURL("");
      setError(accountErrorText(err));
    }
  };

  const signIn = async () => {
    setBusy(true);
    setError("");
    try {
      const r = await calls.login();
      setLoginURL(r.url);
      stopPolling();
      polling = true;
      pollTimer = setTimeout(() => void pollOnce(), POLL_MS);
    } catch (err) {
      setError(accountErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  const signOut = async () => {
    setBusy(true);
    try {
      await calls.logout();
    } catch (err) {
      setError(accountErrorText(err));
    } finally {
      setBusy(false);
    }
    stopPolling();
    setState({ loggedIn: false, userId: "", email: "", displayName: "" });
    window.dispatchEvent(new Event(ACCOUNT_CHANGED));
    window.dispatchEvent(new Event(ACCOUNT_UPDATED));
  };

  const portal = (open: () => Promise<unknown>) => () => void open().catch((err) => setError(accountErrorText(err)));

  // Focus, a returning network and a visible page refresh the status, or poll while signing in.
  const onWake = () => {
    if (document.visibilityState === "hidden") return;
    if (polling) void pollOnce();
    else void loadStatus();
  };
  onMount(() => {
    void loadStatus();
    window.addEventListener("focus", onWake);
    window.addEventListener("online", onWake);
    document.addEventListener("visibilitychange", onWake);
  });
  onCleanup(() => {
    stopPolling();
    window.removeEventListener("focus", onWake);
    window.removeEventListener("online", onWake);
    document.removeEventListener("visibilitychange", onWake);
  });

  let anchor!: HTMLDivElement;
  const label = () => {
    const s = state();
    if (!s?.loggedIn) return "登录";
    return s.displayName || s.email || "已登录";
  };

  return (
    <div class="account-menu menu-anchor" data-account={state()?.loggedIn ? "signed-in" : "signed-out"} ref={anchor}>
      <button type="button" class="account-menu__toggle" aria-expanded={open()} data-action="account-menu" onClick={() => setOpen(!open())}>
        <CircleUser size={14} /> <span class="account-menu__label">{label()}</span>
      </button>
      <Show when={open()}>
        <div
          class="account-menu__panel"
          role="menu"
          ref={(el) => layer(el, { close: () => setOpen(false), inside: (t) => anchor.contains(t) })}
          onKeyDown={(e) => moveInList(e, e.currentTarget)}
        >
          <Show
            when={state()?.loggedIn}
            fallback={
              <>
                <p class="account-menu__hint">登录后可同步外观并使用内部插件市场。</p>
                <button type="button" role="menuitem" data-action="account-login" disabled={busy()} onClick={() => void signIn()}>
                  <LogIn size={14} /> 在浏览器中登录
                </button>
                <Show when={loginURL()}>
                  <p class="account-menu__hint">正在等待浏览器中完成登录…</p>
                  <button type="button" role="menuitem" data-action="account-login-link" onClick={() => void calls.openLink(loginURL()).catch((err) => setError(accountErrorText(err)))}>
                    <ExternalLink size={14} /> 重新打开登录页面
                  </button>
                  <code class="account-menu__link">{loginURL()}</code>
                </Show>
              </>
            }
          >
            <div class="account-menu__who" data-user-id={state()?.userId}>
              <strong>{state()?.displayName || state()?.email}</strong>
              <Show when={state()?.email && state()?.displayName}>
                <span>{state()?.email}</span>
              </Show>
            </div>
            <button type="button" role="menuitem" data-action="account-center" onClick={portal(calls.openCenter)}>
              <UserCog size={14} /> 管理账户
            </button>
            <button type="button" role="menuitem" data-action="account-subscriptions" onClick={portal(calls.openSubscriptions)}>
              <CreditCard size={14} /> 订阅与账单
            </button>
            <button type="button" role="menuitem" data-action="account-refresh" onClick={() => void loadStatus()}>
              <RefreshCw size={14} /> 重新读取账户资料
            </button>
            <button type="button" role="menuitem" data-action="account-logout" disabled={busy()} onClick={() => void signOut()}>
              <LogOut size={14} /> 退出登录
            </button>
          </Show>
          <Show when={error()}>
            <p class="account-menu__error" role="alert">
              {error()}
            </p>
          </Show>
        </div>
      </Show>
    </div>
  );
}
