// The companion in the main window: derives its state from the sessions, keeps its
// preferences, and either draws it in the page ("inline") or hands the presentation
// to the desktop windows and carries out the actions they send back.
import { batch, createEffect, createMemo, createSignal, on, onCleanup, onMount, Show } from "solid-js";
import type { PetDesktopState } from "../../bridge/bound";
import type { BootstrapState } from "../../bridge/state";
import { hasDesktopRuntime, subscribe } from "../../bridge/runtime";
import type { Language } from "../../i18n/translate";
import { createPresentationSender, type PetCaller, petCall } from "./desktop";
import {
  allSkins,
  BUILTIN_SKINS,
  bubblePlace,
  choosePetSnapshot,
  clampPosition,
  GESTURE_HINT,
  keyedPosition,
  IDLE_SNAPSHOT,
  inlineGaze,
  isBusy,
  panelPlace,
  PETTING_BUBBLE,
  PETTING_BUSY_BUBBLE,
  type PetPreferences,
  type PetPresentation,
  type PetSkin,
  type PetSnapshot,
  PREFS_KEY,
  petLabel,
  loadImportedSkins,
  readPreferences,
  sessionPetState,
  SKINS_KEY,
  takeNewer,
  WAITING_BUBBLE,
} from "./model";
import { PetBubble, PetPanel } from "./PetPanel";
import { type Gaze, PetSprite } from "./PetSprite";
import { translate } from "../../i18n/translate";
import "./pet.css";

const BUBBLE_MS = 2400;
const CUE_MS = 1400;
const PETTING_MS = 1400;
const HOLD_MS = 600;

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export interface PetCompanionProps {
  state: () => BootstrapState | null;
  focused: () => string;
  language: () => Language;
  fullscreen: () => boolean;
  openSession: (id: string) => void;
  call?: PetCaller;
  desktop?: boolean;
  listen?: typeof subscribe;
}

export function PetCompanion(props: PetCompanionProps) {
  const call = props.call ?? petCall;
  const listen = props.listen ?? subscribe;
  const desktopRuntime = props.desktop ?? hasDesktopRuntime();
  const size = () => ({ w: window.innerWidth || 1280, h: window.innerHeight || 820 });
  const [prefs, setPrefs] = createSignal<PetPreferences>(
    readPreferences(storage()?.getItem(PREFS_KEY) ?? null, size().w, size().h),
  );
  const [storageError, setStorageError] = createSignal(false);
  const [skins, setSkins] = createSignal<PetSkin[]>(loadImportedSkins());
  const [desktopState, setDesktopState] = createSignal<PetDesktopState | null>(null);
  const [expanded, setExpanded] = createSignal(false);
  const [bubble, setBubble] = createSignal<{ text: string; kind: "task" | "interaction" } | null>(null);
  const [cue, setCue] = createSignal("");
  const [petting, setPetting] = createSignal(false);
  const [windowActive, setWindowActive] = createSignal(document.hasFocus() && !document.hidden);
  const [modeError, setModeError] = createSignal("");
  const [gaze, setGaze] = createSignal<Gaze>({ x: 0, y: 0 });
  const reducedMotion = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;

  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const later = (name: string, ms: number, fn: () => void) => {
    clearTimeout(timers.get(name));
    timers.set(name, setTimeout(fn, ms));
  };
  const cancel = (name: string) => clearTimeout(timers.get(name));
  onCleanup(() => timers.forEach((t) => clearTimeout(t)));

  const savePrefs = (patch: Partial<PetPreferences>) => {
    const next = { ...prefs(), ...patch };
    setPrefs(next);
    try {
      storage()!.setItem(PREFS_KEY, JSON.stringify(next));
      setStorageError(false);
    } catch {
      setStorageError(true);
    }
    window.dispatchEvent(new CustomEvent("kyn:pet:preferences", { detail: next }));
  };

  const quiet = () => prefs().quiet || !windowActive() || props.fullscreen();
  const shown = () => prefs().enabled && prefs().visible;
  const skin = createMemo(() => allSkins(skins()).find((s) => s.id === prefs().skinId) ?? BUILTIN_SKINS[0]);

  const showBubble = (text: string, kind: "task" | "interaction") => {
    setBubble(null);
    if (!shown() || props.fullscreen() || prefs().quiet || (kind === "task" && quiet())) return;
    setBubble({ text, kind });
    later("bubble", BUBBLE_MS, () => setBubble(null));
  };

  // The snapshot and what its changes announce.
  let previous: PetSnapshot = IDLE_SNAPSHOT;
  const announced = new Set<string>();
  const cued = new Set<string>();
  const snapshot = createMemo<PetSnapshot>(
    () => (previous = choosePetSnapshot(props.state(), props.focused(), previous)),
    IDLE_SNAPSHOT,
    { equals: (a, b) => a.state === b.state && a.sessionId === b.sessionId && a.turnKey === b.turnKey && a.sessionTitle === b.sessionTitle },
  );
  createEffect(
    on(snapshot, (now, before) => {
      const state = props.state();
      for (const id of [...announced]) {
        const s = state?.sessions.find((x) => x.id === id);
        const loaded = state?.currentSessionId === id;
        if (!s || (loaded && sessionPetState(s, state!.messages, state!.prompts ?? []) !== "waiting_user"))
          announced.delete(id);
      }
      if (now.state === "waiting_user" && now.sessionId && !announced.has(now.sessionId)) {
        announced.add(now.sessionId);
        showBubble(WAITING_BUBBLE, "task");
      }
      const prior = before ?? IDLE_SNAPSHOT;
      if (now.sessionId === prior.sessionId && now.state === prior.state && now.turnKey === prior.turnKey) return;
      setCue("");
      if (now.state !== "waiting_user") setBubble(null);
      const ends = (now.state === "success" || now.state === "error") && isBusy(prior.state);
      const sameTurn = now.sessionId === prior.sessionId && now.turnKey === prior.turnKey;
      if (ends && sameTurn && !cued.has(now.turnKey) && !quiet() && shown()) {
        cued.add(now.turnKey);
        setCue(now.state);
        later("cue", CUE_MS, () => setCue(""));
      }
    }),
  );

  createEffect(() => {
    if (quiet() || !shown()) {
      setBubble(null);
      setCue("");
    }
    if (!shown()) {
      setExpanded(false);
      setPetting(false);
    }
  });

  const pet = () => {
    setExpanded(false);
    setPetting(true);
    later("petting", PETTING_MS, () => setPetting(false));
    showBubble(isBusy(snapshot().state) ? PETTING_BUSY_BUBBLE : PETTING_BUBBLE, "interaction");
  };

  const act = (action: string) => {
    switch (action) {
      case "toggle":
        setExpanded(!expanded());
        break;
      case "pet":
        pet();
        break;
      case "disable":
        savePrefs({ enabled: false });
        break;
      case "hide":
        savePrefs({ visible: false });
        break;
      case "quiet":
        savePrefs({ quiet: !prefs().quiet });
        break;
      case "dismiss":
        setExpanded(false);
        break;
      case "back":
        if (snapshot().sessionId) props.openSession(snapshot().sessionId);
        setExpanded(false);
        break;
    }
  };

  const presentation = createMemo<PetPresentation>(() => ({
    snapshot: snapshot(),
    label: petLabel(props.language(), snapshot().state),
    gestureHint: translate(props.language(), GESTURE_HINT),
    language: props.language(),
    enabled: prefs().enabled,
    skin: skin(),
    visible: shown(),
    quiet: quiet(),
    reducedMotion,
    fullscreen: props.fullscreen(),
    expanded: expanded(),
    bubble: bubble()?.text ?? "",
    petting: petting(),
    cue: cue(),
    storageError: storageError(),
  }));

  const takeState = (s: unknown) => setDesktopState((held) => takeNewer(held, s as PetDesktopState));
  const send = createPresentationSender(call, takeState, () => {});
  const desktopMode = () => desktopState()?.supported === true && desktopState()?.mode === "desktop";
  createEffect(() => {
    const p = presentation();
    if (desktopState()) send(p);
  });

  onMount(() => {
    const focus = () => setWindowActive(document.hasFocus() && !document.hidden);
    const resize = () => {
      const pos = clampPosition(prefs().position, size().w, size().h);
      if (pos.x !== prefs().position.x || pos.y !== prefs().position.y) savePrefs({ position: pos });
    };
    const keys = (ev: KeyboardEvent) => {
      if (ev.key !== "Escape") return;
      setExpanded(false);
      setBubble(null);
    };
    const fromOtherWindow = (ev: StorageEvent) => {
      if (ev.key === PREFS_KEY) setPrefs(readPreferences(ev.newValue, size().w, size().h));
      if (ev.key === SKINS_KEY) setSkins(loadImportedSkins());
    };
    const skinsChanged = () => setSkins(loadImportedSkins());
    const prefsChanged = (ev: Event) => {
      const d = (ev as CustomEvent).detail;
      if (d && d !== prefs()) setPrefs(d);
    };
    window.addEventListener("focus", focus);
    window.addEventListener("blur", focus);
    document.addEventListener("visibilitychange", focus);
    window.addEventListener("resize", resize);
    window.addEventListener("keydown", keys);
    window.addEventListener("storage", fromOtherWindow);
    window.addEventListener("kyn:pet:skins", skinsChanged);
    window.addEventListener("kyn:pet:preferences", prefsChanged);
    const offs: (() => void)[] = [];
    if (desktopRuntime) {
      offs.push(listen("kyn:pet:state", (ev) => takeState(ev.data)));
      offs.push(listen("kyn:pet:action", (ev) => act(String(ev.data))));
      call("State").then(takeState, () => {});
    }
    onCleanup(() => {
      offs.forEach((off) => off());
      window.removeEventListener("focus", focus);
      window.removeEventListener("blur", focus);
      document.removeEventListener("visibilitychange", focus);
      window.removeEventListener("resize", resize);
      window.removeEventListener("keydown", keys);
      window.removeEventListener("storage", fromOtherWindow);
      window.removeEventListener("kyn:pet:skins", skinsChanged);
      window.removeEventListener("kyn:pet:preferences", prefsChanged);
    });
  });

  const switchMode = () => {
    setModeError("");
    call("Mode", desktopMode() ? "inline" : "desktop").then(takeState, () => setModeError("宠物模式切换失败"));
  };

  // Inline gestures: hold to pet, drag to move, click to open the panel.
  let press: { id: number; x: number; y: number; from: { x: number; y: number }; moved: boolean; held: boolean } | null = null;
  let lastGaze = 0;
  const down = (ev: PointerEvent) => {
    if (ev.button !== 0) return;
    (ev.currentTarget as Element).setPointerCapture?.(ev.pointerId);
    press = { id: ev.pointerId, x: ev.clientX, y: ev.clientY, from: prefs().position, moved: false, held: false };
    later("hold", HOLD_MS, () => {
      if (press && !press.moved) {
        press.held = true;
        pet();
      }
    });
  };
  const move = (ev: PointerEvent) => {
    if (!press || ev.pointerId !== press.id) return;
    const dx = ev.clientX - press.x,
      dy = ev.clientY - press.y;
    if (!press.moved && Math.hypot(dx, dy) < 6) return;
    if (!press.moved) cancel("hold");
    press.moved = true;
    setPrefs({ ...prefs(), position: clampPosition({ x: press.from.x + dx, y: press.from.y + dy }, size().w, size().h) });
  };
  const up = (ev: PointerEvent) => {
    if (!press || ev.pointerId !== press.id) return;
    cancel("hold");
    const p = press;
    press = null;
    if (p.moved) savePrefs({ position: prefs().position });
    else if (!p.held) setExpanded(!expanded());
  };
  // The arrow keys move it as a drag does.
  const arrow = (ev: KeyboardEvent) => {
    const to = keyedPosition(ev.key, ev.shiftKey, prefs().position);
    if (!to || ev.altKey || ev.ctrlKey || ev.metaKey) return;
    ev.preventDefault();
    savePrefs({ position: clampPosition(to, size().w, size().h) });
  };
  const click = (ev: MouseEvent) => {
    if (ev.detail === 0) setExpanded(!expanded()); // a keyboard click
  };
  const pointerGaze = (ev: PointerEvent) => {
    if (reducedMotion || desktopMode() || ev.timeStamp - lastGaze < 40) return;
    lastGaze = ev.timeStamp;
    setGaze(inlineGaze({ x: ev.clientX, y: ev.clientY }, prefs().position));
  };
  const resetGaze = () => setGaze({ x: 0, y: 0 });
  onMount(() => {
    window.addEventListener("pointermove", pointerGaze);
    document.documentElement.addEventListener("pointerleave", resetGaze);
    onCleanup(() => {
      window.removeEventListener("pointermove", pointerGaze);
      document.documentElement.removeEventListener("pointerleave", resetGaze);
    });
  });

  const panelActions = {
    back: () => act("back"),
    quiet: () => act("quiet"),
    hide: () => act("hide"),
    disable: () => act("disable"),
    collapse: () => act("dismiss"),
    mode: switchMode,
  };
  const restore = () => {
    batch(() => {
      savePrefs({ visible: true });
      setExpanded(true);
    });
  };
  const px = (n: number) => `${n}px`;
  return (
    <Show when={prefs().enabled && (desktopState() || !desktopRuntime)}>
      <div class="pet-inline" data-mode={desktopMode() ? "desktop" : "inline"}>
        <Show
          when={prefs().visible}
          fallback={
            <button
              type="button"
              class="pet-restore"
              data-tip="显示宠物"
              aria-label="显示宠物"
              style={{ left: px(prefs().position.x), top: px(prefs().position.y) }}
              onClick={restore}
            >
              🐾
            </button>
          }
        >
          <Show when={!desktopMode()}>
            <Show when={bubble() && !expanded()}>
              <PetBubble
                text={bubble()!.text}
                style={(() => {
                  const b = bubblePlace(prefs().position.x, prefs().position.y, size().w);
                  return { left: px(b.left), top: px(b.top) };
                })()}
              />
            </Show>
            <button
              type="button"
              class="pet-inline__pet"
              aria-label={petLabel(props.language(), snapshot().state)}
              aria-expanded={expanded()}
              data-tip={GESTURE_HINT}
              style={{ left: px(prefs().position.x), top: px(prefs().position.y) }}
              onPointerDown={down}
              onPointerMove={move}
              onPointerUp={up}
              onPointerCancel={up}
              onKeyDown={arrow}
              onClick={click}
            >
              <PetSprite skin={skin()} state={snapshot().state} petting={petting()} gaze={gaze()} />
            </button>
            <Show when={expanded()}>
              <PetPanel
                snapshot={snapshot()}
                quiet={prefs().quiet}
                desktop={false}
                error={modeError()}
                storageError={storageError()}
                actions={panelActions}
                style={(() => {
                  const b = panelPlace(prefs().position.x, prefs().position.y, size().w);
                  return { left: px(b.left), top: px(b.top) };
                })()}
              />
            </Show>
          </Show>
        </Show>
      </div>
    </Show>
  );
}
