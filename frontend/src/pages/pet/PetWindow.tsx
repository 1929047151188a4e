// The desktop pet windows' pages: the pet itself ("/?pet=desktop") and its bubble
// and panel ("/?pet=desktop&surface=details"). They draw what the service sends;
// the pet window's pointer input is handled natively, outside the page.
import { createEffect, createSignal, onCleanup, onMount, Show } from "solid-js";
import { render } from "solid-js/web";
import type { PetDesktopState } from "../../bridge/bound";
import { errorText } from "../../bridge/errors";
import { subscribe } from "../../bridge/runtime";
import { install, type Language } from "../../i18n/translate";
import { type PetCaller, petCall } from "./desktop";
import { IDLE_SNAPSHOT, type PetSkin, type PetSnapshot, takeNewer } from "./model";
import { PetBubble, PetPanel } from "./PetPanel";
import { type Gaze, PetSprite } from "./PetSprite";
import "./pet.css";

export type PetWindowSurface = "pet" | "details";

export function PetWindow(props: {
  surface: PetWindowSurface;
  onLanguage?: (l: Language) => void;
  call?: PetCaller;
  listen?: typeof subscribe;
}) {
  const call = props.call ?? petCall;
  const listen = props.listen ?? subscribe;
  const [state, setState] = createSignal<PetDesktopState | null>(null);
  const [gaze, setGaze] = createSignal<Gaze>({ x: 0, y: 0 });
  const [error, setError] = createSignal("");
  const take = (s: unknown) => setState((held) => takeNewer(held, s as PetDesktopState));
  const p = (): Partial<PetDesktopState["presentation"]> => state()?.presentation ?? {};
  // The snapshot and the skin are the main window's own, passed back as it sent them.
  const snapshot = (): PetSnapshot => ({ ...IDLE_SNAPSHOT, ...(p().snapshot ?? {}) }) as PetSnapshot;
  const skin = () => (p().skin as PetSkin | undefined) ?? null;
  const act = (action: string) => void call("Action", action).catch(() => setError("操作未完成"));
  const keys = (ev: KeyboardEvent) => ev.key === "Escape" && act("dismiss");

  onMount(() => {
    const offs = [
      listen("kyn:pet:state", (ev) => take(ev.data)),
      listen("kyn:pet:gaze", (ev) => {
        if (!p().quiet && ev.data) setGaze({ x: Number(ev.data.x) || 0, y: Number(ev.data.y) || 0 });
      }),
    ];
    window.addEventListener("keydown", keys);
    call("Ready", props.surface)
      .then(take)
      .catch((err) => setError(errorText(err)));
    onCleanup(() => {
      offs.forEach((off) => off());
      window.removeEventListener("keydown", keys);
    });
  });

  createEffect(() => props.onLanguage?.(p().language === "en" ? "en" : "zh"));

  const drawn = () => state()?.ready && state()?.mode === "desktop";
  // The layout's points are not typed for the page yet: a coordinate that is not a number is the inset.
  const at = (pt: unknown) => {
    const { x, y } = (pt ?? {}) as { x?: unknown; y?: unknown };
    return { left: `${typeof x === "number" ? x : 4}px`, top: `${typeof y === "number" ? y : 4}px` };
  };
  return (
    <div class="pet-window" data-surface={props.surface} data-revision={state()?.revision ?? 0}>
      <Show when={drawn()}>
        <Show
          when={props.surface === "pet"}
          fallback={
            <Show
              when={p().expanded}
              fallback={
                <Show when={p().bubble}>
                  <PetBubble text={p().bubble ?? ""} style={at(state()!.layout.bubble)} />
                </Show>
              }
            >
              <PetPanel
                snapshot={snapshot()}
                quiet={!!p().quiet}
                desktop
                error={error()}
                storageError={!!p().storageError}
                style={at(state()!.layout.panel)}
                actions={{
                  back: () => act("back"),
                  quiet: () => act("quiet"),
                  hide: () => act("hide"),
                  disable: () => act("disable"),
                  collapse: () => act("dismiss"),
                  mode: () => void call("Mode", "inline").catch(() => setError("操作未完成")),
                }}
              />
            </Show>
          }
        >
          <div class="pet-window__pet" style={at(state()!.layout.pet)}>
            <PetSprite skin={skin()} state={snapshot().state} petting={!!p().petting} gaze={gaze()} />
          </div>
        </Show>
      </Show>
    </div>
  );
}

export function mountPetWindow(root: HTMLElement, search: string): void {
  const surface: PetWindowSurface = new URLSearchParams(search).get("surface") === "details" ? "details" : "pet";
  document.documentElement.classList.add("pet-surface");
  // The page follows the language the main window sends with the presentation.
  const translator = install(root, "zh");
  render(() => <PetWindow surface={surface} onLanguage={(l) => translator.setLanguage(l)} />, root);
}
