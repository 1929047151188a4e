// Exercises the shell from the page: a bound echo, a failing call, a middleware
// route, 1000 ordered events, a clipboard round trip and a refused navigation.
import { Call, Events } from "/wails/runtime.js";

const log = (text, ok = true) => {
  const line = document.createElement("div");
  line.className = ok ? "ok" : "bad";
  line.textContent = (ok ? "✔ " : "✘ ") + text;
  document.getElementById("log").append(line);
};
const report = (check, ok, detail = "") => {
  log(`${check} ${detail}`, ok);
  return Call.ByName("Demo.Report", check, ok, String(detail));
};

async function run() {
  const echo = await Call.ByName("Demo.Echo", "héllo", 42, { nested: [1, 2] });
  await report("echo", JSON.stringify(echo) === JSON.stringify(["héllo", 42, { nested: [1, 2] }]), JSON.stringify(echo));

  const err = await Call.ByName("Demo.Fail").catch((e) => e);
  const causeOk = err instanceof Error && err.message === "session is gone" &&
    err.cause && err.cause.ErrorCategory === "not_found" && err.cause.Reason === "no such session";
  await report("error", causeOk, JSON.stringify({ message: err.message, cause: err.cause }));

  const hello = await fetch("/demo/hello").then((r) => r.text());
  await report("middleware", hello === "hello from middleware", hello);

  const count = 1000;
  const seen = [];
  const done = new Promise((resolve) => {
    const off = Events.On("demo:tick", (ev) => {
      seen.push(ev.data.n);
      if (seen.length === count) { off(); resolve(); }
    });
  });
  await Call.ByName("Demo.StartTicks", count);
  await Promise.race([done, new Promise((r) => setTimeout(r, 60000))]);
  const inOrder = seen.length === count && seen.every((n, i) => n === i);
  await report("events", inOrder, `${seen.length} received`);

  const text = "clip ✂ " + Date.now();
  await Call.ByName("Demo.ClipboardWrite", text);
  const back = await Call.ByName("Demo.ClipboardRead");
  await report("clipboard", back === text, JSON.stringify(back));

  const files = await Call.ByName("Demo.ClipboardFiles", ["/tmp/a file.txt", "/tmp/b.txt"]);
  await report("clipboard-files", JSON.stringify(files) === JSON.stringify(["/tmp/a file.txt", "/tmp/b.txt"]), JSON.stringify(files));

  // A frame of another origin may load; the page itself may not leave, neither by
  // a link nor by script (the smoke test serves that origin on loopback).
  const foreign = await Call.ByName("Demo.ForeignURL");
  const frame = document.createElement("iframe");
  frame.src = foreign + "framed";
  const framed = new Promise((resolve) => {
    frame.onload = resolve;
    setTimeout(resolve, 30000);
  });
  document.body.append(frame);
  await framed;
  const link = document.createElement("a");
  link.href = foreign + "linked";
  document.body.append(link);
  link.click();
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await report("navigation-refused", location.href.startsWith("wails://localhost/"), location.href);
  await Call.ByName("Demo.Done");
  // Last, since a loaded engine may hold this page's timers while it fetches the
  // address before refusing it; the test then reads the refusal from the shell's log
  // and the title bar still on screen.
  location.href = foreign + "elsewhere";
}

run().catch((e) => report("demo", false, String(e && e.stack || e)).then(() => Call.ByName("Demo.Done")));
