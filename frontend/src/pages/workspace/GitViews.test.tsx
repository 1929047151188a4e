import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Json } from "../../bridge/state";
import { createGitSummary, GitMenu } from "./GitViews";
import { fakeClient } from "../../bridge/fakeClient";

const tick = () => new Promise((r) => setTimeout(r, 0));
const cleanups: Array<() => void> = [];
afterEach(() => cleanups.splice(0).forEach((f) => f()));

describe("git views after files changed outside git", () => {
  // A rollback restores files without a turn: the badge's summary and the repository
  // menu must both read the workspace again, or they keep describing the old files.
  it("reloads the summary and the repository menu", async () => {
    let changes = [{ path: "notes.txt", state: "M" }];
    const summary = () => ({ ok: true, ahead: 0, behind: 0, changes });
    const client = {
      getWorkspaceGitSummary: vi.fn(async () => summary()),
      getWorkspaceGitRepos: vi.fn(async () => ({ ok: true, repos: [{ root: "/w", primary: true, summary: summary() }] })),
    } as Json;
    const host = document.createElement("div");
    document.body.append(host);
    let git!: ReturnType<typeof createGitSummary>;
    const dispose = render(() => {
      git = createGitSummary(fakeClient(client), () => "/w");
      return <GitMenu client={fakeClient(client)} workspace="/w" running={false} commitMarker onDispatch={() => {}} revision={git.revision()} />;
    }, host);
    cleanups.push(() => {
      dispose();
      host.remove();
    });
    const compact = () => host.querySelector(".git-menu__compact")?.textContent;
    await tick();
    expect(git.summary()?.changes).toHaveLength(1);
    expect(compact()).toBe("1 · ↑0");

    changes = [];
    git.filesChanged();
    await tick();
    expect(git.summary()?.changes).toHaveLength(0);
    expect(compact()).toBe("0 · ↑0");
  });
});
