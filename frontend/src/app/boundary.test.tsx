import { createSignal } from "solid-js";
import { render } from "solid-js/web";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ACTION_FAILED_TEXT, installPageErrorHandlers, registerPageSink, VIEW_FAILED_TEXT, ViewBoundary } from "./boundary";

const tick = () => new Promise((r) => setTimeout(r, 0));
const failures: unknown[] = [];

beforeAll(() => installPageErrorHandlers((err) => failures.push(err)));
afterEach(() => {
  document.body.innerHTML = "";
  failures.length = 0;
  vi.restoreAllMocks();
});

// Two views side by side; the first breaks when told to, the second counts clicks.
function mountPage() {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const [broken, setBroken] = createSignal(false);
  const [count, setCount] = createSignal(0);
  const banner: unknown[] = [];
  const host = document.createElement("div");
  document.body.append(host);
  const Fragile = () => {
    const label = () => {
      if (broken()) throw new Error("Stale read from <Show>.");
      return "fragile";
    };
    return (
      <div class="fragile">
        <span>{label()}</span>
        <button type="button" class="explode" onClick={() => { throw new Error("handler failed"); }}>
          explode
        </button>
      </div>
    );
  };
  const dispose = render(
    () => (
      <main>
        <ViewBoundary name="fragile">
          <Fragile />
        </ViewBoundary>
        <ViewBoundary name="counter">
          <button type="button" class="count" onClick={() => setCount(count() + 1)}>
            {String(count())}
          </button>
        </ViewBoundary>
      </main>
    ),
    host,
  );
  const unregister = registerPageSink((err) => banner.push(err));
  const countButton = () => host.querySelector<HTMLButtonElement>("button.count")!;
  return { host, setBroken, banner, countButton, dispose: () => (unregister(), dispose()) };
}

describe("view error boundary", () => {
  it("replaces only the failing view and keeps the rest of the page working", async () => {
    const page = mountPage();
    page.setBroken(true);
    const failed = page.host.querySelector('[data-view="fragile"] [role="alert"]');
    expect(failed?.textContent).toContain(VIEW_FAILED_TEXT);
    expect(page.host.querySelector(".fragile")).toBeNull();
    // Nothing replaced the page, and the other view still answers its controls.
    expect(failures).toEqual([]);
    page.countButton().click();
    page.countButton().click();
    expect(page.countButton().textContent).toBe("2");
    // Once the cause is gone the view can be drawn again.
    page.setBroken(false);
    page.host.querySelector<HTMLButtonElement>('[data-failed-view="fragile"] button')!.click();
    expect(page.host.querySelector(".fragile span")?.textContent).toBe("fragile");
    page.dispose();
  });

  it("shows an exception of a control's handler inside its view", async () => {
    const page = mountPage();
    page.host.querySelector<HTMLButtonElement>("button.explode")!.click();
    await tick();
    const alert = page.host.querySelector('[data-view="fragile"] .view-boundary__alert');
    expect(alert?.textContent).toContain(ACTION_FAILED_TEXT);
    expect(page.host.querySelector('[data-view="counter"] [role="alert"]')).toBeNull();
    expect(page.banner).toEqual([]);
    expect(failures).toEqual([]);
    // The view itself is still there and the page still works.
    expect(page.host.querySelector(".fragile span")?.textContent).toBe("fragile");
    page.countButton().click();
    expect(page.countButton().textContent).toBe("1");
    page.dispose();
  });

  it("tells errors no view owns in the page's banner", async () => {
    const page = mountPage();
    const lost = new Error("nobody awaited this");
    window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: lost }));
    await tick();
    expect(page.banner).toEqual([lost]);
    expect(failures).toEqual([]);
    page.dispose();
  });

  it("still ends a start that fails before the page is up", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const lost = new Error("the module did not load");
    window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: lost }));
    await tick();
    expect(failures).toEqual([lost]);
  });
});
