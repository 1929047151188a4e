// kyn-core requests made by ordinary use, counted per method. kyn-gui's whole service
// runs in this process with kyn-core-fake --demo as its kyn-core, which records every
// request it got; the page's part is played by calling the bound methods by name, as
// the page does, and the desktop is a recording fake that takes the emitted events.
// The script: start-up and the page's own load, a message that asks for approval and
// is approved, a message stopped while it streams, a new chat, a rename, one settings
// change, a switch to a second workspace, then a quiet spell for the synchronisers.
// Each step waits on the state it causes, never on a fixed time. Which loads and reads
// overlap still depends on timing, so totals spread by about a tenth between runs: take
// the median of several, and note the load average printed beside them.
// The goal is at most a fifth of what the script sent when this bench was added (996,
// so 199 or fewer). Figures, median of 3 runs each, load average 22-28 on 8 cores: 409
// requests when every save or switch dropped all kept reads and git was never kept;
// 309 with reads dropped by what each change or event can move. Then, the two builds
// run in turn, old then new, for 3 rounds at load average 22-24: 300 before and 280
// after a write of what kyn-core holds already (the same session made current, the same
// title, messages, workspace in use or remembered workspace) is answered without
// sending it. Then, the same way, 6 rounds at load average 37-40: 274 before and 268
// after the watcher keeps the reads when a settings document holds what our own save
// wrote (the save drops them itself) and a workspace switch tells kyn-core its modes
// before its loads, not during them; within the spread at that load. Then, the same
// way, 7 rounds at load average 8-12 (cores 2-7): 279 before and 250 after a session's
// model and goal, which their reads name by its id, outlive another session made current
// or made; a mode set keeps the work records, the settings record and the state snapshot,
// none of which holds a mode; a remembered workspace keeps the session lists; and the
// settings sent back to kyn-core as it gave them drop nothing (start-up sent them back and
// threw every read away). What remains is reads after real changes: each save while a
// turn streams drops the snapshot, the list and the context (a saved transcript moves the
// session's entry and its context), each turn's end the turn's reads, a new chat the
// current session's reads twice (made, a load, then made current), and each switch or
// settings save nearly all of them (kyn-core reads the documents a save writes, and a
// first save adds every member to them). Then, the same way, 16 rounds at load average
// 13-17 (cores 2-7; 7 rounds old/new, then 9 rounds old/first slice/new): 246 before
// (245.5) and 237 after a load's reads wait while a run of our own requests that drops
// them is on its way (a new chat's modes, its session made and made current; a workspace
// switch; a session's save) instead of going out between two of them; in the 9 rounds,
// 253 before, 236 with only the new chat's create and set_current held, 231 with all.
// Runs spread from 220 to 274 either way. What remains: start-up reads the settings, the
// default workspace and the snapshot to choose the workspace before using it, which drops
// them; the first send remembers the workspace as foreground and saves the transcript
// and title kyn-core gave, dropping the snapshot, the workspace lists and the context; and
// every save, turn event and turn end while a turn runs drops the snapshot and context.
// Then, main's build and this one run in turn (single runs, order swapped each pair,
// cores 2-7), 23 pairs: 241 requests before and 212 after (medians) a settings save drops
// only what the keys it changed can move, and the watcher's word of the save's own files,
// which came before the save ended and threw every read away, waits for the save's end;
// by load, 13 pairs at load average 10-12 gave 243 and 215, 10 at 19-22 gave 228 and 199.5
// (in one traced run, the save's reload went from 29 reads to 5: the settings record, the
// modes, the two permission reads, the context). What remains, with every read one a
// change or an event before it can move: a workspace switch (about 40: kyn-core answers
// every read for the workspace in use), start-up (about 45, the reads before and after
// workspace/use), the first send (remembering the workspace as foreground drops the
// workspace reads and the snapshot), each save, rename and turn event while a turn runs
// (the snapshot and the context, about 3 each), each turn's end and a new chat (the
// turn's records, about 15 each), and the four requests that set the sandbox and approval
// modes after each new session, settings save and switch (sent again however often
// repeated: the configuration file may hold modes, and be edited by hand).
// Then, the same way, 15 pairs at load average 11-12.5: 199 before and 196 after
// (medians; runs 192-204 and 190-213) a turn's event about a session other than the one
// last made current keeps the current session's context (the stopped turn's late events
// once the new chat is current dropped it); within the spread, as it saves about 2. The
// four mode requests stay: the sandbox mode is applied anew whenever a session or a
// workspace becomes current, and its policy derived, whatever kyn-core last reported.
// Then, the same way, 24 pairs (cores 2-7): 214.5 before and 190.5 after (medians; runs
// 196-230 and 179-201); by load, 9 pairs at load average 4.0-5.5 gave 217 and 195, 15 at
// 8.0-9.6 gave 202 and 188. The cuts: the rename that follows each save is answered here
// when the save's answer names that title (the median run's 5 renames became 3: a turn's
// event between the save and its rename still makes the title unknown); the workspace in use,
// remembered as the foreground one by the first send and by the switch, is not sent, as
// using a workspace makes it kyn-core's foreground one, and the workspace reads it dropped
// stay; kyn-core's default workspace and its settings record, from its one configuration
// file, outlive a workspace used or remembered (5 reads of the default became 1); the
// workspace's records of work (memory, captures, file versions, diagnostics) outlive a new
// chat; and word about one session's turn drops that session's goal and model, not the
// current one's. What remains: start-up (about 52: the reads before and after
// workspace/use, the four mode requests), each save and event of a turn (the snapshot and
// the context after each of about 10 saves), the stopped turn's late word once the new
// chat is current (about 18: usage, records of work, permissions, the snapshot), and the
// switch (about 38, nearly every read, for the new workspace).
//   state_calls_bench [runs]   (each run in its own process; prints every run's total and
//                              the median run per method)
//   state_calls_bench --once --trace   (one run; every request's method and params, and
//                                       each event kyn-core sent, in order, on stderr)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter/stdio_client.h"
#include "app/bindings.h"
#include "app/bridge_service.h"
#include "app/core/core_link.h"
#include "app/core/desktop_fake.h"
#include "app/core/service_options.h"
#include "app/services.h"
#include "app/state/state_store.h"
#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/testing/run.h"
#include "base/testing/temp_dir.h"
#include "tests/fakecore/fake_record.h"

namespace kyn {
namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  std::map<std::string, int> calls;
  int total = 0;
  double seconds = 0;
  int shellUpdates = 0;
};

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "state_calls_bench: %s\n", why.c_str());
  std::exit(1);
}

// Polls the service's own state (no kyn-core call) until `ready` holds.
void waitFor(app::BridgeService& b, const char* what, const std::function<bool(const app::AppState&)>& ready) {
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!b.state().Read([&](const app::StateReadLock& lk) { return ready(*lk); })) {
    if (Clock::now() > deadline) {
      b.state().Read([](const app::StateReadLock& lk) {
        for (const auto& [id, s] : lk->sessions)
          std::fprintf(stderr, "  session %s running=%d\n", id.c_str(), s && s->Running ? 1 : 0);
        std::fprintf(stderr, "  current %s\n", lk->currentSessionID.str().c_str());
      });
      die(std::string("timed out waiting for ") + what);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The current session's turn; its id changes when kyn-core gives a local session one.
bool currentRunning(const app::AppState& s) {
  auto it = s.sessions.find(s.currentSessionID);
  return it != s.sessions.end() && it->second && it->second->Running;
}

// Waits until no shell update has been emitted for `quiet`: the synchronisers'
// debounce has run out and every load they started has been sent.
void settle(app::FakeDesktop& desktop, std::chrono::milliseconds quiet) {
  auto count = [&] { return desktop.EventsNamed(app::kEventShellUpdated).size(); };
  size_t seen = count();
  auto last = Clock::now();
  while (Clock::now() - last < quiet) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    size_t now = count();
    if (now != seen) {
      seen = now;
      last = Clock::now();
    }
  }
}

Run runOnce(const std::string& fake, bool trace) {
  testing::TempDir scratch;
  const std::string& root = scratch.path();
  std::string home = root + "/home", wsA = root + "/project-a", wsB = root + "/project-b";
  for (const auto& d : {home, wsA, wsB, root + "/core"}) std::filesystem::create_directories(d);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
  ::setenv("KYN_DESKTOP_DATA_DIR", (root + "/desktop").c_str(), 1);
  ::setenv("KYN_WORKSPACE_ROOT", wsA.c_str(), 1);
  ::setenv("KYN_CORE_STORE_DIR", (root + "/core").c_str(), 1);
  std::string requests = root + "/requests.jsonl";
  std::string script = root + "/script.json";
  if (!WriteFileAtomic(script, Json{{"record", {{"requests", requests}, {"notifications", requests}}}}.dump()))
    die("cannot write the script");

  app::BridgeServiceDeps deps;
  deps.starter = [fake, script](const Context& ctx, const adapter::StdioClientOptions&) {
    adapter::StdioClientOptions o;
    o.CorePath = fake;
    o.ExtraArgs = {"--demo", "--script", script};
    return app::startBridgeStdioGatewayProcess(ctx, o);
  };
  auto bridge = app::NewBridgeServiceWithOptions("", wsA, {}, std::move(deps));
  std::map<std::string, app::BoundMethod> bound;
  for (auto& [name, fn] : app::BridgeServiceBindings(bridge)) bound[name] = fn;
  auto call = [&](const std::string& method, Json args) {
    auto it = bound.find("BridgeService." + method);
    if (it == bound.end()) die("no bound method " + method);
    auto r = it->second(args);
    if (!r) die(method + " failed: " + r.error().Message());
    return *r;
  };

  app::FakeDesktop desktop;
  auto started = Clock::now();
  bridge->Attach(&desktop);
  // The page loads the state itself once its script runs.
  Json state = call("LoadBootstrap", Json::array());
  std::string session = state.value("currentSessionId", "");
  if (session.empty()) session = call("CreateSession", Json::array({wsA})).value("currentSessionId", "");
  if (session.empty()) die("no session to send in");

  // Send a message that needs approval, approve it, wait for the reply.
  call("SendChatWithReasoning", Json::array({session, wsA, "please approve this echo", Json::array(), ""}));
  std::string prompt;
  waitFor(*bridge, "the approval", [&](const app::AppState& s) {
    if (s.prompts.empty()) return false;
    prompt = s.prompts.begin()->first;
    return true;
  });
  call("ResolvePrompt", Json::array({prompt, "accept", ""}));
  waitFor(*bridge, "the approved reply", [&](const app::AppState& s) {
    return s.prompts.empty() && !currentRunning(s) && s.runningConversations.empty();
  });
  // The first send gives a local session kyn-core's id.
  session = bridge->state().Read([](const app::StateReadLock& lk) { return lk->currentSessionID; });

  // Send one that streams until it is stopped, and stop it.
  call("SendChatWithReasoning", Json::array({session, wsA, "[hold] a long answer", Json::array(), ""}));
  // The user stops what they see streaming: kyn-core has the turn by then.
  waitFor(*bridge, "the held reply", [&](const app::AppState& s) {
    auto it = s.runningConversations.find(s.currentSessionID);
    return currentRunning(s) && it != s.runningConversations.end() && !it->second.TurnID.empty() &&
           it->second.Interrupt;
  });
  call("CancelSession", Json::array({session}));
  waitFor(*bridge, "the stop",
          [&](const app::AppState& s) { return !currentRunning(s) && s.runningConversations.empty(); });

  // A new chat, renamed.
  std::string fresh = call("CreateSession", Json::array({wsA})).value("currentSessionId", "");
  if (fresh.empty()) die("CreateSession gave no session");
  call("RenameSession", Json::array({fresh, "renamed chat"}));

  // One settings change, as the settings page saves it.
  Json settings = state.value("settings", Json::object());
  Json appearance = settings.value("appearance", Json::object());
  call("SaveSettings", Json::array({{{"language", "en-US"},
                                     {"theme", appearance.value("theme", "dark") == "dark" ? "light" : "dark"},
                                     {"executionMode", state.value("executionMode", "auto")},
                                     {"reasoningLevel", state.value("reasoningLevel", "off")}}}));

  // Another workspace.
  call("SelectWorkspace", Json::array({wsB}));
  settle(desktop, std::chrono::milliseconds(1500));

  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.shellUpdates = static_cast<int>(desktop.EventsNamed(app::kEventShellUpdated).size());
  bridge->Close();
  for (const auto& line : fakecore::RecordedLines(requests)) {
    Json msg = Json::parse(line, nullptr, false);
    if (!msg.is_object() || !msg.contains("method")) continue;
    if (!msg.contains("id")) {
      // What kyn-core reported, between the requests it came between.
      if (trace) std::fprintf(stderr, "  <- %s\n", msg.value("params", Json()).dump().substr(0, 160).c_str());
      continue;
    }
    ++run.calls[msg.value("method", "")];
    ++run.total;
    if (trace)
      std::fprintf(stderr, "%s %s\n", msg.value("method", "").c_str(), msg.value("params", Json()).dump().c_str());
  }
  return run;
}

// Each run in a fresh process, so no run finds what an earlier one left behind.
Run runChild(const char* self) {
  ProcessOptions opts;
  opts.argv = {self, "--once"};
  auto ran = testing::Run(std::move(opts), std::chrono::minutes(10));
  if (!ran) die(ran.error().Message());
  std::fputs(ran->err.c_str(), stderr);
  if (!ran->status.Success()) die("a run failed");
  Run run;
  char method[256];
  int n = 0;
  double seconds = 0;
  std::istringstream out(ran->out);
  for (std::string line; std::getline(out, line);) {
    if (std::sscanf(line.c_str(), "updates %d seconds %lf", &n, &seconds) == 2) {
      run.shellUpdates = n;
      run.seconds = seconds;
    } else if (std::sscanf(line.c_str(), "%d %255s", &n, method) == 2) {
      run.calls[method] = n;
      run.total += n;
    }
  }
  return run;
}

int main(int argc, char** argv) {
  log::SetLevel(log::Level::Error);
  if (argc > 1 && std::string(argv[1]) == "--once") {
    Run run = runOnce(KYN_CORE_FAKE_PATH, argc > 2 && std::string(argv[2]) == "--trace");
    std::printf("updates %d seconds %.2f\n", run.shellUpdates, run.seconds);
    for (const auto& [method, n] : run.calls) std::printf("%d %s\n", n, method.c_str());
    return 0;
  }
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // Folding depends on what overlaps, so the machine's load can move the counts a little.
  auto printLoad = [](const char* when) {
    double avg[3] = {0, 0, 0};
    if (::getloadavg(avg, 3) == 3) std::printf("load average %s: %.1f %.1f %.1f\n", when, avg[0], avg[1], avg[2]);
  };
  printLoad("before");
  std::vector<Run> all;
  for (int i = 0; i < runs; ++i) {
    all.push_back(runChild(argv[0]));
    std::printf("run %d: %d requests to kyn-core, %d shell updates, %.1f s\n", i + 1, all.back().total,
                all.back().shellUpdates, all.back().seconds);
  }
  std::vector<Run> sorted = all;
  std::sort(sorted.begin(), sorted.end(), [](const Run& a, const Run& b) { return a.total < b.total; });
  const Run& median = sorted[sorted.size() / 2];
  std::vector<std::pair<std::string, int>> methods(median.calls.begin(), median.calls.end());
  std::sort(methods.begin(), methods.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::printf("median run: %d requests, %d shell updates, %.1f s; per method:\n", median.total, median.shellUpdates,
              median.seconds);
  for (const auto& [method, n] : methods) std::printf("  %5d  %s\n", n, method.c_str());
  printLoad("after");
  return 0;
}

}  // namespace
}  // namespace kyn

int main(int argc, char** argv) {
  return kyn::main(argc, argv);
}
