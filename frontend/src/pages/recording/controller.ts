// The recorder of one main window: polls the status every 750 ms, starts and stops
// recordings, and hands a finished recording started here to the composer once.
import { createSignal, onCleanup } from "solid-js";
import type { RecordingConfig } from "../../bridge/bound";
import type { Client } from "../../bridge/client";
import { errorText } from "../../bridge/errors";
import { isActive, type RecordingSession, type RecordingSource } from "./model";
import { offerRecording } from "./offer";

export const MANUAL_KEY = "kyn.manualRecording";
export const OPEN_EVENT = "kyn:recording:open";
export const POLL_MS = 750;

export interface RecorderOptions {
  client: Client;
  // The chat session in view; a recording joins the composer only if it still is.
  chatSession: () => string;
  offer?: (path: string) => boolean;
  now?: () => number;
}

const storage = () => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};
const manualID = () => storage()?.getItem(MANUAL_KEY) ?? "";
const setManualID = (id: string) => (id ? storage()?.setItem(MANUAL_KEY, id) : storage()?.removeItem(MANUAL_KEY));

export function createRecorder(opts: RecorderOptions) {
  const offer = opts.offer ?? offerRecording;
  const [open, setOpen] = createSignal(false);
  const [saved, setSaved] = createSignal(false);
  const [session, setSession] = createSignal<RecordingSession | null>(null);
  const [sources, setSources] = createSignal<RecordingSource[]>([]);
  const [kind, setKind] = createSignal<"screen" | "window">("screen");
  const [selected, setSelected] = createSignal("");
  const [folder, setFolder] = createSignal("");
  const [cursor, setCursor] = createSignal(true);
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal("");
  const [supported, setSupported] = createSignal(false);
  const [configuring, setConfiguring] = createSignal(true);
  let startedIn = "";

  const run = async <T>(work: () => Promise<T>): Promise<T | undefined> => {
    setBusy(true);
    setError("");
    try {
      return await work();
    } catch (err) {
      setError(errorText(err) || String(err));
      return undefined;
    } finally {
      setBusy(false);
    }
  };

  const apply = (next: RecordingSession | null) => {
    const prev = session();
    const mine = !!next && next.id === manualID();
    if (next && isActive(prev)) {
      if ((next.phase === "failed" || next.phase === "interrupted") && mine) {
        setOpen(true);
        setError(next.reason || "recording.failed");
      }
      if (next.phase === "completed") {
        setConfiguring(true);
        if (mine) {
          setOpen(false);
          setSaved(true);
        }
      }
    }
    setSession(next);
    if (!next || !mine) return;
    if (next.deleted) setManualID("");
    else if (next.phase === "completed" && (!startedIn || startedIn === opts.chatSession()) && offer(next.path))
      setManualID("");
  };

  const loadSources = () =>
    run(async () => {
      const caps = await opts.client.recordingCapabilities();
      if (!caps?.ready) {
        setSources([]);
        setSelected("");
        setError(String(caps?.reason || "") || "recording.capability_unconfirmed");
        return;
      }
      const list = ((await opts.client.recordingSources()) ?? []) as RecordingSource[];
      setSources(list);
      if (!list.some((s) => s.id === selected())) setSelected("");
    });

  let polling = false;
  const poll = async () => {
    if (polling) return;
    polling = true;
    try {
      apply(((await opts.client.recordingStatus("")) as RecordingSession | null) ?? null);
    } catch (err) {
      setError(errorText(err) || String(err));
    } finally {
      polling = false;
    }
  };

  const start = () =>
    run(async () => {
      const requestID = crypto.randomUUID();
      startedIn = opts.chatSession();
      try {
        const s = (await opts.client.recordingStart({
          request_id: requestID,
          source_id: selected(),
          directory: folder(),
          cursor: cursor(),
          microphone: false,
          system_audio: false,
          // No video: the recorder's own.
        } as RecordingConfig)) as RecordingSession;
        setManualID(s.id);
        apply(s);
        setConfiguring(false);
        setOpen(false);
      } catch (err) {
        // The start may have been taken although its answer was lost.
        const found = (await opts.client.recordingStatus(requestID).catch(() => null)) as RecordingSession | null;
        if (!found) throw err;
        setManualID(found.id);
        apply(found);
        setConfiguring(false);
        if (isActive(found)) setOpen(false);
      }
      setFolder((await opts.client.recordingDirectory().catch(() => folder())) || folder());
    });

  const stop = () =>
    run(async () => {
      const s = session();
      if (!s) return;
      apply(((await opts.client.recordingStop(s.id)) as RecordingSession | null) ?? null);
    });

  const chooseFolder = () =>
    run(async () => {
      const chosen = String((await opts.client.recordingChooseDirectory()) ?? "");
      if (chosen) setFolder(chosen);
    });

  const allowPermission = () =>
    run(async () => {
      await opts.client.recordingOpenPermissionSettings();
    }).then(() => loadSources());

  const openPanel = () => {
    setOpen(true);
    setConfiguring(true);
    setSaved(false);
    if (supported() && !isActive(session())) void loadSources();
  };

  const onFocus = () => {
    if (open() && supported() && !isActive(session())) void loadSources();
  };

  const init = async () => {
    try {
      const caps = await opts.client.recordingCapabilities();
      setSupported(!!caps?.supported);
      setFolder(String((await opts.client.recordingDirectory()) ?? ""));
    } catch (err) {
      setSupported(false);
      setError(errorText(err) || String(err));
    }
    await poll();
    // The panel may have been opened before the capabilities were known.
    if (open() && supported() && !isActive(session())) await loadSources();
  };

  window.addEventListener(OPEN_EVENT, openPanel);
  window.addEventListener("focus", onFocus);
  const timer = setInterval(() => void poll(), POLL_MS);
  onCleanup(() => {
    window.removeEventListener(OPEN_EVENT, openPanel);
    window.removeEventListener("focus", onFocus);
    clearInterval(timer);
  });
  void init();

  return {
    open, setOpen, saved, setSaved, session, sources, kind, selected, setSelected, folder, cursor, setCursor,
    busy, error, supported, configuring, loadSources, start, stop, chooseFolder, allowPermission, poll,
    setKind: (k: "screen" | "window") => {
      setKind(k);
      setSelected("");
    },
  };
}

export type Recorder = ReturnType<typeof createRecorder>;
