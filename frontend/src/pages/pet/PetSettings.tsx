// The companion's settings: on or off, and its appearance, built in or imported
// from a pet package.
import { Check, Move, Trash2, Upload } from "lucide-solid";
import { createSignal, For, onCleanup, onMount, Show } from "solid-js";
import type { PetDesktopState } from "../../bridge/bound";
import { hasDesktopRuntime, subscribe } from "../../bridge/runtime";
import { translate } from "../../i18n/translate";
import type { SettingsContext } from "../settings/sections";
import { createMover, type PetCaller, petCall } from "./desktop";
import {
  addToCatalogue,
  allSkins,
  checkImages,
  keyedPosition,
  loadImportedSkins,
  MAX_PACKAGE_BYTES,
  parsePetPackage,
  PetError,
  type PetPreferences,
  PREFS_KEY,
  readCatalogue,
  readPreferences,
  removeFromCatalogue,
  SKINS_KEY,
  takeNewer,
  writeCatalogue,
} from "./model";
import { PetSprite } from "./PetSprite";
import "./pet.css";

const decodedSize = async (url: string) => {
  const img = new Image();
  img.src = url;
  await img.decode();
  return { width: img.naturalWidth, height: img.naturalHeight };
};

const readText = (f: File) =>
  new Promise<string>((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result ?? ""));
    r.onerror = () => reject(r.error);
    r.readAsText(f);
  });

// The desktop pet never takes the keyboard: here a keyboard user moves it. The focus stays
// on this button all along; the arrow keys move the pet (Shift further), Enter ends the
// move where it is and Escape puts the pet back.
function DesktopPetMove(props: { call: PetCaller; listen: typeof subscribe }) {
  const [state, setState] = createSignal<PetDesktopState | null>(null);
  const [moving, setMoving] = createSignal(false);
  const [failed, setFailed] = createSignal(false);
  const take = (s: unknown) => setState((held) => takeNewer(held, s as PetDesktopState));
  const mover = createMover(props.call, take, () => setFailed(true));
  let from: { X: number; Y: number } | null = null;
  onMount(() => {
    const off = props.listen("kyn:pet:state", (ev) => take(ev.data));
    props.call("State").then(take, () => {});
    onCleanup(off);
  });
  const p = (): Partial<PetDesktopState["presentation"]> => state()?.presentation ?? {};
  const desktop = () => state()?.supported === true && state()?.mode === "desktop";
  const shown = () => !!state()?.ready && p().enabled !== false && !!p().visible && !p().fullscreen;
  const start = () => {
    const b = state()?.layout?.bounds;
    if (!b || !shown()) return;
    from = { X: b.X, Y: b.Y };
    setFailed(false);
    setMoving(true);
  };
  const end = () => {
    from = null;
    setMoving(false);
  };
  const putBack = async () => {
    const back = from;
    end();
    await mover.settled();
    const b = state()?.layout?.bounds;
    if (back && b && (b.X !== back.X || b.Y !== back.Y)) mover.by(back.X - b.X, back.Y - b.Y);
  };
  const keys = (ev: KeyboardEvent) => {
    if (!moving() || ev.altKey || ev.ctrlKey || ev.metaKey) return;
    const to = keyedPosition(ev.key, ev.shiftKey, { x: 0, y: 0 });
    if (to) {
      ev.preventDefault();
      mover.by(to.x, to.y);
    } else if (ev.key === "Enter") {
      ev.preventDefault(); // not also a click that starts again
      end();
    } else if (ev.key === "Escape") {
      ev.preventDefault();
      ev.stopPropagation();
      void putBack();
    }
  };
  return (
    <Show when={desktop()}>
      <div class="settings-row pet-settings__move">
        <span class="settings-row__text">
          <span class="settings-row__label">桌面上的位置</span>
          <span class="settings-row__desc" id="pet-move-hint">
            {moving() ? "方向键移动，按住 Shift 移得更远；Enter 完成，Esc 放回原处" : "用键盘移动桌面上的宠物"}
          </span>
        </span>
        <span class="settings-row__control">
          <Show when={failed()}>
            <span class="pet-settings__error" role="alert">
              操作未完成
            </span>
          </Show>
          <button
            type="button"
            class="settings-button"
            data-action="move"
            aria-pressed={moving()}
            aria-describedby="pet-move-hint"
            disabled={!shown()}
            onClick={() => (moving() ? end() : start())}
            onKeyDown={keys}
            onBlur={end}
          >
            <Move size={12} /> 移动宠物
          </button>
        </span>
      </div>
    </Show>
  );
}

export function PetSettings(props: { ctx: SettingsContext; call?: PetCaller; listen?: typeof subscribe; desktop?: boolean }) {
  const read = () => readPreferences(localStorage.getItem(PREFS_KEY), window.innerWidth, window.innerHeight);
  const [prefs, setPrefs] = createSignal<PetPreferences>(read());
  const [imported, setImported] = createSignal(loadImportedSkins());
  const [error, setError] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  let file!: HTMLInputElement;

  const show = (err: unknown) =>
    setError(err instanceof PetError ? translate(props.ctx.language, err.message, err.args) : String((err as Error)?.message ?? err));
  const save = (patch: Partial<PetPreferences>) => {
    const next = { ...prefs(), ...patch };
    setPrefs(next);
    try {
      localStorage.setItem(PREFS_KEY, JSON.stringify(next));
    } catch {
      setError("偏好未能保存");
    }
    window.dispatchEvent(new CustomEvent("kyn:pet:preferences", { detail: next }));
  };
  const storeCatalogue = (next: ReturnType<typeof loadImportedSkins>) => {
    localStorage.setItem(SKINS_KEY, writeCatalogue(next));
    setImported(next);
    window.dispatchEvent(new CustomEvent("kyn:pet:skins"));
  };
  const current = () => {
    try {
      return readCatalogue(localStorage.getItem(SKINS_KEY));
    } catch (err) {
      show(err);
      throw err;
    }
  };

  const importFile = async (f: File) => {
    setError("");
    if (f.size > MAX_PACKAGE_BYTES) return setError("宠物包不能超过 1 MiB");
    setBusy(true);
    try {
      const skin = parsePetPackage(await readText(f));
      await checkImages(skin, decodedSize);
      storeCatalogue(addToCatalogue(current(), skin));
      save({ skinId: skin.id });
    } catch (err) {
      show(err);
    } finally {
      setBusy(false);
    }
  };
  const remove = (id: string) => {
    setError("");
    try {
      storeCatalogue(removeFromCatalogue(current(), id));
      if (prefs().skinId === id) save({ skinId: "kyn.cat" });
    } catch (err) {
      show(err);
    }
  };

  onMount(() => {
    const refresh = () => {
      setPrefs(read());
      setImported(loadImportedSkins());
    };
    window.addEventListener("kyn:pet:preferences", refresh);
    window.addEventListener("storage", refresh);
    onCleanup(() => {
      window.removeEventListener("kyn:pet:preferences", refresh);
      window.removeEventListener("storage", refresh);
    });
  });

  const skins = () => allSkins(imported());
  const missing = () => !skins().some((s) => s.id === prefs().skinId);
  return (
    <section class="settings-section pet-settings" data-section="companion">
      <h2>搭档宠物</h2>
      <label class="settings-row">
        <span class="settings-row__label">开启宠物</span>
        <span class="settings-row__control">
          <input
            type="checkbox"
            name="pet-enabled"
            checked={prefs().enabled}
            onChange={() => save({ enabled: !prefs().enabled, visible: true })}
          />
        </span>
      </label>
      <Show when={props.desktop ?? hasDesktopRuntime()}>
        <DesktopPetMove call={props.call ?? petCall} listen={props.listen ?? subscribe} />
      </Show>
      <Show when={missing()}>
        <p class="pet-settings__error" role="alert">
          所选外观不可用，请重新选择。
        </p>
      </Show>
      <div class="pet-settings__grid">
        <For each={skins()}>
          {(s) => (
            <div class="pet-settings__skin" data-skin={s.id} aria-selected={prefs().skinId === s.id}>
              <button type="button" class="pet-settings__pick" onClick={() => save({ skinId: s.id })}>
                <PetSprite skin={s} state="idle" petting={false} gaze={{ x: 0, y: 0 }} />
                <span class="pet-settings__name">{s.renderer === "images" ? s.name : translate(props.ctx.language, s.name)}</span>
                <span class="pet-settings__meta">
                  {s.renderer === "images" ? `${s.author ? s.author + " · " : ""}${s.version}` : "内置"}
                </span>
                <Show when={prefs().skinId === s.id}>
                  <Check size={14} class="pet-settings__chosen" />
                </Show>
              </button>
              <Show when={s.renderer === "images"}>
                <button type="button" class="pet-settings__remove" data-action="remove" onClick={() => remove(s.id)}>
                  <Trash2 size={12} /> 删除
                </button>
              </Show>
            </div>
          )}
        </For>
      </div>
      <div class="pet-settings__import">
        <button type="button" disabled={busy()} onClick={() => file.click()}>
          <Upload size={12} /> 导入宠物包
        </button>
        <input
          ref={file}
          type="file"
          accept=".json,application/json"
          hidden
          onChange={(e) => {
            const f = e.currentTarget.files?.[0];
            e.currentTarget.value = "";
            if (f) void importFile(f);
          }}
        />
        <Show when={error()}>
          <span class="pet-settings__error" role="alert">
            {error()}
          </span>
        </Show>
      </div>
    </section>
  );
}
