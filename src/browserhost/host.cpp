/*
 * Sits between the application and a browser engine: it starts the engine, keeps one shared state
 * of the browser and turns named commands with JSON arguments into engine calls and page scripts.
 * Start comes first; addresses that callers ask for pass the policy's check before the engine gets
 * them. Changes are then read back by refreshLocked and handed to listeners as a copy by
 * emitLocked. mu_ guards the state and is free while the engine starts, navigates or runs scripts,
 * cmdMu_ runs commands one at a time, and firstTabMu_ keeps two callers from both opening the
 * first tab.
 */
#include "browserhost/host.h"

#include <semaphore>
#include <set>

#include "base/base64.h"
#include "base/clock.h"
#include "base/env.h"
#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/text.h"
#include "browserhost/actions.h"
#include "browserhost/local_files.h"

namespace kyn::browserhost {

// An empty value falls through to the next choice. With XDG_CONFIG_HOME empty and a home of
// /home/u the result is /home/u/.config/kyn/browser/profiles/default/native. The directory is not
// created here; Start does that.
std::string NativeUserDataDir() {
  std::string base = env::GetOr("XDG_CONFIG_HOME");
  if (base.empty()) {
    std::string home = env::HomeDir();
    if (!home.empty()) base = home + "/.config";
  }
  if (base.empty()) base = env::GetOr("TMPDIR");
  if (base.empty()) base = "/tmp";
  return base + "/kyn/browser/profiles/default/native";
}

namespace {

// The %s is filled by replaceFirst and not by a printf call, so percent signs in an action name
// stay plain text.
constexpr const char* kUnknownAction =
    "未知宿主动作 %s（capability missing）。当前宿主未实现该能力；不要重试同一工具。改用 browser_snapshot/evaluate "
    "读取页面，或请人工接管同一页面。";
constexpr const char* kPdfUnsupported =
    "当前宿主不支持 PDF（capability missing: pdf）。macOS 内嵌 WKWebView 无 CDP。不要重试 browser_pdf；改用 evaluate "
    "提取文本，或请人工接管导出。";

// The fallback decides what unparsable text turns into: null, or the text itself when the caller
// passes Json(raw).
Json parsedOr(const std::string& text, Json fallback) {
  auto j = ParseJson(text);
  return j ? *j : fallback;
}

std::string replaceFirst(std::string s, const std::string& what, const std::string& with) {
  auto p = s.find(what);
  if (p != std::string::npos) s.replace(p, what.size(), with);
  return s;
}

}  // namespace

// Lets callers of Start wait for the one that is driving the engine. It is used once and done
// stays true, so a wait that begins after fire returns at once. A later attempt makes a new
// signal, and shared ownership keeps the old one alive for its waiters.
struct Host::StartSignal {
  Mutex mu;
  std::condition_variable cv;
  bool done KYN_GUARDED_BY(mu) = false;
  void fire() {
    {
      // The flag changes under the lock, so a waiter cannot test it, find it false and then miss
      // the notification.
      MutexLock lk(mu);
      done = true;
    }
    cv.notify_all();
  }
  void wait() {
    MutexLock lk(mu);
    lk.Wait(cv, [&]() KYN_REQUIRES(mu) { return done; });
  }
};

Host::Host(std::unique_ptr<Engine> engine, Clock& clock) : engine_(std::move(engine)), clock_(clock) {
  state_.Backend = engine_->Backend();
  state_.Phase = "idle";
  state_.Capabilities = engine_->Capabilities();
  userData_ = NativeUserDataDir();
  // Optional abilities are found by cast; null means the engine lacks them. The pointers refer
  // into engine_ and own nothing.
  snapshot_ = dynamic_cast<SnapshotEngine*>(engine_.get());
  navState_ = dynamic_cast<NavigationStateEngine*>(engine_.get());
  // Comes last, so the state and the cast pointers are filled before the engine learns of the
  // host.
  if (auto* aware = dynamic_cast<HostAwareEngine*>(engine_.get())) aware->SetHost(this);
}

Host::~Host() = default;

std::unique_ptr<Host> NewWithEngine(std::unique_ptr<Engine> engine, Clock& clock) {
  return std::make_unique<Host>(std::move(engine), clock);
}
std::unique_ptr<Host> NewWithEngine(std::unique_ptr<Engine> engine) {
  return NewWithEngine(std::move(engine), Clock::Real());
}

void Host::OnState(Listener cb) {
  // An empty callback is dropped here, because emitLocked calls each entry without a test. A new
  // listener first hears of the next change, not of the current state.
  if (!cb) return;
  MutexLock lk(mu_);
  listeners_.push_back(std::move(cb));
}

void Host::SetFileRoots(FileRootsProvider roots) {
  policy_->SetFileRoots(std::move(roots));
}

void Host::SetUserDataDir(std::string dir) {
  // Start copies the directory before it calls the engine, so a change made later has no effect on
  // that start.
  MutexLock lk(mu_);
  userData_ = std::move(dir);
}

// Brings state_ in line with the engine; call it with mu_ held. A snapshot replaces everything,
// phase and error included. Without one, only the tabs and the fields below are read, and the
// host's own phase and error stay.
void Host::refreshLocked(const StateLock&) {
  if (!engine_) return;
  if (snapshot_) {
    state_ = snapshot_->Snapshot();
    // The snapshot has just overwritten this field, and the host's flag is what counts.
    state_.Running = started_;
    return;
  }
  state_.Tabs = engine_->Tabs();
  state_.ActiveTabID = engine_->ActiveTabID();
  state_.Backend = engine_->Backend();
  state_.Capabilities = engine_->Capabilities();
  state_.Running = started_;
  // With no active tab the last URL and title stay in place.
  for (const auto& t : state_.Tabs) {
    if (t.Active) {
      state_.URL = t.URL;
      state_.Title = t.Title;
      break;
    }
  }
}

// Call it with mu_ held once. The lock is released in between, so state_ may have changed on
// return and values read earlier may be stale.
void Host::emitLocked(StateLock&) {
  browserhost::State copy = state_;
  auto listeners = listeners_;
  // Numbered under mu_, so a higher number means a later copy.
  const uint64_t seq = ++emitted_;
  // Let go behind the caller's lock, which holds it again on return.
  mu_.unlock();
  {
    // Each copy is the whole state: one older than what listeners already have is dropped,
    // or a late "loading" would stand over the loaded page's title until the next change.
    MutexLock order(deliverMu_);
    // If copy 6 gets here before copy 5, delivered_ is 6 and 5 is dropped, since 5 > 6 is false.
    if (seq > delivered_) {
      delivered_ = seq;
      // Listeners run with mu_ free and deliverMu_ held. They may read State(), but must not make
      // a call that emits on the same thread, which would ask for deliverMu_ again.
      for (const auto& l : listeners) l(copy);
    }
  }
  mu_.lock();
}

void Host::publish() {
  StateLock lk(mu_);
  refreshLocked(lk);
  emitLocked(lk);
}

void Host::markFailed(const Error* err) {
  StateLock lk(mu_);
  state_.Phase = "failed";
  // Without an error the earlier text stays. There is no refresh here, since a snapshot would
  // replace the phase just set.
  if (err) state_.Error = err->Message();
  emitLocked(lk);
}

void Host::sleepFor(std::chrono::milliseconds d) {
  // Waits on the host's clock, so a substitute clock decides when the pause ends. The callback
  // shares ownership of the semaphore, which therefore outlives a release still in progress when
  // acquire returns.
  auto done = std::make_shared<std::binary_semaphore>(0);
  clock_.AfterFunc(d, [done] { done->release(); });
  done->acquire();
}

// One caller drives the engine; those arriving meanwhile wait and report its result. After success
// further calls return at once, after a failure the next call tries again.
Status Host::Start(uintptr_t parent) {
  StateLock lk(mu_);
  if (started_) return Ok();
  // A zero handle keeps the one from an earlier call.
  if (parent != 0) parent_ = parent;
  if (starting_) {
    // Copied under the lock, because a new attempt may replace startSignal_ as soon as it is
    // released.
    auto sig = startSignal_;
    lk.Unlock();
    sig->wait();
    lk.Lock();
    if (started_) return Ok();
    if (hasStartErr_) return Fail(startErr_);
    // Reached when neither success nor an error is on record, for instance when Close cleared
    // started_ before this waiter got the lock back.
    return Fail("浏览器宿主未就绪");
  }
  starting_ = true;
  hasStartErr_ = false;
  startErr_ = Error();
  auto sig = std::make_shared<StartSignal>();
  startSignal_ = sig;
  // These are copied because the lock is released for the engine's start, during which the engine
  // may call back into the host.
  uintptr_t p = parent_;
  std::string dir = userData_;
  lk.Unlock();
  policy_->Open();

  Status outcome = Ok();
  // Fails before the disk or the engine is touched; starting_ is reset below, so a later call with
  // a handle can still succeed.
  if (p == 0) {
    outcome = Fail("缺少主窗口句柄");
  } else if (auto made = MakeDirs(dir, 0755); !made) {
    outcome = Fail(made.error().Wrap("创建 WebView 数据目录失败"));
  } else {
    outcome = engine_->Start(p, dir);
  }

  lk.Lock();
  starting_ = false;
  if (!outcome) {
    hasStartErr_ = true;
    startErr_ = outcome.error();
    state_.Phase = "failed";
    state_.Error = outcome.error().Message();
  } else {
    started_ = true;
    state_.Running = true;
    state_.Phase = "ready";
    state_.Error.clear();
    refreshLocked(lk);
  }
  // Bounds that arrived during the start were stored by SyncBounds but not applied. They are
  // copied before emitLocked gives up the lock.
  Bounds b = bounds_;
  bool has = hasBounds_;
  emitLocked(lk);
  lk.Unlock();
  if (outcome) applyBounds(b, has);
  // Fired last, so waiters find the outcome recorded and the view already placed.
  sig->fire();
  return outcome;
}

void Host::applyBounds(const Bounds& b, bool has) {
  // An area under 8 in either direction counts as hidden: 800 by 7 hides the view. Engine failures
  // are ignored here, while SyncBounds reports them.
  if (has && b.Visible && b.Width >= 8 && b.Height >= 8) {
    if (engine_->SetBounds(b)) (void)engine_->Show();
  } else {
    (void)engine_->Hide();
  }
}

void Host::Close() {
  {
    MutexLock lk(mu_);
    // Clearing the flag first makes SyncBounds, ReapplyBounds and SuspendVisibility return early
    // instead of calling an engine that is closing.
    started_ = false;
    starting_ = false;
    state_.Running = false;
    state_.Phase = "idle";
  }
  // No check runs on past this point: what the roots provider reaches may be closing.
  policy_->Close();
  engine_->Close();
}

Status Host::SyncBounds(Bounds b) {
  // Written as a negated comparison so that NaN becomes 1 too, along with zero and negative
  // values.
  if (!(b.DPR > 0)) b.DPR = 1;
  // A generation equal to the last one is a repeat: 7 followed by 7 returns without an engine
  // call, 8 goes through. Zero means no generation, and such bounds are not compared.
  if (b.Generation != 0) {
    uint64_t last = gen_.load();
    if (last != 0 && last == b.Generation) return Ok();
    gen_.store(b.Generation);
  }
  {
    MutexLock lk(mu_);
    bounds_ = b;
    hasBounds_ = true;
    // Before the start the bounds are just kept; Start applies them once the engine is up.
    if (!started_) return Ok();
  }
  if (b.Visible && b.Width >= 8 && b.Height >= 8) {
    KYN_TRY(engine_->SetBounds(b));
    return engine_->Show();
  }
  return engine_->Hide();
}

void Host::ReapplyBounds() {
  Bounds b;
  {
    MutexLock lk(mu_);
    if (!started_ || !hasBounds_) return;
    b = bounds_;
  }
  applyBounds(b, true);
}

// Leaves bounds_ alone, so ReapplyBounds can bring the view back where it was.
void Host::SuspendVisibility() {
  {
    MutexLock lk(mu_);
    if (!started_) return;
  }
  (void)engine_->Hide();
}

Result<std::string> Host::activeTab() {
  // Held from the test to the creation; otherwise two callers could both see no tab and open one
  // each. The fixed blank address goes to the inner createTab, which makes no policy check.
  MutexLock first(firstTabMu_);
  std::string tab = engine_->ActiveTabID();
  if (!tab.empty()) return tab;
  auto t = KYN_TRY(createTab("about:blank"));
  return t.ID;
}

Status Host::Navigate(const std::string& address) {
  // The allowance has to precede the check that relies on it. The agent's navigate and tab_new do
  // not grant it, so their addresses must pass the check unaided.
  policy_->AllowUserAddress(address);
  KYN_TRY(policy_->Check(address, NavigationSource::Host));
  std::string tab = KYN_TRY(activeTab());
  {
    StateLock lk(mu_);
    state_.Phase = "loading";
    state_.Error.clear();
    // Sent before the engine is called, so "loading" is numbered ahead of the outcome.
    emitLocked(lk);
  }
  log::Info("browser_host.navigate", {{"url", redactedURL(address)}});
  if (auto st = engine_->Navigate(tab, address); !st) {
    StateLock lk(mu_);
    state_.Phase = "failed";
    state_.Error = st.error().Message();
    emitLocked(lk);
    return st;
  }
  publish();
  // Shows the view again if SuspendVisibility had hidden it.
  ReapplyBounds();
  return Ok();
}

Status Host::History(const std::string& action) {
  std::string tab = KYN_TRY(activeTab());
  {
    StateLock lk(mu_);
    state_.Phase = "loading";
    emitLocked(lk);
  }
  if (auto st = engine_->History(tab, action); !st) {
    markFailed(&st.error());
    return st;
  }
  publish();
  return Ok();
}

Result<Tab> Host::CreateTab(const std::string& address) {
  policy_->AllowUserAddress(address);
  KYN_TRY(policy_->Check(address, NavigationSource::Host));
  return createTab(address);
}

// Makes no policy check, so callers must have checked the address. A failed creation publishes
// nothing.
Result<Tab> Host::createTab(const std::string& address) {
  auto t = engine_->CreateTab(address);
  if (!t) return t;
  publish();
  return t;
}

Status Host::SwitchTab(const std::string& tabID) {
  KYN_TRY(engine_->SwitchTab(tabID));
  publish();
  return Ok();
}

Status Host::SwitchTabIndex(int64_t index) {
  auto tabs = engine_->Tabs();
  // With three tabs 0 to 2 are valid. The sign is tested first, which keeps the later cast to
  // size_t from turning -1 into a huge index.
  if (index < 0 || index >= int64_t(tabs.size())) return Fail("标签序号越界: " + std::to_string(index));
  return SwitchTab(tabs[size_t(index)].ID);
}

Status Host::CloseTabIndex(int64_t index) {
  auto tabs = engine_->Tabs();
  if (index < 0 || index >= int64_t(tabs.size())) return Fail("标签序号越界: " + std::to_string(index));
  KYN_TRY(engine_->CloseTab(tabs[size_t(index)].ID));
  publish();
  return Ok();
}

State Host::State() {
  StateLock lk(mu_);
  refreshLocked(lk);
  return state_;  // a copy with its own lists
}

bool Host::Ready() {
  StateLock lk(mu_);
  refreshLocked(lk);
  // "loading" counts as ready: this tells whether the browser is usable, not whether a page has
  // finished.
  return started_ && state_.Phase != "failed" && state_.Phase != "idle";
}

void Host::MarkLoading(const std::string& address) {
  StateLock lk(mu_);
  state_.Phase = "loading";
  if (!address.empty()) state_.URL = address;
  state_.Error.clear();
  // The engine's view wins over the values just set: an active tab's URL replaces the given
  // address, and a snapshot replaces the phase as well.
  refreshLocked(lk);
  emitLocked(lk);
}

void Host::MarkReady(const std::string& address, const std::string& title) {
  StateLock lk(mu_);
  state_.Phase = "ready";
  if (!address.empty()) state_.URL = address;
  if (!title.empty()) state_.Title = title;
  state_.Error.clear();
  refreshLocked(lk);
  emitLocked(lk);
}

void Host::MarkFailed(const std::string& message) {
  StateLock lk(mu_);
  state_.Phase = "failed";
  state_.Error = message;
  emitLocked(lk);
}

Result<Host::ResultMap> Host::ExecuteCommand(const Command& cmd) {
  // Held for the whole command, waits included, so a long wait delays the next command and
  // OpenLocalFiles.
  MutexLock cmdLock(cmdMu_);
  // Arguments that are not an object count as none, so the readers below can look up keys.
  Json args = cmd.Args.is_object() ? cmd.Args : Json::object();
  std::string tab = cmd.TabID;
  // A page command works on the active tab: the browser's first, opened now when it has none.
  static const std::set<std::string> kPageActions = {"navigate",  "back",           "forward", "reload", "evaluate",
                                                     "capture",   "copy_selection", "click",   "type",   "fill",
                                                     "press_key", "scroll",         "hover",   "select", "wait"};
  // Other actions, such as tabs, cdp and pdf, take the active id as it is, possibly empty, so
  // listing tabs does not open one.
  if (tab.empty() && kPageActions.contains(cmd.Action))
    tab = KYN_TRY(activeTab());
  else if (tab.empty())
    tab = engine_->ActiveTabID();
  return dispatch(cmd.Action, tab, args);
}

Result<Host::ResultMap> Host::dispatch(const std::string& action, const std::string& tab, const Json& args) {
  if (action == "navigate") return cmdNavigate(tab, args);
  if (action == "back" || action == "forward" || action == "reload") {
    KYN_TRY(engine_->History(tab, action));
    publish();
    return Json{{"ok", true}};
  }
  if (action == "tabs" || action == "get_state") {
    auto s = State();
    return Json{{"url", s.URL}, {"title", s.Title}, {"tabs", s.Tabs}, {"phase", s.Phase}, {"backend", s.Backend}};
  }
  if (action == "tab_new") {
    std::string url = argString(args, "url");
    KYN_TRY(policy_->Check(url, NavigationSource::Host));
    auto t = KYN_TRY(createTab(url));
    return Json{{"id", t.ID}, {"index", t.Index}, {"url", t.URL}, {"title", t.Title}};
  }
  if (action == "tab_switch") {
    std::string id = argString(args, "id");
    // An id wins over an index. An index of the wrong type reads as 0 and so names the first tab.
    if (!id.empty()) {
      KYN_TRY(SwitchTab(id));
      return Json{{"id", id}};
    }
    int64_t index = argInt(args, "index");
    KYN_TRY(SwitchTabIndex(index));
    return Json{{"index", index}};
  }
  if (action == "tab_close") {
    KYN_TRY(CloseTabIndex(argInt(args, "index")));
    return Json{{"closed", true}};
  }
  if (action == "evaluate") return cmdEvaluate(tab, args);
  if (action == "capture") {
    auto png = KYN_TRY(engine_->CapturePNG(tab));
    // The byte count is that of the image before encoding.
    return Json{{"png", Base64Encode(png)}, {"bytes", png.size()}};
  }
  if (action == "copy_selection") {
    auto raw =
        KYN_TRY(engine_->Evaluate(tab, "(function(){const s=window.getSelection();return s?s.toString():''})()"));
    Json parsed = parsedOr(raw, Json());
    // A reply that is a JSON string is unquoted; anything else, such as plain text or a bare 42,
    // is passed on unchanged.
    return Json{{"text", parsed.is_string() ? parsed.get<std::string>() : raw}};
  }
  if (action == "click") return cmdClick(tab, args);
  if (action == "type" || action == "fill") return cmdType(tab, args);
  if (action == "press_key") return cmdPress(tab, args);
  if (action == "scroll") return cmdScroll(tab, args);
  if (action == "hover") return cmdHover(tab, args);
  if (action == "select") return cmdSelect(tab, args);
  if (action == "wait") return cmdWait(tab, args);
  if (action == "cdp") return cmdCDP(tab, args);
  if (action == "pdf") {
    auto raw = engine_->CDP(tab, "Page.printToPDF", R"({"printBackground":true})");
    // Any engine failure gets this one message, and the engine's own error is dropped.
    if (!raw) return Fail(kPdfUnsupported);
    return Json{{"raw", *raw}};
  }
  return Fail(replaceFirst(kUnknownAction, "%s", action));
}

Result<Host::ResultMap> Host::cmdEvaluate(const std::string& tab, const Json& args) {
  std::string expr = argString(args, "expression");
  if (expr.empty()) expr = argString(args, "javascript");
  if (expr.empty()) return Fail("evaluate 缺少 expression");
  // The text is pasted between parentheses, so it must be a single expression: 1+1 works, while
  // "return 1" does not parse, and the try cannot catch that because the whole script fails. An
  // undefined result becomes null, and a thrown error becomes an ok:false string.
  std::string t = Trim(expr);
  std::string script = t.empty() ? "JSON.stringify({ok:false,error:'empty script'})"
                                 : "(function(){try{var __r=(" + t +
                                       ");return (typeof __r==='undefined'?null:__r);}catch(e){return "
                                       "JSON.stringify({ok:false,error:String(e&&e.message||e)});}})()";
  auto raw = KYN_TRY(engine_->Evaluate(tab, script));
  return Json{{"value", parsedOr(raw, Json(raw))}, {"raw", raw}};
}

Result<Host::ResultMap> Host::cmdCDP(const std::string& tab, const Json& args) {
  std::string method = argString(args, "method");
  std::string params;
  // A string is passed through as it stands and other JSON is serialised; a missing, null or empty
  // value becomes {}.
  if (auto it = args.find("params"); it != args.end()) {
    if (it->is_string())
      params = it->get<std::string>();
    else if (!it->is_null())
      params = it->dump();
  }
  if (params.empty()) params = "{}";
  auto raw = KYN_TRY(engine_->CDP(tab, method, params));
  return Json{{"result", parsedOr(raw, Json())}, {"raw", raw}};
}

// The agent's navigate action with its wait, and local files opened as tabs.

Result<Host::ResultMap> Host::cmdNavigate(const std::string& tab, const Json& args) {
  std::string url = argString(args, "url");
  if (url.empty()) return Fail("navigate 缺少 url");
  std::string wait = argString(args, "wait");
  if (wait.empty()) wait = "load";
  if (wait != "load" && wait != "none" && wait != "domcontentloaded")
    return Fail("browser.wait_unsupported: 原生宿主不支持等待策略 " + Quote(wait) +
                "，请使用 load、domcontentloaded 或 none");
  int64_t timeout = argInt(args, "timeout_ms");
  // Zero stands for the default of 30000. Other values outside the range are refused rather than
  // clamped, so 500 fails here.
  if (timeout == 0) timeout = 30000;
  if (timeout < 1000 || timeout > 120000) return Fail("timeout_ms 必须在 1000–120000 之间");

  KYN_TRY(policy_->Check(url, NavigationSource::Host));
  log::Info("browser_host.agent_navigate", {{"url", redactedURL(normalizeBrowserURL(url))}, {"wait", wait}});

  KYN_TRY(engine_->Navigate(tab, url));
  publish();
  // Returns the address that was asked for, as the page has not settled; the waiting path reports
  // the one actually reached.
  if (wait == "none") return Json{{"requested_url", url}, {"navigation_pending", true}};
  return waitNavigation(tab, timeout);
}

Result<Host::ResultMap> Host::waitNavigation(const std::string& tab, int64_t timeoutMs) {
  auto deadline = clock_.Steady() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    browserhost::State s = State();
    // The engine's report on this very tab is preferred over the shared state; if it fails, the
    // wait ends with that error.
    if (navState_) s = KYN_TRY(navState_->NavigationState(tab));
    if (s.ActiveTabID != tab) return Fail("browser.navigation_tab_changed: 请重新确认当前标签页");
    if (s.Phase == "failed") return Fail("browser.navigation_failed: " + s.Error);
    if (s.Phase == "ready")
      return Json{{"url", s.URL}, {"title", s.Title}, {"phase", s.Phase}, {"navigation_pending", false}};
    // Tested after the phase, so a page that is ready at the deadline still succeeds. A limit of
    // 1000 ms allows about 40 pauses of 25 ms.
    if (clock_.Steady() >= deadline)
      return Fail("browser.navigation_timeout: 页面仍在加载；请获取快照检查当前状态，不要把请求地址当作导航成功");
    sleepFor(std::chrono::milliseconds(25));
  }
}

OpenedFiles Host::OpenLocalFiles(const std::vector<std::string>& paths) {
  OpenedFiles out;
  // All paths are converted before a tab is opened, so a failed conversion opens none.
  auto urls = localFileURLs(paths);
  if (!urls) {
    out.Outcome = Fail(urls.error());
    return out;
  }
  MutexLock cmdLock(cmdMu_);
  for (const auto& u : *urls) {
    auto t = CreateTab(u);
    if (!t) {
      // Tabs opened so far stay open and listed: if the second of three fails, Tabs holds one and
      // the third is not tried.
      out.Outcome = Fail(t.error());
      return out;
    }
    out.Tabs.push_back(*t);
  }
  return out;
}

// The agent's page actions: each runs one script in the tab and reads its verdict.

Result<Host::ResultMap> Host::cmdClick(const std::string& tab, const Json& args) {
  auto raw = KYN_TRY(engine_->Evaluate(
      tab, clickJS(argString(args, "ref"), argString(args, "selector"), argNumber(args, "x"), argNumber(args, "y"))));
  // Only an explicit false fails the click; a reply without a verdict passes, whereas scroll,
  // select and press_key require ok:true.
  if (raw.find("\"ok\":false") != std::string::npos || raw.find("\"ok\": false") != std::string::npos)
    return Fail("click 失败: " + raw);
  return Json{{"ok", true}, {"raw", raw}};
}

Result<Host::ResultMap> Host::cmdType(const std::string& tab, const Json& args) {
  std::string text = argString(args, "text");
  if (text.empty()) text = argString(args, "value");
  bool submit = false;
  // Accepts true, "true" and "1"; other values, the number 1 included, leave submit off.
  if (auto it = args.find("submit"); it != args.end()) {
    if (it->is_boolean())
      submit = it->get<bool>();
    else if (it->is_string())
      submit = *it == "true" || *it == "1";
  }
  auto raw = KYN_TRY(engine_->Evaluate(tab, typeJS(argString(args, "ref"), argString(args, "selector"), text, submit)));
  Json out{{"ok", true}, {"raw", raw}};
  // The page's own report rides along, without overriding the host's verdict.
  if (auto j = ParseJson(raw); j && j->is_object())
    for (auto& [k, v] : j->items())
      if (!out.contains(k)) out[k] = v;
  return out;
}

Result<Host::ResultMap> Host::cmdPress(const std::string& tab, const Json& args) {
  std::string keys = argString(args, "keys");
  if (keys.empty()) keys = argString(args, "key");
  if (Trim(keys).empty()) return Fail("keys is required");
  // Parsed first, so a bad combination fails without touching the page.
  auto combo = KYN_TRY(parseComboKeys(keys));
  auto raw = KYN_TRY(engine_->Evaluate(tab, pressJS(argString(args, "ref"), argString(args, "selector"), combo)));
  if (!evalFlagOK(raw)) return Fail("press_key 失败: " + raw);
  return Json{{"ok", true}, {"raw", raw}};
}

Result<Host::ResultMap> Host::cmdScroll(const std::string& tab, const Json& args) {
  double dx = argNumber(args, "x");
  // Zero counts as not given, and the next name is tried: {"delta_y":300} scrolls by 0,300.
  if (dx == 0) dx = argNumber(args, "delta_x");
  double dy = argNumber(args, "y");
  if (dy == 0) dy = argNumber(args, "delta_y");
  if (dy == 0) dy = argNumber(args, "dy");
  auto raw = KYN_TRY(engine_->Evaluate(tab, scrollJS(argString(args, "ref"), argString(args, "selector"), dx, dy)));
  if (!evalFlagOK(raw)) return Fail("scroll 失败: " + raw);
  return Json{{"ok", true}, {"raw", raw}};
}

Result<Host::ResultMap> Host::cmdHover(const std::string& tab, const Json& args) {
  auto raw = KYN_TRY(engine_->Evaluate(tab, hoverJS(argString(args, "ref"), argString(args, "selector"))));
  Json out{{"ok", true}, {"raw", raw}};
  if (auto j = ParseJson(raw); j && j->is_object())
    for (auto& [k, v] : j->items())
      if (!out.contains(k)) out[k] = v;
  return out;
}

Result<Host::ResultMap> Host::cmdSelect(const std::string& tab, const Json& args) {
  std::vector<std::string> values;
  // Non-strings and empty strings are skipped, so ["a","",3] selects just a. The single value is
  // read when nothing is left.
  if (auto it = args.find("values"); it != args.end() && it->is_array())
    for (const auto& v : *it)
      if (v.is_string() && !v.get<std::string>().empty()) values.push_back(v.get<std::string>());
  if (values.empty()) {
    std::string one = argString(args, "value");
    if (!one.empty()) values.push_back(one);
  }
  if (values.empty()) return Fail("values is required");
  auto raw = KYN_TRY(engine_->Evaluate(tab, selectJS(argString(args, "ref"), argString(args, "selector"), values)));
  if (!evalFlagOK(raw)) return Fail("select 失败: " + raw);
  return Json{{"ok", true}, {"raw", raw}};
}

// Runs the script at least once and tests the deadline after it: with 200 ms and quick replies it
// runs at about 0, 100 and 200 ms, then fails. An engine error ends the wait at once and is not
// retried.
Status Host::pollOK(const std::string& tab, const std::string& script, int64_t timeoutMs) {
  auto deadline = clock_.Steady() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    auto raw = KYN_TRY(engine_->Evaluate(tab, script));
    if (evalFlagOK(raw)) return Ok();
    if (clock_.Steady() >= deadline) return Fail("超时 " + std::to_string(timeoutMs) + "ms");
    sleepFor(std::chrono::milliseconds(100));
  }
}

Result<Host::ResultMap> Host::cmdWait(const std::string& tab, const Json& args) {
  std::string text = argString(args, "text");
  // Text goes before selector when both are given. Trimming only decides whether there is
  // something to look for; the script gets the text untrimmed.
  if (!Trim(text).empty()) {
    if (auto st = pollOK(tab, waitTextJS(text), waitTimeoutMs(args, WaitMode::Element)); !st)
      return Fail(st.error().Wrap("wait text " + Quote(text)));
    return Json{{"text", text}, {"found", true}};
  }
  std::string selector = argString(args, "selector");
  if (!Trim(selector).empty()) {
    if (auto st = pollOK(tab, waitSelectorJS(selector), waitTimeoutMs(args, WaitMode::Element)); !st)
      return Fail(st.error().Wrap("wait selector " + Quote(selector)));
    return Json{{"selector", selector}, {"found", true}};
  }
  // With neither text nor selector this is a plain pause, and the reply names the length after
  // defaults and limits.
  int64_t ms = waitTimeoutMs(args, WaitMode::Pause);
  sleepFor(std::chrono::milliseconds(ms));
  return Json{{"timeout_ms", ms}};
}

}  // namespace kyn::browserhost
