// Every view of the page sits in a boundary of its own. An exception while a view
// renders or updates replaces only that view with its failure notice; one thrown by
// a handler of the view's controls is shown inside the view, which goes on working.
// Errors that no view owns (a promise nobody awaited) go to the page's banner. Only
// before the page is up does an error end the start with the failure screen.

import { ErrorBoundary, type JSX, createSignal, onCleanup, onMount, Show } from "solid-js";
import { isCancelled } from "../bridge/errors";

type Sink = (err: unknown) => void;

const views = new Map<Element, Sink>();
let pageSink: Sink | null = null;

// The target of the input event being dispatched: an exception thrown by a handler is
// reported while it is dispatched, and belongs to the view that holds the target.
let dispatching: EventTarget | null = null;
let tracking = false;
const INPUT_EVENTS = [
  "click", "auxclick", "dblclick", "contextmenu", "pointerdown", "pointerup", "mousedown", "mouseup", "keydown",
  "keyup", "input", "change", "submit", "focusin", "focusout", "paste", "drop", "dragstart", "wheel",
];

function trackDispatch(): void {
  if (tracking) return;
  tracking = true;
  const note = (e: Event) => {
    dispatching = e.target;
    const seen = e.target;
    // The dispatch ends with this task; a later error is not this event's.
    setTimeout(() => dispatching === seen && (dispatching = null), 0);
  };
  for (const type of INPUT_EVENTS) window.addEventListener(type, note, { capture: true, passive: true });
}

function owningView(target: EventTarget | null): Sink | null {
  let el = target instanceof Node ? (target instanceof Element ? target : target.parentElement) : null;
  for (; el; el = el.parentElement) {
    const sink = views.get(el);
    if (sink) return sink;
  }
  return null;
}

// The page's own sink for errors no view owns (the App's banner), for its lifetime.
export function registerPageSink(sink: Sink): () => void {
  trackDispatch();
  pageSink = sink;
  return () => {
    if (pageSink === sink) pageSink = null;
  };
}

// Hands an uncaught error to the view whose control was being used, else to the page.
// False before the page is up: the caller then shows the boot failure.
function reportPageError(err: unknown, fromEvent = true): boolean {
  const sink = (fromEvent ? owningView(dispatching) : null) ?? pageSink;
  if (!sink) return false;
  // The details are for the developer; the user reads what happened in the page's words.
  console.error("[view error]", err);
  if (!isCancelled(err)) sink(err);
  return true;
}

// The page's handlers of uncaught errors: the views' and the banner's once the page
// is up, `fail` (the boot failure screen) until then.
export function installPageErrorHandlers(fail: (err: unknown) => void, w: Window = window): void {
  w.addEventListener("error", (ev) => {
    const err = ev.error ?? ev.message;
    if (reportPageError(err)) ev.preventDefault();
    else fail(err);
  });
  w.addEventListener("unhandledrejection", (ev) => {
    if (reportPageError(ev.reason, false)) ev.preventDefault();
    else fail(ev.reason);
  });
}

export const VIEW_FAILED_TEXT = "此部分出现错误，已停止显示，其余部分仍可使用。";
export const VIEW_RELOAD_TEXT = "重新加载此部分";
export const ACTION_FAILED_TEXT = "操作出错，未能完成。";

export function ViewBoundary(props: { name: string; children: JSX.Element }) {
  const [actionFailed, setActionFailed] = createSignal(false);
  let el: HTMLDivElement | undefined;
  onMount(() => {
    trackDispatch();
    views.set(el!, () => setActionFailed(true));
  });
  onCleanup(() => el && views.delete(el));
  return (
    <div class="view-boundary" data-view={props.name} ref={el}>
      <Show when={actionFailed()}>
        <div class="view-boundary__alert" role="alert">
          <span>{ACTION_FAILED_TEXT}</span>
          <button type="button" onClick={() => setActionFailed(false)}>
            知道了
          </button>
        </div>
      </Show>
      <ErrorBoundary
        fallback={(err, reset) => {
          console.error(`[view error] ${props.name}`, err);
          return (
            <div class="view-boundary__failed" role="alert" data-failed-view={props.name}>
              <p>{VIEW_FAILED_TEXT}</p>
              <button type="button" onClick={reset}>
                {VIEW_RELOAD_TEXT}
              </button>
            </div>
          );
        }}
      >
        {props.children}
      </ErrorBoundary>
    </div>
  );
}
