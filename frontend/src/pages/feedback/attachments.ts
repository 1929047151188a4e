// What the feedback dialog accepts as attachments, and how it sends them.

export const MAX_ATTACHMENTS = 6;
export const IMAGE_LIMIT = 10485760;
export const VIDEO_LIMIT = 52428800;
export const MESSAGE_LIMIT = 4000;
export const CONTACT_LIMIT = 160;

const TYPES = ["image/jpeg", "image/png", "image/gif", "image/webp", "video/mp4", "video/webm", "video/quicktime"];
const BY_EXTENSION: Record<string, string> = {
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  png: "image/png",
  gif: "image/gif",
  webp: "image/webp",
  mp4: "video/mp4",
  webm: "video/webm",
  mov: "video/quicktime",
};

export const UNSUPPORTED = "格式不支持，仅支持图片（JPG/PNG/GIF/WebP）与视频（MP4/WebM/MOV）";
export const IMAGE_TOO_BIG = "超过图片上限 10MB";
export const VIDEO_TOO_BIG = "超过视频上限 50MB";
export const TOO_MANY = `附件最多 ${MAX_ATTACHMENTS} 个`;
export const UPLOAD_FAILED = "附件上传失败，请稍后重试";
export const SUBMIT_FAILED = "提交失败，请稍后重试";
export const READ_FAILED = "附件读取失败，请移除后重试";

export interface Attachment {
  id: string;
  name: string;
  type: string;
  size: number;
  video: boolean;
  previewURL?: string;
  file: Blob;
}

// The file's own type when it is one we take, else the one its extension names.
export function attachmentType(name: string, type: string): string | null {
  const t = (type ?? "").trim().toLowerCase();
  if (TYPES.includes(t)) return t;
  const dot = name.lastIndexOf(".");
  if (dot < 0) return null;
  return BY_EXTENSION[name.slice(dot + 1).toLowerCase()] ?? null;
}

let counter = 0;
const newID = (size: number) => `${size}-${Date.now()}-${(++counter).toString(36)}${Math.random().toString(36).slice(2, 8)}`;

export interface TakeResult {
  added: Attachment[];
  message: string; // the refusals joined with "；", "" when every file was taken
}

// Tests each file in turn against the types, the limits and the count.
export function takeFiles(
  current: readonly Attachment[],
  files: ArrayLike<File>,
  previewURL: (file: Blob) => string | undefined = () => undefined,
): TakeResult {
  const added: Attachment[] = [];
  const messages: string[] = [];
  for (const file of Array.from(files)) {
    const type = attachmentType(file.name ?? "", file.type ?? "");
    const video = !!type?.startsWith("video/");
    const name = file.name || (video ? "录屏.mp4" : "截图.png");
    if (!type) {
      messages.push(`「${name}」${UNSUPPORTED}`);
      continue;
    }
    if (!video && file.size > IMAGE_LIMIT) {
      messages.push(`「${name}」${IMAGE_TOO_BIG}`);
      continue;
    }
    if (video && file.size > VIDEO_LIMIT) {
      messages.push(`「${name}」${VIDEO_TOO_BIG}`);
      continue;
    }
    if (current.length + added.length >= MAX_ATTACHMENTS) {
      messages.push(TOO_MANY);
      break;
    }
    added.push({
      id: newID(file.size),
      name,
      type,
      size: file.size,
      video,
      previewURL: video ? undefined : previewURL(file),
      file,
    });
  }
  return { added, message: messages.join("；") };
}

function readBytes(file: Blob): Promise<ArrayBuffer> {
  if (typeof file.arrayBuffer === "function") return file.arrayBuffer();
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(r.result as ArrayBuffer);
    r.onerror = () => reject(r.error);
    r.readAsArrayBuffer(file);
  });
}

export async function fileBase64(file: Blob): Promise<string> {
  const bytes = new Uint8Array(await readBytes(file));
  let binary = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(binary);
}

export type Category = "problem" | "suggestion" | "other";

export interface FeedbackInput {
  category: Category;
  message: string;
  contact: string;
  env: string;
  attachments: readonly Attachment[];
}

export interface FeedbackCalls {
  uploadFeedbackAttachment(upload: { fileName: string; contentType: string; dataBase64: string }): Promise<any>;
  submitFeedback(submission: Record<string, unknown>): Promise<any>;
}

// Uploads the attachments one after another, then submits; the first failure stops it.
export async function sendFeedback(
  calls: FeedbackCalls,
  input: FeedbackInput,
  progress: (text: string) => void = () => undefined,
): Promise<{ ok: boolean; error: string }> {
  const urls: string[] = [];
  const n = input.attachments.length;
  for (let i = 0; i < n; i++) {
    const a = input.attachments[i];
    progress(`上传附件 ${i + 1}/${n}…`);
    let data: string;
    try {
      data = await fileBase64(a.file);
    } catch {
      return { ok: false, error: READ_FAILED };
    }
    const reply = await calls
      .uploadFeedbackAttachment({ fileName: a.name, contentType: a.type, dataBase64: data })
      .catch(() => null);
    if (!reply?.ok || !reply?.url) return { ok: false, error: reply?.error || UPLOAD_FAILED };
    urls.push(reply.url);
  }
  progress("");
  const submission: Record<string, unknown> = {
    category: input.category,
    message: input.message.trim(),
    env: input.env,
  };
  const contact = input.contact.trim();
  if (contact) submission.contact = contact;
  if (urls.length) submission.attachments = urls;
  const reply = await calls.submitFeedback(submission).catch(() => null);
  if (reply?.ok) return { ok: true, error: "" };
  return { ok: false, error: reply?.error || SUBMIT_FAILED };
}
