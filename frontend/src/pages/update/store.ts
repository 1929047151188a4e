// The page's own copy of the update state: the last accepted check, the download as
// its events report it, the last start/cancel/install failure and the dismissed version.
// It lives as long as the page; nothing is kept across a reload.

import { createSignal } from "solid-js";
import type { UpdateCheckResult, UpdateDownloadState } from "../../bridge/bound";
import type { Client } from "../../bridge/client";
import { errorText } from "../../bridge/errors";
import { subscribe } from "../../bridge/runtime";
import { type Language, translate } from "../../i18n/translate";
import { createUpdateScheduler, type UpdateScheduler } from "./scheduler";

// A failed manual check keeps the last answer's members, so any may be missing.
export type UpdateInfo = Partial<UpdateCheckResult>;

export type Stage = "idle" | "downloading" | "verifying" | "ready" | "failed";

export type DownloadState = Omit<UpdateDownloadState, "stage"> & { stage: Stage };

export type ErrorKind = "start" | "cancel" | "install" | "";

export interface ConfirmRequest {
  title: string;
  version: string;
  confirm: string;
  cancel: string;
  answer: (ok: boolean) => void;
}

export const normalizeVersion = (v: string | undefined) => (v ?? "").trim().replace(/^[vV]/, "");

// A payload replaces only the members it carries.
export function mergeDownload(prev: DownloadState, payload: unknown): DownloadState {
  if (!payload || typeof payload !== "object") return prev;
  const next = { ...prev };
  for (const [k, v] of Object.entries(payload as Record<string, unknown>)) {
    if (v !== undefined && v !== null) (next as Record<string, unknown>)[k] = v;
  }
  if (!next.stage) next.stage = prev.stage;
  return next;
}

export function installMessage(language: Language, version: string | undefined): string {
  const v = (version ?? "").trim();
  return translate(language, "即将关闭应用并安装新版本{version}，安装完成后会自动重新打开。继续吗？", {
    version: v ? " " + v : "",
  });
}

export function createUpdateStore(client: Client) {
  const [info, setInfo] = createSignal<UpdateInfo | null>(null);
  const [download, setDownload] = createSignal<DownloadState>({
    stage: "idle",
    receivedBytes: 0,
    totalBytes: 0,
    percent: 0,
  });
  const [error, setError] = createSignal("");
  const [errorKind, setErrorKind] = createSignal<ErrorKind>("");
  const [dismissed, setDismissed] = createSignal("");
  const [checking, setChecking] = createSignal(false);
  const [starting, setStarting] = createSignal(false);
  const [confirmRequest, setConfirmRequest] = createSignal<ConfirmRequest | null>(null);
  const [channel, setChannel] = createSignal("");
  let scheduler: UpdateScheduler | null = null;
  let offs: Array<() => void> = [];

  const apply = (payload: unknown) => setDownload((prev) => mergeDownload(prev, payload));
  const fail = (kind: ErrorKind, err: unknown) => {
    setErrorKind(kind);
    setError(errorText(err));
  };

  const store = {
    info,
    download,
    error,
    errorKind,
    dismissed,
    checking,
    starting,
    confirmRequest,
    channel,
    applyDownload: apply,
    setInfo,
    // The version the page talks about: the download's, else the check's.
    shownVersion: () => download().version || info()?.latestVersion || "",
    indicatorVisible: () => {
      const i = info();
      if (!i?.hasUpdate) return false;
      return download().stage !== "idle" || normalizeVersion(i.latestVersion) !== dismissed();
    },
    dismiss: () => setDismissed(normalizeVersion(info()?.latestVersion)),
    async manualCheck() {
      setChecking(true);
      try {
        setInfo(await client.checkForUpdates("manual"));
      } catch (err) {
        setInfo({ ...(info() ?? {}), error: errorText(err) });
      } finally {
        setChecking(false);
      }
    },
    async startDownload() {
      setStarting(true);
      setError("");
      setErrorKind("");
      try {
        apply(await client.startUpdateDownload());
      } catch (err) {
        fail("start", err);
      } finally {
        setStarting(false);
      }
    },
    async cancelDownload() {
      try {
        apply(await client.cancelUpdateDownload());
      } catch (err) {
        fail("cancel", err);
      }
    },
    // Asks first; only "安装" installs.
    async install() {
      if (confirmRequest()) return;
      const ok = await new Promise<boolean>((answer) =>
        setConfirmRequest({
          title: "安装更新",
          version: store.shownVersion(),
          confirm: "安装",
          cancel: "取消",
          answer,
        }),
      );
      setConfirmRequest(null);
      if (!ok) return;
      try {
        await client.installUpdate();
      } catch (err) {
        fail("install", err);
      }
    },
    // Build information first (the dev channel checks more often), then the scheduler.
    async start() {
      offs.push(subscribe("kyn:bridge:update-download", (ev) => apply(ev.data)));
      try {
        const build = await client.getBuildInfo();
        setChannel(String(build?.update_channel ?? ""));
      } catch {
        /* without build information the stable interval applies */
      }
      scheduler = createUpdateScheduler({
        check: () => client.checkForUpdates("automatic"),
        channel,
        idle: () => download().stage === "idle",
        online: () => navigator.onLine !== false,
        accept: (answer) => setInfo(answer as UpdateInfo),
      });
      const onFocus = () => scheduler?.poke("focus");
      const onOnline = () => scheduler?.poke("online");
      const onVisible = () => document.visibilityState === "visible" && scheduler?.poke("visible");
      window.addEventListener("focus", onFocus);
      window.addEventListener("online", onOnline);
      document.addEventListener("visibilitychange", onVisible);
      offs.push(() => {
        window.removeEventListener("focus", onFocus);
        window.removeEventListener("online", onOnline);
        document.removeEventListener("visibilitychange", onVisible);
      });
      scheduler.start();
    },
    stop() {
      scheduler?.stop();
      offs.forEach((off) => off());
      offs = [];
    },
  };
  return store;
}

export type UpdateStore = ReturnType<typeof createUpdateStore>;

// The page has one update state; the settings section finds the one the frame started.
let current: UpdateStore | null = null;
export function startUpdates(client: Client): UpdateStore {
  current?.stop();
  current = createUpdateStore(client);
  void current.start();
  return current;
}
export const currentUpdates = () => current;
