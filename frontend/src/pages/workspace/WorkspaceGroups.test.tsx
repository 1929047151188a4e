import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LAST_EXTERNAL_APP_KEY, resetInstalledApps } from "../external/apps";
import { WorkspaceGroups } from "./WorkspaceGroups";

const tick = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  document.body.innerHTML = "";
  localStorage.removeItem(LAST_EXTERNAL_APP_KEY);
  resetInstalledApps();
});

describe("workspace context menu", () => {
  const state = {
    workspaces: [{ path: "/w/app", name: "app", active: true, removable: true, sessionCount: 1 }],
    sessions: [],
    settings: { meta: { defaultOpenApp: "files" } },
  };
  const mount = (client: Record<string, any>) => {
    const errors: string[] = [];
    const host = document.createElement("div");
    document.body.append(host);
    render(() => <WorkspaceGroups state={state as any} client={client as any} onError={(t) => errors.push(t)} />, host);
    host.querySelector(".ws-group")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 }));
    return { host, errors };
  };

  it.each([
    ["在文件管理器中显示", "revealInFileManager", ["/w/app"]],
    ["在外部应用中打开", "openInExternalApp", ["files", "/w/app"]],
    ["在此新建对话", "createSession", ["/w/app"]],
  ])("%s calls %s with the menu's workspace and closes the menu", async (label, method, args) => {
    const client: Record<string, any> = {
      revealInFileManager: vi.fn(async () => undefined),
      createSession: vi.fn(async () => null),
      openInExternalApp: vi.fn(async () => undefined),
      openFileInExternalApp: vi.fn(async () => undefined),
      listExternalApps: vi.fn(async () => [
        { id: "files", name: "Files", installed: true },
        { id: "vscode", name: "VS Code", installed: true, editor: true },
      ]),
    };
    const { host, errors } = mount(client);
    [...host.querySelectorAll<HTMLButtonElement>(".ws-context button")].find((b) => b.textContent?.trim() === label)!.click();
    await tick();
    await tick();
    expect(client[method]).toHaveBeenCalledWith(...args);
    expect(host.querySelector(".ws-context")).toBeNull();
    expect(errors).toEqual([]);
  });
  it("acts on the workspace of the menu opened last and views the chat it made", async () => {
    const two = {
      ...state,
      workspaces: [...state.workspaces, { path: "/w/lib", name: "lib", removable: true, sessionCount: 0 }],
    };
    const client = { createSession: vi.fn(async () => ({ currentSessionId: "s-new", sessions: [] })) };
    const opened: string[] = [];
    const host = document.createElement("div");
    document.body.append(host);
    render(() => <WorkspaceGroups state={two as any} client={client as any} onError={() => {}} onOpen={(id) => opened.push(id)} />, host);
    const [app, lib] = [...host.querySelectorAll(".ws-group")];
    app.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true }));
    // Straight to another group's menu, without closing the first.
    lib.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true }));
    [...host.querySelectorAll<HTMLButtonElement>(".ws-context button")].find((b) => b.textContent?.trim() === "在此新建对话")!.click();
    await tick();
    expect(client.createSession).toHaveBeenCalledWith("/w/lib");
    expect(opened).toEqual(["s-new"]);
  });
});
