import { createSignal } from "solid-js";
import { render } from "solid-js/web";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BootstrapState, Json } from "../../bridge/state";
import type { SettingsContext } from "../settings/sections";
import { SettingsPage } from "../settings/SettingsPage";
import { ModelChip, SandboxControl } from "./ComposerTools";
import { providerLogo } from "./logos";
import { ConnectionsSection } from "./ConnectionsSection";
import { ModelsSection } from "./ModelsSection";
import { currentModel, draftFrom, draftProblem, mergeUsage } from "./records";

const tick = () => new Promise((r) => setTimeout(r, 0));

const card = (name: string, extra: Json = {}) => ({
  name,
  apiBase: "https://api",
  apiKeyMasked: "sk-****",
  model: name,
  source: "config",
  active: false,
  supportsReasoningEffort: false,
  supportsVision: false,
  supportsTools: true,
  providerId: "openai",
  presetId: "",
  canEdit: true,
  canDelete: true,
  ...extra,
});

const state = (extra: Json = {}): BootstrapState =>
  ({
    models: [card("alpha", { active: true }), card("beta", { providerId: "anthropic" })],
    modelContext: { resolvedModelName: "", resolvedScope: "" },
    modelCatalog: { providers: [{ id: "deepseek", name: "DeepSeek", endpoints: [{ apiBase: "https://api.deepseek.com/v1" }] }], presets: [] },
    permission: { sandboxMode: "workspace-write", approvalMode: "on-request" },
    ...extra,
  }) as unknown as BootstrapState;

const cleanups: Array<() => void> = [];
afterEach(() => cleanups.splice(0).forEach((f) => f()));

function mount(view: () => any) {
  const host = document.createElement("div");
  document.body.append(host);
  const dispose = render(view, host);
  cleanups.push(() => {
    dispose();
    host.remove();
  });
  return host;
}

describe("usage merge", () => {
  it("keeps earlier counts where the new event reports zero", () => {
    const first = mergeUsage(null, { sessionId: "s1", promptTokens: 100, completionTokens: 20, totalTokens: 120, lastPromptTokens: 100 });
    const next = mergeUsage(first, { sessionId: "s1", promptTokens: 0, completionTokens: 35, totalTokens: 0, contextBreakdown: { messages: 9 } });
    expect(next).toEqual({
      sessionId: "s1",
      promptTokens: 100,
      completionTokens: 35,
      totalTokens: 120,
      lastPromptTokens: 100,
      contextBreakdown: { messages: 9 },
    });
  });
});

describe("model records", () => {
  it.each([
    ["resolved by kyn-core", { modelContext: { resolvedModelName: "beta" } }, "beta"],
    ["the active model otherwise", {}, "alpha"],
    ["nothing without models", { models: [] }, ""],
  ])("current model: %s", (_name, extra, want) => {
    expect(currentModel(state(extra))).toBe(want);
  });

  it.each([
    [{ name: "", model: "m", apiBase: "https://a" }, "请填写名称"],
    [{ name: "n", model: " ", apiBase: "https://a" }, "请填写模型 ID"],
    [{ name: "n", model: "m", apiBase: "ftp://a" }, "接口地址须以 http:// 或 https:// 开头"],
    [{ name: "n", model: "m", apiBase: " http://a" }, ""],
  ])("draft %j: %s", (patch, want) => {
    expect(draftProblem({ ...draftFrom(null), ...patch })).toBe(want);
  });

  it("an edit never carries the stored key back into the form", () => {
    const d = draftFrom(card("alpha", { apiKeyMasked: "sk-****" }) as any);
    expect(d.apiKey).toBe("");
    expect(d.originalName).toBe("alpha");
  });

  it("finds logos by provider, else by model id", () => {
    expect(providerLogo("anthropic")).toContain("<svg");
    expect(providerLogo("", "deepseek-chat")).toBe(providerLogo("deepseek"));
    expect(providerLogo("", "my-local-model")).toBe("");
  });
});

describe("sandbox control", () => {
  const client = () => ({ enterFullAccess: vi.fn(async () => null), setSandboxMode: vi.fn(async () => null), setApprovalMode: vi.fn(async () => null) });
  const pick = (host: HTMLElement, value: string) => {
    const sel = host.querySelector('select[name="sandboxMode"]') as HTMLSelectElement;
    sel.value = value;
    sel.dispatchEvent(new Event("change", { bubbles: true }));
  };

  it("asks before full access and sends nothing when cancelled", async () => {
    const c = client();
    const host = mount(() => <SandboxControl state={state()} client={c as any} sessionId="s1" onError={() => {}} />);
    pick(host, "danger-full-access");
    const dialog = document.querySelector('[data-testid="full-access-confirm"]');
    expect(dialog).not.toBeNull();
    expect(document.documentElement.dataset.kynModal).toBe("1");
    (Array.from(dialog!.querySelectorAll("button")).find((b) => b.textContent === "取消") as HTMLButtonElement).click();
    await tick();
    expect(c.enterFullAccess).not.toHaveBeenCalled();
    expect(document.documentElement.dataset.kynModal).toBeUndefined();

    pick(host, "danger-full-access");
    (document.querySelector('[data-action="confirm-full-access"]') as HTMLButtonElement).click();
    await tick();
    expect(c.enterFullAccess).toHaveBeenCalledTimes(1);
    expect(host.querySelector('[data-testid="sandbox-control"]')!.getAttribute("data-mode")).toBe("danger-full-access");
  });

  it("applies a restricted mode at once", async () => {
    const c = client();
    const host = mount(() => <SandboxControl state={state()} client={c as any} sessionId="s1" onError={() => {}} />);
    pick(host, "read-only");
    await tick();
    expect(c.setSandboxMode).toHaveBeenCalledWith("read-only");
    expect(document.querySelector('[data-testid="full-access-confirm"]')).toBeNull();
  });

  it("keeps the shown mode and reports when kyn-core refuses", async () => {
    const c = { ...client(), setSandboxMode: vi.fn(async () => Promise.reject(new Error("refused"))) };
    const onError = vi.fn();
    const host = mount(() => <SandboxControl state={state()} client={c as any} sessionId="s1" onError={onError} />);
    pick(host, "read-only");
    await tick();
    await tick();
    expect(onError).toHaveBeenCalledWith("refused");
    expect(host.querySelector('[data-testid="sandbox-control"]')!.getAttribute("data-mode")).toBe("workspace-write");
  });
});

describe("model chip", () => {
  it("selects the chosen model for the current context", async () => {
    const client = { selectCurrentModel: vi.fn(async () => null) };
    const host = mount(() => <ModelChip state={state({ modelContext: { resolvedModelName: "alpha", resolvedScope: "session" } })} client={client as any} sessionId="s1" onError={() => {}} />);
    expect(host.textContent).toContain("alpha");
    expect(host.textContent).toContain("会话");
    (host.querySelector(".model-chip__button") as HTMLButtonElement).click();
    (host.querySelector('[data-model="beta"]') as HTMLButtonElement).click();
    await tick();
    expect(client.selectCurrentModel).toHaveBeenCalledWith("beta");
    expect(host.querySelector(".model-chip__menu")).toBeNull();
  });
});

describe("models section", () => {
  const ctx = (client: Json): SettingsContext =>
    ({ state: state(), client, desktop: true, language: "zh", reload: () => {}, showError: () => {} }) as unknown as SettingsContext;
  const type = (host: HTMLElement, name: string, value: string) => {
    const el = host.querySelector(`.model-form [name="${name}"]`) as HTMLInputElement;
    el.value = value;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };

  it("adds a model after checking it, with the provider's address filled in", async () => {
    const client = {
      verifyModel: vi.fn(async () => ({ ok: true, latencyMs: 42, message: "fine" })),
      saveModel: vi.fn(async () => null),
    };
    const host = mount(() => <ModelsSection ctx={ctx(client)} />);
    (host.querySelector('[data-action="add-model"]') as HTMLButtonElement).click();
    const provider = host.querySelector('.model-form [name="providerId"]') as HTMLSelectElement;
    provider.value = "deepseek";
    provider.dispatchEvent(new Event("change", { bubbles: true }));
    type(host, "name", "ds");
    type(host, "model", "deepseek-chat");
    type(host, "apiKey", "sk-new");
    expect((host.querySelector('.model-form [name="apiBase"]') as HTMLInputElement).value).toBe("https://api.deepseek.com/v1");
    (host.querySelector('[data-action="verify-model"]') as HTMLButtonElement).click();
    await tick();
    await tick();
    expect(host.querySelector('[data-testid="model-verify"]')!.getAttribute("data-ok")).toBe("true");
    expect(host.querySelector('[data-testid="model-verify"]')!.textContent).toContain("42 ms");
    (host.querySelector('[data-action="save-model"]') as HTMLButtonElement).click();
    await tick();
    expect(client.saveModel).toHaveBeenCalledWith(
      expect.objectContaining({ originalName: "", name: "ds", providerId: "deepseek", apiKey: "sk-new", apiBase: "https://api.deepseek.com/v1" }),
    );
    expect(host.querySelector(".model-form")).toBeNull();
  });

  it("shows a failed check and keeps the form", async () => {
    const client = { verifyModel: vi.fn(async () => Promise.reject(new Error("runtime core unavailable"))), saveModel: vi.fn() };
    const host = mount(() => <ModelsSection ctx={ctx(client)} />);
    (host.querySelector('[aria-label="编辑模型"]') as HTMLButtonElement).click();
    (host.querySelector('[data-action="verify-model"]') as HTMLButtonElement).click();
    await tick();
    await tick();
    const v = host.querySelector('[data-testid="model-verify"]')!;
    expect(v.getAttribute("data-ok")).toBe("false");
    expect(v.textContent).toContain("runtime core unavailable");
    expect(host.querySelector(".model-form")).not.toBeNull();
  });
});

describe("connections section", () => {
  const ctx = (client: Json): SettingsContext =>
    ({ state: state(), client, desktop: true, language: "zh", reload: () => {}, showError: () => {} }) as unknown as SettingsContext;
  const busy = (host: HTMLElement) => host.querySelector('[aria-busy="true"]');
  const empty = (host: HTMLElement) => host.querySelector(".models-empty:not([aria-busy])");

  // The list kyn-core answers, or its refusal: what the section says before and after.
  it.each([
    ["no connections", { connections: [] }, { empty: true, rows: 0, error: false }],
    ["one connection", { connections: [{ id: "c1", name: "Work", apiBase: "https://api" }] }, { empty: false, rows: 1, error: false }],
    ["a refusal", new Error("runtime core unavailable"), { empty: false, rows: 0, error: true }],
  ])("says it is loading until kyn-core answers, then shows %s", async (_name, answer, want) => {
    let settle!: () => void;
    const answered = new Promise<Json>((resolve, reject) => {
      settle = () => (answer instanceof Error ? reject(answer) : resolve(answer));
    });
    const client = { providerConnections: vi.fn(() => answered) };
    const host = mount(() => <ConnectionsSection ctx={ctx(client)} />);
    await tick();
    expect(client.providerConnections).toHaveBeenCalledWith({ action: "list" });
    expect(busy(host)).not.toBeNull();
    expect(empty(host)).toBeNull();
    settle();
    await tick();
    await tick();
    expect(busy(host)).toBeNull();
    expect(empty(host) !== null).toBe(want.empty);
    expect(host.querySelectorAll(".model-row").length).toBe(want.rows);
    expect(host.querySelector('[role="alert"]') !== null).toBe(want.error);
  });
});

describe("models section on the settings page", () => {
  it("shows models that arrive after the section was opened", async () => {
    const [snap, setSnap] = createSignal<BootstrapState | null>(null);
    const [section, setSection] = createSignal("models");
    const host = mount(() => (
      <SettingsPage
        ctx={{ state: snap(), client: {}, desktop: true, language: "zh", reload: () => {}, showError: () => {}, skin: { store: { skins: () => [] } as any, pick: "", onPick: () => {} } } as unknown as SettingsContext}
        section={section()}
        onSection={setSection}
      />
    ));
    // Nothing is drawn from an empty state: the page waits for the first one.
    expect(host.querySelector(".settings-loading")).not.toBeNull();
    expect(host.querySelectorAll(".model-row").length).toBe(0);
    setSnap(state());
    await tick();
    expect([...host.querySelectorAll(".model-row")].map((r) => r.getAttribute("data-model"))).toEqual(["alpha", "beta"]);
  });
});

