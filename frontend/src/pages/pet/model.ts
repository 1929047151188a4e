// The companion's rules: its state from the sessions, its preferences and
// appearances, and the presentation the desktop windows draw from.
import type * as Bound from "../../bridge/bound";
import type { BootstrapState, Json } from "../../bridge/state";
import { type Language, translate } from "../../i18n/translate";
import { endedByUser } from "../chat/answers";

export type PetState = "idle" | "thinking" | "running_tools" | "waiting_user" | "success" | "error";
export type PetPicture = PetState | "petting";
export const PET_PICTURES: PetPicture[] = [
  "idle",
  "thinking",
  "running_tools",
  "waiting_user",
  "success",
  "error",
  "petting",
];
const BUSY = new Set<string>(["thinking", "running_tools", "waiting_user"]);
export const isBusy = (s: string) => BUSY.has(s);

export type PetSnapshot = Omit<Bound.PetSnapshot, "state"> & { state: PetState };
export const IDLE_SNAPSHOT: PetSnapshot = { state: "idle", sessionId: "", sessionTitle: "", turnKey: "" };

const lower = (v: unknown) => String(v ?? "").trim().toLowerCase();
const itemsOf = (m: Json | undefined): Json[] => (Array.isArray(m?.items) ? m!.items : []);
const messageStatus = (m: Json | undefined) => lower(m?.status ?? m?.state);

function lastAssistant(messages: Json[] | null): Json | undefined {
  if (!messages) return undefined;
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i]?.role === "assistant") return messages[i];
  return undefined;
}

function hasPendingPrompts(session: Json, prompts: Json[]): boolean {
  if (Number(session?.pendingPrompts ?? 0) > 0) return true;
  return prompts.some((p) => p?.sessionId === session?.id && lower(p?.status || "pending") === "pending");
}

// One session's state; `messages` only when they are the loaded ones of this session.
export function sessionPetState(session: Json, messages: Json[] | null, prompts: Json[] = []): PetState {
  const m = lastAssistant(messages);
  const status = messageStatus(m);
  const items = itemsOf(m);
  if (hasPendingPrompts(session, prompts) || status === "waiting" || items.some((it) => lower(it?.approval?.state) === "pending"))
    return "waiting_user";
  if (session?.running || status === "streaming") {
    const tool = items.some((it) => {
      if (it?.kind !== "tool_call" && it?.type !== "tool_call") return false;
      const st = lower(it?.status);
      if (st === "streaming" || st === "running") return true;
      const a = it?.approval;
      return st === "waiting" && lower(a?.kind || "approval") === "approval" && lower(a?.state) === "approved" && it?.result == null;
    });
    return tool ? "running_tools" : "thinking";
  }
  // A stop or a declined approval is the user's own act, not a fault to look into.
  if (status === "failed" || status === "error") return m && endedByUser(m) ? "idle" : "error";
  if (status === "completed") return "success";
  return "idle";
}

// The session the companion follows: the focused one while busy, then the one it
// followed, then one that needs the user, then any busy one, then the focused one.
export function choosePetSnapshot(state: BootstrapState | null, focusedId: string, previous: PetSnapshot): PetSnapshot {
  if (!state) return IDLE_SNAPSHOT;
  const sessions = state.sessions.filter((s) => s && !s.archived);
  const loaded = state.currentSessionId;
  const snap = (s: Json): PetSnapshot => {
    const messages = s.id === loaded ? state.messages : null;
    const last = lastAssistant(messages);
    return {
      state: sessionPetState(s, messages, state.prompts ?? []),
      sessionId: String(s.id ?? ""),
      sessionTitle: String(s.title ?? ""),
      turnKey: last?.id ? `${s.id}:${last.id}` : String(s.id ?? ""),
    };
  };
  const all = sessions.map(snap);
  const byId = (id: string) => all.find((x) => x.sessionId === id);
  const focused = focusedId ? byId(focusedId) : undefined;
  if (focused && isBusy(focused.state)) return focused;
  const last = previous.sessionId ? byId(previous.sessionId) : undefined;
  if (last && isBusy(last.state)) return last;
  return all.find((x) => x.state === "waiting_user") ?? all.find((x) => isBusy(x.state)) ?? focused ?? IDLE_SNAPSHOT;
}

// ---------------------------------------------------------------------------
// Preferences

export const PREFS_KEY = "kyn.desktop-pet.v1";
export interface PetPreferences {
  enabled: boolean;
  skinId: string;
  visible: boolean;
  quiet: boolean;
  position: { x: number; y: number };
}

export function clampPosition(p: { x: number; y: number }, width: number, height: number) {
  return {
    x: Math.min(Math.max(8, width - 88), Math.max(8, Math.round(p.x))),
    y: Math.min(Math.max(40, height - 88), Math.max(40, Math.round(p.y))),
  };
}

export function defaultPreferences(width: number, height: number): PetPreferences {
  return {
    enabled: true,
    skinId: "kyn.cat",
    visible: true,
    quiet: false,
    position: clampPosition({ x: width - 112, y: height - 270 }, width, height),
  };
}

export function readPreferences(text: string | null, width: number, height: number): PetPreferences {
  const d = defaultPreferences(width, height);
  if (!text) return d;
  try {
    const v = JSON.parse(text);
    if (!v || typeof v !== "object") return d;
    const pos = v.position && Number.isFinite(v.position.x) && Number.isFinite(v.position.y) ? v.position : d.position;
    return {
      enabled: typeof v.enabled === "boolean" ? v.enabled : true,
      skinId: typeof v.skinId === "string" && v.skinId ? v.skinId : "kyn.cat",
      visible: typeof v.visible === "boolean" ? v.visible : true,
      quiet: v.quiet === true,
      position: clampPosition(pos, width, height),
    };
  } catch {
    return d;
  }
}

// ---------------------------------------------------------------------------
// Appearances

export interface PetSkin {
  id: string;
  name: string;
  version: string;
  renderer: "cat" | "panda" | "images";
  author?: string;
  images?: Record<PetPicture, string>;
}

export const BUILTIN_SKINS: PetSkin[] = [
  { id: "kyn.cat", name: "小猫", version: "1.0.0", renderer: "cat" },
  { id: "kyn.panda", name: "KYN 熊猫", version: "1.0.0", renderer: "panda" },
];
export const SKINS_KEY = "kyn.desktop-pet.skins.v1";
export const MAX_PACKAGE_BYTES = 1048576;
export const MAX_CATALOGUE_CHARS = 3145728;
export const MAX_IMAGE_SIDE = 2048;

// A refusal with a fixed text, shown through the dictionary with its arguments.
export class PetError extends Error {
  constructor(
    message: string,
    readonly args?: Record<string, string>,
  ) {
    super(message);
  }
}

const ID = /^[a-z0-9][a-z0-9._-]{2,63}$/;
const VERSION = /^\d+\.\d+\.\d+$/;
const DATA_URL = /^data:image\/(png|webp|gif);base64,[A-Za-z0-9+/]+={0,2}$/;

// A package's manifest checked; its images' sizes are checked by `checkImages`.
export function parsePetPackage(text: string): PetSkin {
  if (new TextEncoder().encode(text).length > MAX_PACKAGE_BYTES) throw new PetError("宠物包不能超过 1 MiB");
  let v: any;
  try {
    v = JSON.parse(text);
  } catch {
    throw new PetError("无效的宠物包信息");
  }
  const name = typeof v?.name === "string" ? v.name.trim() : "";
  const ok =
    v &&
    typeof v === "object" &&
    v.schemaVersion === 1 &&
    typeof v.id === "string" &&
    ID.test(v.id) &&
    !v.id.startsWith("kyn.") &&
    name !== "" &&
    [...name].length <= 64 &&
    typeof v.version === "string" &&
    VERSION.test(v.version) &&
    (v.author === undefined || (typeof v.author === "string" && [...v.author].length <= 64)) &&
    v.images &&
    typeof v.images === "object";
  if (!ok) throw new PetError("无效的宠物包信息");
  const images = {} as Record<PetPicture, string>;
  for (const state of PET_PICTURES) {
    const url = v.images[state];
    if (typeof url !== "string" || !DATA_URL.test(url)) throw new PetError("缺少有效图片: {state}", { state });
    images[state] = url;
  }
  const skin: PetSkin = { id: v.id, name, version: v.version, renderer: "images", images };
  if (typeof v.author === "string" && v.author.trim()) skin.author = v.author.trim();
  return skin;
}

export type ImageSize = (url: string) => Promise<{ width: number; height: number }>;

export async function checkImages(skin: PetSkin, sizeOf: ImageSize): Promise<void> {
  const seen = new Map<string, PetPicture>();
  for (const state of PET_PICTURES) {
    const url = skin.images![state];
    if (!seen.has(url)) seen.set(url, state);
  }
  for (const [url, state] of seen) {
    let size: { width: number; height: number };
    try {
      size = await sizeOf(url);
    } catch {
      throw new PetError("缺少有效图片: {state}", { state });
    }
    if (!(size.width > 0 && size.height > 0)) throw new PetError("缺少有效图片: {state}", { state });
    if (size.width > MAX_IMAGE_SIDE || size.height > MAX_IMAGE_SIDE) throw new PetError("图片尺寸不能超过 2048px");
  }
}

export function readCatalogue(text: string | null): PetSkin[] {
  if (!text) return [];
  if (text.length > MAX_CATALOGUE_CHARS) throw new PetError("宠物目录过大");
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    throw new PetError("宠物目录已损坏");
  }
  if (!Array.isArray(v)) throw new PetError("宠物目录已损坏");
  const ids = new Set<string>();
  for (const s of v) {
    if (!s || typeof s.id !== "string") throw new PetError("宠物目录已损坏");
    if (ids.has(s.id)) throw new PetError("宠物 ID 重复");
    ids.add(s.id);
  }
  return v as PetSkin[];
}

// The imported appearances of this profile; an unreadable catalogue counts as none.
export function loadImportedSkins(): PetSkin[] {
  try {
    return readCatalogue(localStorage.getItem(SKINS_KEY));
  } catch {
    return [];
  }
}

export function writeCatalogue(skins: PetSkin[]): string {
  const text = JSON.stringify(skins);
  if (text.length > MAX_CATALOGUE_CHARS) throw new PetError("宠物目录已满，请先删除外观");
  return text;
}

export function addToCatalogue(skins: PetSkin[], skin: PetSkin): PetSkin[] {
  if (skins.some((s) => s.id === skin.id) || BUILTIN_SKINS.some((s) => s.id === skin.id))
    throw new PetError("宠物已存在，请先删除旧版本");
  return [...skins, skin];
}

export function removeFromCatalogue(skins: PetSkin[], id: string): PetSkin[] {
  if (BUILTIN_SKINS.some((s) => s.id === id)) throw new PetError("内置宠物不能删除");
  return skins.filter((s) => s.id !== id);
}

export const allSkins = (imported: PetSkin[]) => [...BUILTIN_SKINS, ...imported];

// ---------------------------------------------------------------------------
// Texts, presentation and placement

export const STATE_TEXT: Record<PetState, string> = {
  idle: "陪你待着",
  thinking: "正在想…",
  running_tools: "正在跑工具…",
  waiting_user: "等你确认",
  success: "这轮完成啦",
  error: "咦，回会话看看",
};
export const BADGE: Partial<Record<PetState, string>> = {
  thinking: "…",
  running_tools: "⚙",
  waiting_user: "?",
  success: "✓",
  error: "!",
};
export const COMPANION = "搭档宠物";
export const GESTURE_HINT = "单击看状态 · 长按逗宠 · 拖动或方向键换位置";

// Where an arrow key moves the pet: a step, a longer one with Shift; null for other keys.
export function keyedPosition(key: string, shift: boolean, p: { x: number; y: number }): { x: number; y: number } | null {
  const step = shift ? 64 : 16;
  const by: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
  const d = by[key];
  return d ? { x: p.x + d[0], y: p.y + d[1] } : null;
}
export const WAITING_BUBBLE = "等你准备好就好～";
export const PETTING_BUBBLE = "摸摸，陪你待一会儿～";
export const PETTING_BUSY_BUBBLE = "我看着进度～";

// The generated record, with the page's own narrower snapshot, language and skin.
export type PetPresentation = Omit<Bound.PetPresentation, "snapshot" | "language" | "enabled" | "skin"> & {
  snapshot: PetSnapshot;
  language: Language;
  enabled: boolean;
  skin: PetSkin;
};

export function petLabel(language: Language, state: PetState): string {
  return `${translate(language, COMPANION)} · ${translate(language, STATE_TEXT[state])}`;
}

// Inline placement of the bubble and the panel around a pet at (x, y).
export function bubblePlace(x: number, y: number, width: number) {
  return { left: Math.max(8, Math.min(x - 150, width - 228)), top: y >= 80 ? y - 48 : y + 72 };
}
export function panelPlace(x: number, y: number, width: number) {
  return { left: Math.max(8, Math.min(x - 240, width - 328)), top: y >= 144 ? y - 128 : y + 72 };
}

const clampUnit = (v: number) => Math.max(-1, Math.min(1, v));
// Inline gaze: the eyes sit 40, 32 from the pet's corner and look fully aside 240 away.
export function inlineGaze(pointer: { x: number; y: number }, position: { x: number; y: number }) {
  return { x: clampUnit((pointer.x - position.x - 40) / 240), y: clampUnit((pointer.y - position.y - 32) / 240) };
}

// The state held by a pet page: a state older than the held one is ignored.
export function takeNewer<T extends { revision: number }>(held: T | null, next: T | null | undefined): T | null {
  if (!next || typeof next.revision !== "number") return held;
  if (held && next.revision < held.revision) return held;
  return next;
}
