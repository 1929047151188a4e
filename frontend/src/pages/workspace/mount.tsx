// What the application frame mounts of the workspace views: the header's menu
// and badge, the git strip above the chat, and the preview panel's tools.

import { Eye, FolderTree, Globe, Quote } from "lucide-solid";
import { createEffect, createSignal, type JSX, on, Show } from "solid-js";
import { activeTabId } from "../attachments/store";
import { openBrowserTab } from "../browser/tab";
import type { Client } from "../../bridge/client";
import type { BootstrapState } from "../../bridge/state";
import { CaptureBoard } from "./CaptureBoard";
import { CaptureEditorHost } from "./captureHost";
import { PINNED_KEY } from "./captures";
import { FileTree } from "./FileTree";
import { CommitReminder, currentSession, dispatchToAgent, GitBadge, GitMenu } from "./GitViews";
import type { WorkspaceGitSummary } from "../../bridge/bound";
import { commitDispatchText } from "./git";
import { WorkspaceMenu } from "./WorkspaceMenu";

export interface GitSource {
  summary: () => WorkspaceGitSummary | null;
  load: () => Promise<WorkspaceGitSummary | null>;
  revision: () => number;
  filesChanged: () => void;
}

export interface FrameProps {
  state: BootstrapState | null;
  client: Client;
  viewed: string;
  git: GitSource;
  showError: (text: string) => void;
}

const dispatcher = (p: FrameProps) => (text: string) =>
  void dispatchToAgent(p.client, p.state, p.viewed, text).then((msg) => msg && p.showError(msg));

export function WorkspaceHeader(props: FrameProps & { onOpened: () => void }) {
  return (
    <>
      <WorkspaceMenu state={props.state} client={props.client} onOpened={props.onOpened} showError={props.showError} />
      <CaptureEditorHost client={props.client} state={props.state} />
      <GitBadge
        summary={props.git.summary()}
        onReload={() => void props.git.load()}
        onDispatch={() => {
          const s = props.git.summary();
          if (s?.ok) dispatcher(props)(commitDispatchText(s));
        }}
      />
    </>
  );
}

export function ChatGitStrip(props: FrameProps) {
  const session = () => currentSession(props.state, props.viewed);
  const context = () => props.state?.settings?.context;
  return (
    <div class="git-strip">
      <GitMenu
        client={props.client}
        workspace={props.state?.activeWorkspace ?? ""}
        running={!!session()?.running}
        commitMarker={context()?.gitCommitMarker !== false}
        onDispatch={dispatcher(props)}
        onChanged={() => void props.git.load()}
        revision={props.git.revision()}
      />
      <CommitReminder
        sessionId={session()?.id ?? ""}
        running={!!session()?.running}
        workspace={props.state?.activeWorkspace ?? ""}
        enabled={context()?.gitCommitReminder !== false}
        load={props.git.load}
        summary={props.git.summary}
        onDispatch={dispatcher(props)}
      />
    </div>
  );
}

function readPinned(): boolean {
  try {
    return localStorage.getItem(PINNED_KEY) === "true";
  } catch {
    return false;
  }
}
function writePinned(on: boolean): void {
  try {
    localStorage.setItem(PINNED_KEY, on ? "true" : "false");
  } catch {
    /* best effort */
  }
}

// True when the capture board should open with the panel at start.
export const captureBoardPinned = readPinned;

export function PreviewTools(
  props: FrameProps & { onOpenFile: (path: string) => void; onOpenSession: (id: string) => void; preview?: JSX.Element },
) {
  type Tab = "preview" | "files" | "captures";
  const [tab, setTab] = createSignal<Tab>(readPinned() ? "captures" : "files");
  const show = (t: Tab) => {
    setTab(t);
    if (t !== "preview") writePinned(t === "captures");
  };
  // A file or attachment opened anywhere shows its preview.
  createEffect(on(activeTabId, (id) => id && setTab("preview"), { defer: true }));
  return (
    <>
      <div class="preview-tabs" role="tablist">
        <Show when={props.preview}>
          <button type="button" role="tab" aria-selected={tab() === "preview"} data-tab="preview" onClick={() => show("preview")}>
            <Eye size={12} /> 预览
          </button>
        </Show>
        <button type="button" role="tab" aria-selected={tab() === "files"} onClick={() => show("files")}>
          <FolderTree size={12} /> 文件
        </button>
        <button type="button" role="tab" aria-selected={tab() === "captures"} data-tab="captures" onClick={() => show("captures")}>
          <Quote size={12} /> 采集板
        </button>
        <Show when={props.preview}>
          <button type="button" role="tab" data-tab="browser" onClick={() => (openBrowserTab(), show("preview"))}>
            <Globe size={12} /> 浏览器
          </button>
        </Show>
      </div>
      <Show when={tab() === "files"}>
        <FileTree
          client={props.client}
          workspace={props.state?.activeWorkspace ?? ""}
          updatedAt={props.state?.updatedAt ?? ""}
          onOpenFile={props.onOpenFile}
        />
      </Show>
      <Show when={tab() === "preview"}>{props.preview}</Show>
      <Show when={tab() === "captures"}>
        <CaptureBoard state={props.state} client={props.client} onOpenSession={props.onOpenSession} />
      </Show>
    </>
  );
}
