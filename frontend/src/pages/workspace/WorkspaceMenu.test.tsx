import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { chosenFolder, WorkspaceMenu } from "./WorkspaceMenu";

const tick = () => new Promise((r) => setTimeout(r, 0));
afterEach(() => (document.body.innerHTML = ""));

describe("the folder the chooser answered", () => {
  it.each([
    ["the dialog's record", { paths: ["/w/new"], cancelled: false }, "/w/new"],
    ["the first of several", { paths: ["/w/a", "/w/b"], cancelled: false }, "/w/a"],
    ["a cancelled dialog", { paths: [], cancelled: true }, ""],
    ["a cancelled dialog without a list", { paths: null, cancelled: true }, ""],
    ["a bare list", ["/w/list"], "/w/list"],
    ["a bare path", " /w/text ", "/w/text"],
    ["nothing", null, ""],
  ])("%s", (_what, reply, want) => expect(chosenFolder(reply)).toBe(want));
});

describe("choosing a workspace folder", () => {
  const pick = async (client: Record<string, any>) => {
    const errors: string[] = [];
    const opened: number[] = [];
    const host = document.createElement("div");
    document.body.append(host);
    const state = { activeWorkspace: "/w/app", workspaces: [{ path: "/w/app", name: "app", removable: false }] };
    render(
      () => <WorkspaceMenu state={state as any} client={client as any} onOpened={() => opened.push(1)} showError={(t) => errors.push(t)} />,
      host,
    );
    host.querySelector<HTMLButtonElement>(".ws-menu__trigger")!.click();
    host.querySelector<HTMLButtonElement>('[data-action="choose-folder"]')!.click();
    for (let i = 0; i < 4; i++) await tick();
    return { errors, opened };
  };

  it("switches to the folder picked in the dialog", async () => {
    const client = {
      openWorkspaceDialog: vi.fn(async () => ({ paths: ["/w/picked"], cancelled: false })),
      selectWorkspace: vi.fn(async () => ({})),
    };
    const { errors, opened } = await pick(client);
    expect(client.selectWorkspace).toHaveBeenCalledWith("/w/picked");
    expect(opened).toEqual([1]);
    expect(errors).toEqual([]);
  });

  it("does nothing when the dialog is cancelled", async () => {
    const client = { openWorkspaceDialog: vi.fn(async () => ({ paths: [], cancelled: true })), selectWorkspace: vi.fn() };
    const { errors } = await pick(client);
    expect(client.selectWorkspace).not.toHaveBeenCalled();
    expect(errors).toEqual([]);
  });

  it("shows why the switch failed", async () => {
    const client = {
      openWorkspaceDialog: vi.fn(async () => ({ paths: ["/w/gone"], cancelled: false })),
      selectWorkspace: vi.fn(async () => {
        throw new Error("工作区不存在");
      }),
    };
    const { errors, opened } = await pick(client);
    expect(errors).toEqual(["工作区不存在"]);
    expect(opened).toEqual([]);
  });

  it("shows a failed dialog", async () => {
    const client = {
      openWorkspaceDialog: vi.fn(async () => {
        throw new Error("current window is not ready");
      }),
      selectWorkspace: vi.fn(),
    };
    const { errors } = await pick(client);
    expect(errors).toEqual(["current window is not ready"]);
    expect(client.selectWorkspace).not.toHaveBeenCalled();
  });
});
