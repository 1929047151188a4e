// kyn-core-fake: answers the kyn-core link from a JSON script (see README.md).
// Usage: kyn-core-fake --stdio [--demo] [--script <file>] [other args are recorded and ignored]
// The script may also be named by KYN_CORE_FAKE_SCRIPT.

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/mutex.h"
#include "tests/fakecore/fake_demo.h"
#include "tests/fakecore/fake_frame.h"
#include "tests/fakecore/fake_jsonrpc2.h"
#include "tests/fakecore/fake_script.h"

extern char** environ;

namespace kyn::fakecore {
namespace {

// Starts as an empty object so lookups fall back to defaults. run() replaces it before starting
// the timer and reply threads, which read it without a lock.
Json gScript = Json::object();
// Held for a whole message, so output from the main, timer and delayed-reply threads can't
// interleave.
Mutex gOutMu;
// Atomic because delayed steps on different threads may draw ids at once; the first id is 1.
std::atomic<int> gPeerRequestID{0};
std::unique_ptr<DemoRuntime> gDemo;  // --demo

// Leaves through _exit, which runs no destructors while detached threads may still be using the
// globals. The status tells failures apart: 2 for the script, 3 for a record file, 4 for bad
// input.
[[noreturn]] void die(const std::string& why, int code) {
  std::string line = "kyn-core-fake: " + why + "\n";
  (void)!::write(2, line.data(), line.size());
  ::_exit(code);
}

void appendLine(const char* key, const std::string& line) {
  // Checks before indexing, since operator[] on a non-const Json would insert a missing key.
  if (!gScript.contains("record") || !gScript["record"].contains(key)) return;
  std::string path = gScript["record"][key].get<std::string>();
  // O_APPEND puts each line at the file's current end, even when several threads record, and keeps
  // what earlier runs wrote.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot open record file " + path, 3);
  (void)WriteAll(fd, line + "\n");
  ::close(fd);
}

void writeOut(const std::string& bytes) {
  MutexLock lk(gOutMu);
  // The client has gone: nothing left to do.
  if (!WriteAll(1, bytes)) ::_exit(0);
}

void send(const Json& msg) {
  // A message without an id is a notification. It is recorded before it is written, so a client
  // that has received it can already find it in the file.
  if (!msg.contains("id")) appendLine("notifications", msg.dump());
  writeOut(EncodeMessage(gScript, msg));
}

void sleepMs(const Json& desc, const char* key) {
  if (desc.contains(key) && desc[key].is_number())
    std::this_thread::sleep_for(std::chrono::milliseconds(desc[key].get<int64_t>()));
}

void sendNotification(const Json& n, const TemplateContext& ctx) {
  sleepMs(n, "delay_ms");
  // Raw text skips both EncodeMessage and the notification record, which lets a script send
  // malformed bytes. It must render to a string, or get() throws.
  if (n.contains("raw")) {
    writeOut(Render(n["raw"], ctx).get<std::string>());
    return;
  }
  Json msg = {{"method", n.value("method", "event")}};
  if (n.contains("params")) msg["params"] = Render(n["params"], ctx);
  send(msg);
}

// One reply step: optional exit, messages sent first, the response, raw bytes, notifications, requests to
// the client, optional exit.
void perform(const Json& step, const TemplateContext& ctx) {
  // The delay comes first, so it also holds back exit_before and the lead messages.
  sleepMs(step, "delay_ms");
  if (step.contains("exit_before")) ::_exit(step["exit_before"].get<int>());
  for (const auto& m : step.value("before", Json::array())) send(LeadMessage(m, ctx));
  if (!step.value("no_reply", false)) {
    Json resp = Json::object();
    // reply_id lets a script answer under an id other than the request's. Below, an error wins
    // over a result, and with neither the result is null.
    resp["id"] = step.contains("reply_id") ? step["reply_id"] : ctx.id;
    if (step.contains("error"))
      resp["error"] = Render(step["error"], ctx);
    else
      resp["result"] = step.contains("result") ? Render(step["result"], ctx) : Json(nullptr);
    send(resp);
  }
  if (step.contains("raw")) writeOut(Render(step["raw"], ctx).get<std::string>());
  for (const auto& n : step.value("notify", Json::array())) sendNotification(n, ctx);
  for (const auto& r : step.value("requests", Json::array())) {
    Json msg = {{"id", ++gPeerRequestID}, {"method", r.value("method", "client/ask")}};
    if (r.contains("params")) msg["params"] = Render(r["params"], ctx);
    send(msg);
  }
  if (step.contains("exit_after")) ::_exit(step["exit_after"].get<int>());
}

void handleRequest(const Json& req, std::map<std::string, int>& seqs) {
  TemplateContext ctx;
  ctx.id = req["id"];
  ctx.method = req["method"].get<std::string>();
  ctx.params = req.value("params", Json(nullptr));
  // Counts per method from 1, so a script can answer the second call differently from the first.
  // Only the reading thread touches the map; steps get a copy of the number.
  ctx.seq = ++seqs[ctx.method];
  Json step = PickReply(gScript, ctx.method, ctx.seq);
  // A scripted step wins over the demo, so scripts can shape a demo run. Demo
  // answers are sent as they are: user text in them is no template.
  if (step.is_null() && gDemo)
    if (auto answer = gDemo->Handle(ctx.method, ctx.params)) {
      Json resp = {{"id", ctx.id}};
      // Merges the demo's keys, such as a result, next to the id.
      resp.update(*answer);
      send(resp);
      return;
    }
  if (step.is_null()) step = {{"error", {{"code", -32601}, {"message", "method not found: " + ctx.method}}}};
  // Delayed steps run on their own thread, so later requests can overtake them.
  bool later = step.contains("delay_ms");
  // A delay on one notification is enough to move the whole step, because sendNotification()
  // sleeps in its caller and would otherwise stop the reading of requests.
  for (const auto& n : step.value("notify", Json::array())) later = later || n.contains("delay_ms");
  if (later)
    std::thread([step, ctx] { perform(step, ctx); }).detach();
  else
    perform(step, ctx);
}

// A count of zero or less repeats forever. With after_ms 50, every_ms 100 and count 3,
// notifications go out at about 50, 150 and 250 ms, with seq 1, 2 and 3.
void startTimers() {
  for (const auto& t : gScript.value("timers", Json::array())) {
    std::thread([t] {
      TemplateContext ctx;
      int count = t.value("count", 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(t.value("after_ms", 0)));
      for (int i = 1; count <= 0 || i <= count; ++i) {
        ctx.seq = i;
        sendNotification(t.value("notify", Json::object()), ctx);
        std::this_thread::sleep_for(std::chrono::milliseconds(t.value("every_ms", 100)));
      }
    }).detach();
  }
}

int run(int argc, char** argv) {
  IgnoreSigpipe();
  std::string scriptPath;
  Json args = Json::array();
  // Starts at 0 so the recorded arguments include the program name. The last --script wins, and
  // the environment variable counts only when none was given.
  for (int i = 0; i < argc; ++i) {
    args.push_back(argv[i]);
    if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) scriptPath = argv[i + 1];
    if (std::strcmp(argv[i], "--demo") == 0) gDemo = std::make_unique<DemoRuntime>(send);
  }
  if (scriptPath.empty())
    if (const char* s = std::getenv("KYN_CORE_FAKE_SCRIPT")) scriptPath = s;
  if (!scriptPath.empty()) {
    auto text = ReadFile(scriptPath);
    if (!text) die("cannot read script: " + text.error().Message(), 2);
    // With exceptions off, malformed JSON yields a discarded value, which fails the object check
    // just as an array does.
    gScript = Json::parse(*text, nullptr, false);
    if (!gScript.is_object()) die("script is not a JSON object: " + scriptPath, 2);
  }

  // Recorded ahead of exit_at_start, so a run that ends at once still leaves its arguments and
  // environment behind.
  appendLine("argv", args.dump());
  Json env = Json::object();
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Splits at the first '=' only: "A=b=c" becomes A with the value "b=c".
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Environment values need not be UTF-8, and dump() would throw on such bytes without the replace
  // handler.
  appendLine("env", env.dump(-1, ' ', false, Json::error_handler_t::replace));
  if (gScript.contains("stderr")) {
    std::string text = gScript["stderr"].get<std::string>();
    for (int i = gScript.value("stderr_repeat", 1); i > 0; --i)
      if (!WriteAll(2, text)) break;
  }
  if (gScript.contains("exit_at_start")) ::_exit(gScript["exit_at_start"].get<int>());
  startTimers();

  std::map<std::string, int> seqs;
  MessageReader reader(gScript, 0);
  while (true) {
    Frame f = reader.Next();
    if (f.status == ReadStatus::Eof) {
      // By default the end of input ends the process even if delayed steps are pending. With
      // ignore_stdin_eof it stays alive, and timers and delayed steps keep sending.
      if (!gScript.value("ignore_stdin_eof", false)) ::_exit(0);
      while (true) ::pause();
    }
    if (f.status == ReadStatus::Bad) die("bad frame from client: " + f.error, 4);
    // Recorded before parsing, so a body that is then rejected can still be inspected.
    appendLine("requests", f.body);
    Json msg = Json::parse(f.body, nullptr, false);
    if (!msg.is_object()) die("client sent a body that is not a JSON object", 4);
    bool isRequest = msg.contains("method") && msg["method"].is_string() && msg.contains("id") && !msg["id"].is_null();
    if (isRequest) handleRequest(msg, seqs);
    // Notifications and responses from the client need no answer.
  }
}

}  // namespace
}  // namespace kyn::fakecore

int main(int argc, char** argv) {
  return kyn::fakecore::run(argc, argv);
}
