import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createRecorder, MANUAL_KEY, OPEN_EVENT, POLL_MS } from "./controller";
import type { RecordingSession } from "./model";

const session = (phase: string, extra: Partial<RecordingSession> = {}): RecordingSession =>
  ({
    id: "s1",
    phase,
    target: "Display 1",
    path: "/v/KYN-1.mp4",
    duration: 0,
    size: 0,
    countdown_until: "2026-01-01T00:00:03Z",
    config: { request_id: "r", source_id: "screen:1", directory: "/v", cursor: true },
    ...extra,
  }) as RecordingSession;

function fakeClient(status: () => RecordingSession | null) {
  return {
    recordingCapabilities: vi.fn(async () => ({ supported: true, ready: true, reason: "" })),
    recordingSources: vi.fn(async () => [{ id: "screen:1", kind: "screen", name: "Display 1", thumbnail: "" }]),
    recordingDirectory: vi.fn(async () => "/v"),
    recordingStatus: vi.fn(async (_id: string) => status()),
    recordingStart: vi.fn(async (_c: unknown): Promise<RecordingSession> => session("countdown")),
    recordingStop: vi.fn(async () => session("cancelled")),
  };
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
};

let dispose: () => void = () => {};
beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  dispose();
  vi.useRealTimers();
});

function mount(client: ReturnType<typeof fakeClient>, offer: (p: string) => boolean, chat = () => "chat-1") {
  return createRoot((d) => {
    dispose = d;
    return createRecorder({ client: client as never, chatSession: chat, offer });
  });
}

describe("recorder", () => {
  it("finds a start whose answer was lost by its request id and shows it active", async () => {
    let current: RecordingSession | null = null;
    const client = fakeClient(() => current);
    client.recordingStart.mockImplementation(async () => {
      current = session("countdown");
      throw new Error("connection reset");
    });
    const r = mount(client, () => true);
    await flush();
    window.dispatchEvent(new Event(OPEN_EVENT));
    await flush();
    r.setSelected("screen:1");
    await r.start();
    const requestID = (client.recordingStart.mock.calls[0][0] as { request_id: string }).request_id;
    expect(client.recordingStatus).toHaveBeenCalledWith(requestID);
    expect(r.session()?.phase).toBe("countdown");
    expect(r.open()).toBe(false);
    expect(r.error()).toBe("");
    expect(localStorage.getItem(MANUAL_KEY)).toBe("s1");
  });

  it("attaches a finished manual recording once, and again later if a send held it back", async () => {
    let current: RecordingSession | null = session("recording");
    const client = fakeClient(() => current);
    let sending = true;
    const taken: string[] = [];
    const offer = (p: string) => {
      if (sending) return false;
      taken.push(p);
      return true;
    };
    const r = mount(client, offer);
    localStorage.setItem(MANUAL_KEY, "s1");
    await flush();
    current = session("completed");
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(r.saved()).toBe(true);
    expect(taken).toEqual([]);
    expect(localStorage.getItem(MANUAL_KEY)).toBe("s1");
    sending = false;
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(taken).toEqual(["/v/KYN-1.mp4"]);
    expect(localStorage.getItem(MANUAL_KEY)).toBeNull();
    await vi.advanceTimersByTimeAsync(POLL_MS * 3);
    expect(taken).toHaveLength(1);
  });

  it("leaves a recording started elsewhere alone and reopens the panel when its own fails", async () => {
    let current: RecordingSession | null = session("recording", { id: "core" });
    const client = fakeClient(() => current);
    const offer = vi.fn(() => true);
    const r = mount(client, offer);
    await flush();
    current = session("completed", { id: "core" });
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(offer).not.toHaveBeenCalled();
    expect(r.saved()).toBe(false);

    localStorage.setItem(MANUAL_KEY, "s1");
    current = session("recording");
    await vi.advanceTimersByTimeAsync(POLL_MS);
    current = session("failed", { reason: "recording.source_lost" });
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(r.open()).toBe(true);
    expect(r.error()).toBe("recording.source_lost");
  });

  it("does not poll again while a poll is still out", async () => {
    let release: (s: RecordingSession | null) => void = () => {};
    const client = fakeClient(() => null);
    mount(client, () => true);
    await flush();
    const before = client.recordingStatus.mock.calls.length;
    client.recordingStatus.mockImplementation(() => new Promise((res) => (release = res)));
    await vi.advanceTimersByTimeAsync(POLL_MS * 4);
    expect(client.recordingStatus.mock.calls.length).toBe(before + 1);
    release(null);
  });
});

describe("recorder opened early", () => {
  it("loads the sources once the capabilities arrive", async () => {
    const client = fakeClient(() => null);
    let answer: (v: { supported: boolean; ready: boolean; reason: string }) => void = () => {};
    client.recordingCapabilities.mockImplementationOnce(() => new Promise((res) => (answer = res)));
    const r = mount(client, () => true);
    window.dispatchEvent(new Event(OPEN_EVENT));
    await flush();
    expect(r.sources()).toHaveLength(0);
    answer({ supported: true, ready: true, reason: "" });
    await flush();
    expect(r.sources().map((s) => s.id)).toEqual(["screen:1"]);
  });
});
