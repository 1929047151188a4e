import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PreviewPanel } from "./PreviewPanel";
import { closePreview, connectAttachments, importFiles, openPreview, previewTabs } from "./store";
import { LAST_EXTERNAL_APP_KEY, resetInstalledApps } from "../external/apps";

const tick = () => new Promise((r) => setTimeout(r, 0));
const cleanups: Array<() => void> = [];
afterEach(() => {
  cleanups.splice(0).forEach((f) => f());
  for (const t of previewTabs()) closePreview(t.id);
  localStorage.removeItem(LAST_EXTERNAL_APP_KEY);
  resetInstalledApps();
});

function mount(client: Record<string, any>, defaultApp = "") {
  const opened = vi.fn();
  connectAttachments(client as any, opened);
  const host = document.createElement("div");
  document.body.append(host);
  const dispose = render(
    () => <PreviewPanel client={client as any} defaultApp={defaultApp} maximized={false} close={() => {}} restore={() => {}} />,
    host,
  );
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  return { host, opened };
}

describe("preview panel", () => {
  it("frames a PDF unsandboxed and a web page sandboxed", async () => {
    const previewArtifact = vi.fn(async (path: string) => ({
      name: path.split("/").pop(),
      path,
      mime: path.endsWith(".pdf") ? "application/pdf" : "text/html; charset=utf-8",
      url: `/kyn/preview-asset?path=${encodeURIComponent(path)}`,
    }));
    const { host, opened } = mount({ previewArtifact });
    openPreview("/w/report.pdf");
    await tick();
    expect(opened).toHaveBeenCalled();
    let frame = host.querySelector("iframe")!;
    expect(frame.getAttribute("src")).toContain("report.pdf");
    expect(frame.hasAttribute("sandbox")).toBe(false);
    openPreview("/w/page.html");
    await tick();
    frame = host.querySelector("iframe")!;
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts allow-popups allow-forms");
    expect(host.querySelectorAll(".preview-tab")).toHaveLength(2);
  });

  it("shows a missing file's title with the raw text and retries", async () => {
    const previewWorkspaceFile = vi
      .fn()
      .mockRejectedValueOnce(new Error("open /w/a.txt: no such file or directory"))
      .mockResolvedValueOnce({ name: "a.txt", path: "/w/a.txt", language: "text", content: "hello\n" });
    const { host } = mount({ previewWorkspaceFile });
    openPreview("/w/a.txt", { line: 4 });
    await tick();
    expect(host.querySelector(".preview-state strong")?.textContent).toBe("文件不存在，可能已被移动或删除");
    expect(host.querySelector(".preview-state code")?.textContent).toBe("open /w/a.txt: no such file or directory");
    expect(host.querySelector(".preview-header__path")?.textContent).toBe("/w/a.txt:4");
    expect(previewWorkspaceFile).toHaveBeenCalledWith("/w/a.txt", 4);
    (host.querySelector(".preview-state button") as HTMLButtonElement).click();
    await tick();
    expect(host.querySelector(".preview-file__code")?.textContent).toContain("hello");
  });

  it("tells a refused image in the page's words, without the check's English", async () => {
    const previewAttachment = vi.fn().mockRejectedValue(new Error("path is outside attachment roots"));
    const { host } = mount({ previewAttachment });
    openPreview("/home/u/x.png");
    await tick();
    expect(host.querySelector(".preview-state strong")?.textContent).toBe("只能预览工作区内的文件或你添加的附件");
    expect(host.querySelector(".preview-view")?.textContent).not.toMatch(/outside|roots/);
  });

  it("never loads browser or capture paths as files", () => {
    const previewWorkspaceFile = vi.fn();
    mount({ previewWorkspaceFile });
    openPreview("browser://tab/1");
    openPreview("capture://x");
    expect(previewWorkspaceFile).not.toHaveBeenCalled();
    expect(previewTabs()).toHaveLength(0);
  });
});

describe("importing pasted files", () => {
  it("refuses a file over 20 MB and still imports the others", async () => {
    const importAttachment = vi.fn(async (name: string) => ({ name, path: `/cache/${name}` }));
    connectAttachments({ importAttachment } as any, () => {});
    const big = new File(["x"], "big.png", { type: "image/png" });
    Object.defineProperty(big, "size", { value: 25 * 1024 * 1024 });
    const small = new File(["abc"], "s.png", { type: "image/png" });
    const empty = new File([], "e.png");
    const r = await importFiles([big, small, empty]);
    expect(r.added).toEqual([{ name: "s.png", path: "/cache/s.png" }]);
    expect(r.errors).toEqual(["big.png: 附件超过 20MB 限制"]);
    expect(importAttachment).toHaveBeenCalledWith("s.png", "image/png", btoa("abc"));
  });

  it("reports a record without a path", async () => {
    connectAttachments({ importAttachment: vi.fn(async () => ({ name: "x" })) } as any, () => {});
    const r = await importFiles([new File(["a"], "x.bin")]);
    expect(r.errors).toEqual(["x.bin: 附件导入服务未返回有效文件路径"]);
  });

  describe("opening the file in another application", () => {
    const apps = [
      { id: "files", name: "Files", installed: true },
      { id: "terminal", name: "Terminal", installed: true },
      { id: "cursor", name: "Cursor", installed: false, editor: true },
      { id: "vscode", name: "VS Code", installed: true, editor: true },
    ];
    const client = () => ({
      previewWorkspaceFile: vi.fn(async (path: string) => ({ path, content: "x", language: "text" })),
      listExternalApps: vi.fn(async () => apps),
      openFileInExternalApp: vi.fn(async () => undefined),
      openInExternalApp: vi.fn(async () => undefined),
    });
    const openButton = (host: HTMLElement) => host.querySelector<HTMLButtonElement>('[data-action="open-external"]')!;

    it.each([
      // saved default, last chosen, what a plain click opens with
      ["", "", "vscode"],
      ["files", "", "files"],
      ["files", "vscode", "vscode"],
      ["cursor", "", "vscode"], // not installed: the first installed editor
    ])("default %j, last %j: %s", async (saved, last, want) => {
      if (last) localStorage.setItem(LAST_EXTERNAL_APP_KEY, last);
      const c = client();
      const { host } = mount(c, saved);
      openPreview("src/main.go", { line: 12 });
      await tick();
      await tick();
      openButton(host).click();
      await tick();
      if (want === "files") {
        expect(c.openInExternalApp).toHaveBeenCalledWith("files", "src/main.go");
        expect(c.openFileInExternalApp).not.toHaveBeenCalled();
      } else {
        expect(c.openFileInExternalApp).toHaveBeenCalledWith(want, "src/main.go", 12);
      }
    });

    it("remembers the application chosen from the list", async () => {
      const c = client();
      const { host } = mount(c, "vscode");
      openPreview("notes.md");
      await tick();
      await tick();
      host.querySelector<HTMLButtonElement>('[aria-label="打开方式"]')!.click();
      await tick();
      const items = [...host.querySelectorAll<HTMLButtonElement>(".open-with__menu button")];
      expect(items.map((b) => b.textContent)).toEqual(["文件管理器", "终端", "VS Code"]);
      items.find((b) => b.dataset.app === "terminal")!.click();
      await tick();
      expect(c.openInExternalApp).toHaveBeenCalledWith("terminal", "notes.md");
      expect(localStorage.getItem(LAST_EXTERNAL_APP_KEY)).toBe("terminal");
      openButton(host).click();
      await tick();
      expect(c.openInExternalApp).toHaveBeenCalledTimes(2);
    });

    it("shows the refusal of the back end", async () => {
      const c = client();
      c.openFileInExternalApp.mockRejectedValueOnce(new Error("该应用未在本机安装"));
      const { host } = mount(c);
      openPreview("a.txt");
      await tick();
      await tick();
      openButton(host).click();
      await tick();
      await tick();
      expect(host.querySelector(".open-with__error")?.textContent).toBe("该应用未在本机安装");
    });
  });
});
