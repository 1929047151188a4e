/*
 * Runs the embedded browser host and links it with kyn-core and the front end. The host is created
 * on first need, started with the main window as parent, and registered with kyn-core per restart
 * generation. Its states go out twice, as an event to the front end and through a one-slot queue
 * to kyn-core. In the other direction an event pump reads kyn-core's browser events and turns them
 * into host commands, upload picks and front-end events. Blocking work runs in tasks_, which
 * Close() joins; where both locks are held, mu_ is taken before the controller's mu.
 */
#include "app/browser/browser_host_service.h"

#include <semaphore>

#include "adapter/gateway.h"
#include "app/bindings_support.h"
#include "app/browser/host_reason.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/text.h"

namespace kyn::app {

namespace {

// With the pause below this allows about 20 seconds of waiting (40 × 500 ms), plus the time the
// calls themselves take.
constexpr int kRegisterAttempts = 40;
constexpr auto kRegisterPause = std::chrono::milliseconds(500);
constexpr int64_t kEventBuffer = 128;
// The main window settles (mapped, its overlay realised) before the host goes in.
constexpr auto kMainWindowSettle = std::chrono::milliseconds(200);
// How often a quiet event stream looks whether kyn-core was relaunched.
constexpr auto kRelaunchCheck = std::chrono::seconds(1);
// kyn-core calls made here never wait longer than this.
constexpr auto kCoreCallLimit = std::chrono::seconds(15);

int64_t msSince(Clock& clock, std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Steady() - start).count();
}

// A non-object, a missing key and a value that is not text all give "", so callers have one case
// to check for a malformed field.
std::string stringOf(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// kyn-core's tabs carry no ids.
Json tabsForCore(const browserhost::State& s) {
  Json tabs = Json::array();
  for (const auto& t : s.Tabs)
    tabs.push_back(Json{{"index", t.Index}, {"url", t.URL}, {"title", t.Title}, {"active", t.Active}});
  return tabs;
}

}  // namespace

std::string normalizeHostURL(const std::string& text) {
  std::string t = Trim(text);
  if (t.empty()) return "";
  if (t.find("://") != std::string::npos) return t;
  if (t.size() >= 6 && t.starts_with("about:")) return t;
  if (t.find('.') == std::string::npos) return t;
  if (t.find(' ') != std::string::npos) return t;
  return "https://" + t;
}

// The error goes out in its raw form here, while hostStateForFrontEnd passes it through
// hostReasonForUser first.
Json hostStateForCore(const browserhost::State& s) {
  return Json{{"profile", "default"}, {"running", s.Running},   {"backend", s.Backend},
              {"phase", s.Phase},     {"url", s.URL},           {"title", s.Title},
              {"error", s.Error},     {"tabs", tabsForCore(s)}, {"active_tab_id", s.ActiveTabID}};
}

BrowserHostView hostStateForFrontEnd(const browserhost::State& s) {
  BrowserHostView v{.running = s.Running,
                    .backend = s.Backend,
                    .phase = s.Phase,
                    .url = s.URL,
                    .title = s.Title,
                    .error = hostReasonForUser(s.Error),
                    .tab_id = s.ActiveTabID};
  for (const auto& t : s.Tabs)
    v.tabs.push_back({.index = t.Index, .url = t.URL, .title = t.Title, .active = t.Active, .id = t.ID});
  return v;
}

// Methods fetch a pointer to this under mu_ and go on using it after releasing the lock. That
// holds because controller_ is set once and not replaced, and because Close() joins the tasks that
// keep such a pointer.
struct BrowserHostService::Controller {
  Mutex mu;
  std::unique_ptr<browserhost::Host> host;  // set once, never replaced
  uintptr_t parent KYN_GUARDED_BY(mu) = 0;
  bool started KYN_GUARDED_BY(mu) = false;
  // Covers the time between spawning the start task and its result, so that a second
  // ensureBrowserHost call does not spawn another one.
  bool starting KYN_GUARDED_BY(mu) = false;
  // Registration runs once per kyn-core run: again after a relaunch.
  bool registering KYN_GUARDED_BY(mu) = false;
  bool registeredOnce = false;
  uint64_t registeredGen = 0;
  // States for kyn-core leave one at a time, newest last; callers never wait.
  std::optional<browserhost::State> pendingPush;
  bool pushing = false;
};

// The later initialisers read deps_, not the moved-from argument, so deps_ has to be declared
// before those members in the class. A dedupe handed in is used by reference, so ids claimed
// through it elsewhere count here too.
BrowserHostService::BrowserHostService(BrowserHostDeps deps)
    : deps_(std::move(deps)),
      dedupe_(deps_.dedupe ? *deps_.dedupe : ownDedupe_),
      clock_(deps_.clock ? *deps_.clock : Clock::Real()),
      stop_(deps_.stop.WithCancel()) {}

BrowserHostService::~BrowserHostService() {
  Close();
}

void BrowserHostService::setPlatform(BrowserHostPlatform platform) {
  MutexLock lk(mu_);
  platform_ = std::move(platform);
}

std::shared_ptr<adapter::bridgeRuntimeGateway> BrowserHostService::gateway() const {
  return deps_.gateway ? deps_.gateway() : nullptr;
}

// A gateway without the generation interface, or no gateway, counts as generation 0; for such a
// gateway a relaunch is not noticed by number.
uint64_t BrowserHostService::coreGeneration() const {
  auto gw = gateway();
  if (auto* g = dynamic_cast<adapter::bridgeRuntimeGatewayRestartGeneration*>(gw.get()))
    return g->CoreRestartGeneration();
  return 0;
}

uintptr_t BrowserHostService::mainNativeWindow() const {
  std::function<uintptr_t()> window;
  {
    MutexLock lk(mu_);
    window = platform_.mainNativeWindow;
  }
  // Asked of the main thread, which may be publishing a page's state and waiting for mu_.
  return window ? window() : 0;
}

// Waits for the timer or for cancellation, whichever releases the semaphore first. False means
// stop_ is cancelled, even if the full time has passed, and callers then leave their loops. The
// callbacks share ownership of the semaphore, so one that runs late still finds it alive.
bool BrowserHostService::sleepFor(std::chrono::milliseconds d) {
  auto done = std::make_shared<std::binary_semaphore>(0);
  Timer t = clock_.AfterFunc(d, [done] { done->release(); });
  uint64_t id = stop_.OnDone([done] { done->release(); });
  done->acquire();
  stop_.RemoveOnDone(id);
  t.Stop();
  return !stop_.Done();
}

void BrowserHostService::watchMainWindowForBrowserHost() {
  tasks_.Spawn([this] {
    if (sleepFor(kMainWindowSettle)) ensureBrowserHost(mainNativeWindow());
  });
}

// Creates the host on first use and starts it in the background, so the returned host may not be
// ready yet. A parent of 0 means the window is not known: the host is still created, but it starts
// only if an earlier call recorded a parent. Null comes back after Close() or when no engine can
// be made.
browserhost::Host* BrowserHostService::ensureBrowserHost(uintptr_t parent) {
  Controller* c = nullptr;
  {
    MutexLock lk(mu_);
    // Checked under the same lock that Close() sets it with, so no host can be created behind
    // Close()'s back.
    if (closed_) return nullptr;
    if (!controller_) {
      if (!platform_.makeEngine) return nullptr;
      auto engine = platform_.makeEngine();
      if (!engine) return nullptr;
      auto made = std::make_unique<Controller>();
      made->host = browserhost::NewWithEngine(std::move(engine), clock_);
      made->host->SetFileRoots(deps_.previewRoots);
      made->host->OnState([this](const browserhost::State& s) {
        emitHostState(s);
        pushHostStateToCore(s);
      });
      controller_ = std::move(made);
    }
    c = controller_.get();
  }
  browserhost::Host* host = c->host.get();
  {
    MutexLock lk(c->mu);
    if (parent != 0) c->parent = parent;
    if (c->parent == 0 || c->started || c->starting) return host;
    c->starting = true;
    // Read back from the controller because the argument may be 0 while an earlier call left a
    // usable window.
    parent = c->parent;
  }
  tasks_.Spawn([this, c, host, parent] {
    auto st = host->Start(parent);
    {
      MutexLock lk(c->mu);
      // After a failed start both flags are false, so the next ensureBrowserHost call tries again.
      c->starting = false;
      if (st) c->started = true;
    }
    if (!st) {
      log::Warn("bridge.browser_host.start_failed", {{"error", st.error().Message()}});
      return;
    }
    registerBrowserHost(host);
  });
  return host;
}

// Unlike ensureBrowserHost, this starts the host on the calling thread and returns after Start has
// succeeded. Start is called each time, even when the host already runs or the background task is
// starting it, so it has to accept repeated and overlapping calls.
Result<browserhost::Host*> BrowserHostService::readyNativeHost() {
  uintptr_t parent = mainNativeWindow();
  browserhost::Host* host = ensureBrowserHost(parent);
  if (!host) return Fail("浏览器宿主不可用");
  KYN_TRY(host->Start(parent));
  Controller* c;
  {
    MutexLock lk(mu_);
    c = controller_.get();
  }
  {
    MutexLock lk(c->mu);
    c->started = true;
    c->starting = false;
  }
  // Cheap to repeat: it returns at once when a registration is running or this generation is
  // already done.
  registerBrowserHost(host);
  return host;
}

bool BrowserHostService::nativeHostReady() const {
  MutexLock lk(mu_);
  return controller_ && controller_->host->Ready();
}

Status BrowserHostService::hostSync(const browserhost::Bounds& bounds) {
  browserhost::Host* host = ensureBrowserHost(mainNativeWindow());
  if (!host) return Fail("浏览器宿主不可用");
  return host->SyncBounds(bounds);
}

// The host may still be starting in its task when this answers, so "embedded" can be false without
// any "error" beside it.
Json BrowserHostService::BrowserHostSync(browserhost::Bounds bounds) {
  log::Info("bridge.browser_host.sync", {{"visible", bounds.Visible},
                                         {"left", bounds.Left},
                                         {"top", bounds.Top},
                                         {"width", bounds.Width},
                                         {"height", bounds.Height},
                                         {"generation", bounds.Generation}});
  if (auto st = hostSync(bounds); !st) return Json{{"embedded", false}, {"error", st.error().Message()}};
  browserhost::Host* host = ensureBrowserHost(0);
  return Json{{"embedded", host->Ready()}, {"backend", host->State().Backend}};
}

// Only looks: a state query does not create or start a host, and before there is one the answer is
// just {"running": false}.
Json BrowserHostService::BrowserHostState() {
  browserhost::Host* host = nullptr;
  {
    MutexLock lk(mu_);
    if (controller_) host = controller_->host.get();
  }
  if (!host) return Json{{"running", false}};
  return hostStateForFrontEnd(host->State());
}

void BrowserHostService::repositionBrowserHost() {
  MutexLock lk(mu_);
  if (controller_) controller_->host->ReapplyBounds();
}
void BrowserHostService::resumeBrowserHost() {
  repositionBrowserHost();
}
void BrowserHostService::suspendBrowserHost() {
  MutexLock lk(mu_);
  if (controller_) controller_->host->SuspendVisibility();
}

void BrowserHostService::emitHostState(const browserhost::State& s) {
  if (deps_.emit) deps_.emit(kEventBrowserHost, hostStateForFrontEnd(s));
}

// Keeps only the newest unsent state. If A is being sent while B and then C arrive, C overwrites B
// in the slot and the running task sends C next, so kyn-core may miss states in between but ends
// with the latest.
void BrowserHostService::pushHostStateToCore(const browserhost::State& s) {
  Controller* c;
  {
    MutexLock lk(mu_);
    c = controller_.get();
  }
  if (!c) return;
  {
    MutexLock lk(c->mu);
    c->pendingPush = s;
    if (c->pushing) return;
    c->pushing = true;
  }
  // Page events publish on the toolkit's thread: the blocking call goes elsewhere.
  tasks_.Spawn([this, c] {
    while (true) {
      browserhost::State next;
      {
        MutexLock lk(c->mu);
        // The empty slot is seen and the flag cleared under one lock. Were they separate, a state
        // stored in between would find pushing still true and stay unsent until the next change.
        if (!c->pendingPush) {
          c->pushing = false;
          return;
        }
        next = std::move(*c->pendingPush);
        c->pendingPush.reset();
      }
      // Without a gateway the state is dropped; a successful registration later pushes the host's
      // state of that moment.
      if (auto gw = gateway())
        (void)gw->CoreBrowserHostStateRPC(stop_.WithTimeout(kCoreCallLimit), hostStateForCore(next));
    }
  });
}

void BrowserHostService::registerBrowserHost(browserhost::Host* host) {
  Controller* c;
  {
    MutexLock lk(mu_);
    c = controller_.get();
  }
  // Fetched before c->mu is taken, so the gateway is not called under the lock.
  uint64_t gen = coreGeneration();
  {
    MutexLock lk(c->mu);
    if (c->registering || (c->registeredOnce && c->registeredGen == gen)) return;
    c->registering = true;
  }
  tasks_.Spawn([this, host, gen] { registerBrowserHostLoop(host, gen); });
}

// Retries until kyn-core accepts the host, the service stops or the attempts run out. It records
// the generation it was started for, not the one at its end, so after a relaunch in the meantime a
// later registerBrowserHost call sees a different number and registers again.
void BrowserHostService::registerBrowserHostLoop(browserhost::Host* host, uint64_t gen) {
  Controller* c;
  {
    MutexLock lk(mu_);
    c = controller_.get();
  }
  auto finish = [&] {
    MutexLock lk(c->mu);
    c->registering = false;
    c->registeredOnce = true;
    c->registeredGen = gen;
  };
  for (int attempt = 1; attempt <= kRegisterAttempts; ++attempt) {
    auto gw = gateway();
    if (!gw) {
      log::Warn("bridge.browser_host.register_unavailable",
                {{"error", "runtime core unavailable"}, {"attempt", attempt}});
    } else {
      browserhost::State s = host->State();
      auto st = gw->CoreBrowserHostRegisterRPC(stop_.WithTimeout(kCoreCallLimit), s.Backend, s.Capabilities);
      if (st) {
        // Gives kyn-core the current state right away instead of at the host's next change.
        pushHostStateToCore(s);
        log::Info("bridge.browser_host.registered", {{"backend", s.Backend}});
        finish();
        return;
      }
      log::Warn("bridge.browser_host.register_failed", {{"error", st.error().Message()}, {"attempt", attempt}});
    }
    if (!sleepFor(kRegisterPause)) {
      // Stopping clears the running flag but does not record the generation as done.
      MutexLock lk(c->mu);
      c->registering = false;
      return;
    }
  }
  log::Warn("bridge.browser_host.register_gave_up", {{"attempts", kRegisterAttempts}});
  // Giving up also marks the generation as done, so later commands do not begin another 40
  // attempts; registration is tried again when the generation changes.
  finish();
}

void BrowserHostService::startBrowserEventPump() {
  tasks_.Spawn([this] { runEventPump(); });
}

// seenGen belongs to the pump and is updated even when no host has started yet. That host
// registers when its own start succeeds, using the generation current then.
void BrowserHostService::registerAfterRelaunch(uint64_t& seenGen) {
  uint64_t gen = coreGeneration();
  if (gen == seenGen) return;
  seenGen = gen;
  browserhost::Host* host = nullptr;
  bool started = false;
  {
    MutexLock lk(mu_);
    if (controller_) {
      host = controller_->host.get();
      MutexLock clk(controller_->mu);
      started = controller_->started;
    }
  }
  if (host && started) registerBrowserHost(host);
}

void BrowserHostService::runEventPump() {
  // Taken before the first subscription, so the first pass does not mistake the running kyn-core
  // for a relaunched one.
  uint64_t seenGen = coreGeneration();
  while (!stop_.Done()) {
    auto gw = gateway();
    if (!gw) {
      if (!sleepFor(std::chrono::seconds(1))) return;
      continue;
    }
    auto sub = gw->CoreSubscribeEventsRPC(stop_, "", "", "", kEventBuffer);
    if (!sub) {
      log::Warn("bridge.browser_events.rpc_unavailable", {{"error", sub.error().Message()}});
      if (!sleepFor(std::chrono::seconds(2))) return;
      continue;
    }
    // A relaunched kyn-core knows no browser host until it is registered again. The
    // gateway carries the stream over into the new process, so the stream alone
    // does not tell.
    registerAfterRelaunch(seenGen);
    while (true) {
      auto ev = sub->Events->RecvFor(kRelaunchCheck, stop_);
      // An empty result can mean a quiet second or the end of the stream; only a stop or a closed
      // channel leaves the inner loop.
      if (!ev && (stop_.Done() || sub->Events->Closed())) break;
      // Also between events: a busy stream (live frames) never goes quiet.
      registerAfterRelaunch(seenGen);
      if (!ev) continue;
      std::string type = Trim(ev->Type);
      // Type is tried first and EventType second; an event with the "browser." prefix in neither
      // is ignored.
      if (!type.starts_with("browser.")) type = Trim(ev->EventType);
      if (!type.starts_with("browser.")) continue;
      dispatchEvent(type, ev->payloadMap());
    }
    sub->Release();
    // Keeps a stream that closes at once from being reopened in a tight loop.
    if (!sleepFor(std::chrono::milliseconds(500))) return;
  }
}

// Host commands stay here and are not shown to the front end. Upload requests are both handled and
// forwarded, and a frame is forwarded after its image has moved to the cache.
void BrowserHostService::dispatchEvent(const std::string& type, Json payload) {
  if (type == "browser.host.command") {
    handleHostCommand(payload);
    return;
  }
  if (type == "browser.upload.needed") handleUploadNeeded(payload);
  if (type == "browser.frame") payload = captureBrowserFrame(frames_, payload);
  emitBrowserEvent(type, payload);
}

void BrowserHostService::emitBrowserEvent(const std::string& type, const Json& payload) {
  if (!deps_.emit) return;
  BrowserEventPayload ev{.type = type};
  if (payload.is_object() && !payload.empty()) ev.payload = payload;
  deps_.emit(kEventBrowserEvent, ev);
}

void BrowserHostService::handleHostCommand(const Json& envelope) {
  Json args = envelope.is_object() && envelope.contains("args") && envelope["args"].is_object() ? envelope["args"]
                                                                                                : Json::object();
  if (stringOf(args, "__kyn_profile") == "chrome-tabs") {
    // The driver gets the whole envelope, and no request id is claimed here before the hand-over.
    if (deps_.chromeTabs) {
      deps_.chromeTabs(envelope);
      return;
    }
    // Without the driver the command would wait for kyn-core's own time limit.
    std::string id = stringOf(envelope, "request_id");
    if (dedupe_.claim(id)) respond(id, false, Json(), "Chrome 标签驱动不可用");
    return;
  }
  browserhost::Command cmd;
  cmd.RequestID = stringOf(envelope, "request_id");
  cmd.Action = stringOf(envelope, "action");
  cmd.TabID = stringOf(envelope, "tab_id");
  cmd.Session = stringOf(envelope, "session");
  cmd.Args = args;
  if (cmd.RequestID.empty() || cmd.Action.empty()) return;
  // Claimed before the task is spawned, so a command delivered twice runs once; the repeat is
  // logged and gets no answer of its own.
  if (!dedupe_.claim(cmd.RequestID)) {
    log::Warn("bridge.browser_host.command.duplicate", {{"action", cmd.Action}, {"request_id", cmd.RequestID}});
    return;
  }
  // Starting the host or waiting on a page can take long, and the pump must keep reading events
  // meanwhile.
  tasks_.Spawn([this, cmd = std::move(cmd)] { runHostCommand(cmd); });
}

void BrowserHostService::respond(const std::string& requestID, bool ok, const Json& result, const std::string& error) {
  auto gw = gateway();
  if (!gw) return;
  (void)gw->CoreBrowserHostRespondRPC(stop_.WithTimeout(kCoreCallLimit), requestID, ok, result, error);
}

void BrowserHostService::runHostCommand(const browserhost::Command& cmd) {
  auto start = clock_.Steady();
  // An exception from the host is turned into a failed response; without that kyn-core would get
  // no answer to this request.
  try {
    log::Info("bridge.browser_host.command", {{"action", cmd.Action}, {"request_id", cmd.RequestID}});
    auto host = readyNativeHost();
    if (!host) {
      log::Warn("bridge.browser_host.command.error", {{"action", cmd.Action},
                                                      {"request_id", cmd.RequestID},
                                                      {"error", host.error().Message()},
                                                      {"duration_ms", msSince(clock_, start)}});
      respond(cmd.RequestID, false, Json(), host.error().Message());
      return;
    }
    auto result = (*host)->ExecuteCommand(cmd);
    std::string execError = result ? "" : result.error().Message();
    if (!result) {
      log::Warn("bridge.browser_host.command.error", {{"action", cmd.Action},
                                                      {"request_id", cmd.RequestID},
                                                      {"tab_id", cmd.TabID},
                                                      {"error", execError},
                                                      {"duration_ms", msSince(clock_, start)}});
    } else {
      log::Info("bridge.browser_host.command.done",
                {{"action", cmd.Action}, {"request_id", cmd.RequestID}, {"duration_ms", msSince(clock_, start)}});
    }
    auto gw = gateway();
    if (!gw) {
      log::Error("bridge.browser_host.respond.gateway_unavailable",
                 {{"action", cmd.Action}, {"request_id", cmd.RequestID}, {"execute_error", execError}});
      return;
    }
    // A failed command is answered with a null payload and its error text, a successful one with
    // the result and an empty error.
    Json payload = result ? *result : Json();
    if (auto st = gw->CoreBrowserHostRespondRPC(stop_.WithTimeout(kCoreCallLimit), cmd.RequestID, result.has_value(),
                                                payload, execError);
        !st) {
      log::Warn("bridge.browser_host.respond.failed", {{"action", cmd.Action},
                                                       {"request_id", cmd.RequestID},
                                                       {"error", st.error().Message()},
                                                       {"execute_error", execError}});
    }
  } catch (const std::exception& e) {
    log::Error("bridge.browser_host.command.panic",
               {{"action", cmd.Action}, {"request_id", cmd.RequestID}, {"panic", e.what()}});
    respond(cmd.RequestID, false, Json(), std::string("宿主命令崩溃: ") + e.what());
  }
}

// The request id is not used. No picker and an empty path both count as cancelled, while a picker
// error is returned as an error.
Result<Json> BrowserHostService::BrowserPickUploadFile(const std::string&) {
  std::string picked;
  if (deps_.pickUploadFile) picked = KYN_TRY(deps_.pickUploadFile());
  if (picked.empty()) return Json{{"cancelled", true}};
  return Json{{"path", picked}, {"cancelled", false}};
}

void BrowserHostService::handleUploadNeeded(const Json& payload) {
  std::string id = stringOf(payload, "request_id");
  if (Trim(id).empty()) {
    log::Warn("bridge.browser_events.upload_needed_missing_id");
    return;
  }
  tasks_.Spawn([this, id] {
    std::vector<std::string> paths;
    // A cancelled or failed pick leaves the list empty, and the empty list is still sent so that
    // the request gets an answer. A result without the flag counts as cancelled.
    if (auto picked = BrowserPickUploadFile(id); picked && !picked->value("cancelled", true))
      paths.push_back(picked->value("path", ""));
    auto gw = gateway();
    if (!gw) {
      log::Warn("bridge.browser_events.upload_provide_unavailable", {{"error", "runtime core unavailable"}});
      return;
    }
    if (auto st = gw->CoreBrowserUploadProvideRPC(stop_.WithTimeout(kCoreCallLimit), id, paths); !st)
      log::Warn("bridge.browser_events.upload_provide_failed", {{"error", st.error().Message()}});
  });
}

void BrowserHostService::handleBrowserFilesDropped(const std::vector<std::string>& paths) {
  auto fail = [&](const Error& e) {
    log::Warn("bridge.browser_host.file_drop_failed", {{"error", e.Message()}});
    if (deps_.notifyDropFailed) deps_.notifyDropFailed(e.Message());
  };
  auto host = readyNativeHost();
  if (!host) return fail(host.error());
  auto opened = (*host)->OpenLocalFiles(paths);
  if (!opened.Outcome) fail(opened.Outcome.error());
}

// The order matters: closed_ bars new hosts, the cancel wakes sleeping tasks, closing the host
// releases its commands, and only then can the join finish. The host is closed outside mu_,
// because a state it publishes goes through pushHostStateToCore, which takes that lock. The
// destructor calls this again after an explicit Close().
void BrowserHostService::Close() {
  browserhost::Host* host = nullptr;
  {
    MutexLock lk(mu_);
    closed_ = true;
    if (controller_) host = controller_->host.get();
  }
  stop_.Cancel();
  // Closing first ends commands still waiting on a page: their tab is gone.
  if (host) host->Close();
  tasks_.JoinAll();
}

// The registry gets a plain pointer, so svc must outlive the calls made through these names.
void bindBrowserHost(binding::Registry& reg, BrowserHostService* svc) {
  reg.bind("BrowserHostSync", &BrowserHostService::BrowserHostSync, svc);
  reg.bind("BrowserHostState", &BrowserHostService::BrowserHostState, svc);
  reg.bind("BrowserPickUploadFile", &BrowserHostService::BrowserPickUploadFile, svc);
}

}  // namespace kyn::app
