import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ArchivedPage } from "./ArchivedPage";

const settle = async () => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
};
afterEach(() => (document.body.innerHTML = ""));

function mount(client: Record<string, any>) {
  const opened: string[] = [];
  const host = document.createElement("div");
  document.body.append(host);
  render(() => <ArchivedPage client={client as any} language="zh" onOpen={(id) => opened.push(id)} />, host);
  return { host, opened };
}

const archived = [{ id: "s-old", title: "旧的对话", workspacePath: "/w/app" }];

describe("archived chats", () => {
  it("restores a chat and selects it, so it opens with its transcript", async () => {
    const calls: string[] = [];
    const client = {
      loadArchivedSessions: vi.fn(async () => archived),
      archiveSession: vi.fn(async (id: string, flag: boolean) => calls.push(`archive ${id} ${flag}`)),
      selectSession: vi.fn(async (ws: string, id: string) => calls.push(`select ${ws} ${id}`)),
    };
    const { host, opened } = mount(client);
    await settle();
    host.querySelector<HTMLButtonElement>('[data-id="s-old"] button')!.click();
    await settle();
    expect(calls).toEqual(["archive s-old false", "select /w/app s-old"]);
    expect(opened).toEqual(["s-old"]);
    expect(host.querySelector('[data-id="s-old"]')).toBeNull();
  });

  it("stays on the page with the reason when the chat cannot be opened", async () => {
    const client = {
      loadArchivedSessions: vi.fn(async () => archived),
      archiveSession: vi.fn(async () => ({})),
      selectSession: vi.fn(async () => {
        throw new Error("file does not exist");
      }),
    };
    const { host, opened } = mount(client);
    await settle();
    host.querySelector<HTMLButtonElement>('[data-id="s-old"] button')!.click();
    await settle();
    expect(opened).toEqual([]);
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("file does not exist");
  });
});
