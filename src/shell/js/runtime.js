// Page runtime of the app: bound calls by name, events, current-window controls.
// Served at /wails/runtime.js on the app origin.

const endpoint = "/wails/runtime";

async function send(body) {
  const res = await fetch(endpoint, {
    method: "POST",
    // The endpoint takes calls only with this header and a referrer on the app's
    // origin, whatever referrer policy the page sets for itself.
    headers: { "Content-Type": "application/json", "X-Wails-Runtime": "call" },
    referrerPolicy: "same-origin",
    body: JSON.stringify(body),
  });
  if (!res.ok) {
    const text = await res.text().catch(() => "");
    throw new Error(text || "runtime call failed with status " + res.status);
  }
  const reply = await res.json();
  if (reply && reply.error) {
    const { message, cause } = reply.error;
    throw cause == null ? new Error(message) : new Error(message, { cause });
  }
  return reply ? reply.result : undefined;
}

export const Call = {
  ByName(name, ...args) {
    return send({ kind: "call", name, args });
  },
};

const noop = () => {};

export const Events = {
  // The handler receives {name, data}; returns the unsubscribe function.
  On(name, handler) {
    const w = window._wails;
    return w && typeof w.on === "function" ? w.on(name, handler) : noop;
  },
  Once(name, handler) {
    const off = Events.On(name, (ev) => {
      off();
      handler(ev);
    });
    return off;
  },
};

const op = (name) => () => send({ kind: "window", op: name });

export const Window = {
  IsMaximised: op("isMaximised"),
  IsFullscreen: op("isFullscreen"),
  Close: op("close"),
  Minimise: op("minimise"),
  ToggleMaximise: op("toggleMaximise"),
  Hide: op("hide"),
  ToggleFullscreen: op("toggleFullscreen"),
};

export default { Call, Events, Window };
