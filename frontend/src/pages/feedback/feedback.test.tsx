import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { type Attachment, sendFeedback, takeFiles, TOO_MANY, IMAGE_TOO_BIG } from "./attachments";
import { FeedbackDialog } from "./FeedbackDialog";

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
};

// A file whose size is what it claims, without allocating it.
function fakeFile(name: string, type: string, size: number, body = "x"): File {
  const f = new File([body], name, { type });
  Object.defineProperty(f, "size", { value: size });
  return f;
}

describe("attachments", () => {
  it("takes six of seven images and says why the last is left", () => {
    const files = Array.from({ length: 7 }, (_, i) => fakeFile(`p${i}.png`, "image/png", 100));
    const r = takeFiles([], files);
    expect(r.added).toHaveLength(6);
    expect(r.message).toBe(TOO_MANY);
  });
  it("refuses a 12 MB PNG but takes a 12 MB MP4, and types files by extension", () => {
    const r = takeFiles([], [
      fakeFile("big.png", "image/png", 12 * 1024 * 1024),
      fakeFile("clip.MP4", "", 12 * 1024 * 1024),
      fakeFile("notes.txt", "text/plain", 10),
      fakeFile("", "image/png", 10),
    ]);
    expect(r.added.map((a) => [a.name, a.type, a.video])).toEqual([
      ["clip.MP4", "video/mp4", true],
      ["截图.png", "image/png", false],
    ]);
    expect(r.message).toBe(`「big.png」${IMAGE_TOO_BIG}；「notes.txt」格式不支持，仅支持图片（JPG/PNG/GIF/WebP）与视频（MP4/WebM/MOV）`);
  });
});

describe("sending", () => {
  const attachment = (name: string): Attachment => ({ id: name, name, type: "image/png", size: 2, video: false, file: new Blob(["hi"]) });

  it("uploads in turn and submits the addresses with the trimmed texts", async () => {
    const calls = {
      uploadFeedbackAttachment: vi.fn(async (u: any) => ({ ok: true, url: `https://cdn/${u.fileName}` })),
      submitFeedback: vi.fn(async () => ({ ok: true })),
    };
    const progress: string[] = [];
    const r = await sendFeedback(
      calls,
      { category: "suggestion", message: "  more  ", contact: "  ", env: "UA", attachments: [attachment("a.png"), attachment("b.png")] },
      (t) => progress.push(t),
    );
    expect(r).toEqual({ ok: true, error: "" });
    expect(calls.uploadFeedbackAttachment.mock.calls[0][0]).toEqual({ fileName: "a.png", contentType: "image/png", dataBase64: "aGk=" });
    expect(progress.slice(0, 2)).toEqual(["上传附件 1/2…", "上传附件 2/2…"]);
    expect(calls.submitFeedback).toHaveBeenCalledWith({
      category: "suggestion",
      message: "more",
      env: "UA",
      attachments: ["https://cdn/a.png", "https://cdn/b.png"],
    });
  });

  it("stops before submitting when the second upload fails", async () => {
    const calls = {
      uploadFeedbackAttachment: vi
        .fn()
        .mockResolvedValueOnce({ ok: true, url: "https://cdn/1" })
        .mockResolvedValueOnce({ ok: false, error: "图片最大 10MB" }),
      submitFeedback: vi.fn(),
    };
    const r = await sendFeedback(calls, { category: "problem", message: "m", contact: "", env: "", attachments: [attachment("a"), attachment("b")] });
    expect(r).toEqual({ ok: false, error: "图片最大 10MB" });
    expect(calls.submitFeedback).not.toHaveBeenCalled();

    calls.uploadFeedbackAttachment.mockResolvedValueOnce({ ok: true });
    expect((await sendFeedback(calls, { category: "problem", message: "m", contact: "", env: "", attachments: [attachment("a")] })).error).toBe(
      "附件上传失败，请稍后重试",
    );
  });
});

describe("feedback dialog", () => {
  const cleanups: Array<() => void> = [];
  afterEach(() => cleanups.splice(0).forEach((f) => f()));

  function mount(client: any, onClose = vi.fn()) {
    const host = document.createElement("div");
    document.body.append(host);
    const dispose = render(() => <FeedbackDialog client={client} onClose={onClose} feedbackURL="https://kyn.example/feedback" />, host);
    cleanups.push(() => {
      dispose();
      host.remove();
    });
    return { host, onClose };
  }
  const type = (el: HTMLTextAreaElement, text: string) => {
    el.value = text;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };

  it("sends only with a message, shows the error with the web link, then thanks", async () => {
    const client = { submitFeedback: vi.fn().mockResolvedValueOnce({ ok: false }).mockResolvedValueOnce({ ok: true }) };
    const { host, onClose } = mount(client);
    const send = host.querySelector('[data-action="send"]') as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    expect(host.textContent).toContain("将自动附带版本 dev 与平台 unknown");
    (host.querySelector('[data-category="other"]') as HTMLButtonElement).click();
    const text = host.querySelector("textarea")!;
    expect(text.placeholder).toBe("想对我们说…");
    type(text, "  hello ");
    expect(send.disabled).toBe(false);
    send.click();
    await flush();
    expect(client.submitFeedback.mock.calls[0][0]).toMatchObject({ category: "other", message: "hello" });
    expect(host.querySelector('[role="alert"]')!.textContent).toContain("提交失败，请稍后重试");
    expect(host.querySelector('a[target="_blank"]')!.getAttribute("href")).toBe("https://kyn.example/feedback");
    send.click();
    await flush();
    expect(host.querySelector('[data-state="done"]')!.textContent).toContain("已收到，感谢反馈！");
    // A key goes to the focused control and bubbles up from there.
    (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(onClose).toHaveBeenCalled();
  });
});
