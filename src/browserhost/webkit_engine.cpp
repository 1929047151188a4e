/*
 * Turns calls on tab ids into native host calls on view pointers, and page events back into a tab
 * table that Snapshot and Tabs read. Start only records its arguments; the first CreateTab makes
 * the native host and enters it in a process-wide registry. Operations on the native host run
 * under opMu_, while mu_ is taken briefly for the table, so state can be read during a long native
 * call. The two C functions at the end find their engine or policy in the registry by host handle.
 * Dropped files open on threads that the destructor joins.
 */
#include "browserhost/webkit_engine.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/base64.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mutex.h"
#include "browserhost/native_wk.h"

namespace kyn::browserhost {
namespace {

// Page events reach the engine through the native host's handle; an engine leaves
// the registry when it closes, so late events of a closed host are dropped.
struct Registered {
  // Not owned. It is valid while the entry exists, because Close erases the entry before the
  // engine can go away.
  WebKitGtkEngine* engine = nullptr;
  // Shared, so a check can go on using the policy after registryMu is released.
  std::shared_ptr<NavigationPolicy> policy;
};
// Innermost lock: it is taken under opMu_ when a host is made or closed, and nothing else is
// locked while it is held.
Mutex registryMu;
std::map<uintptr_t, Registered>& registry() KYN_REQUIRES(registryMu) {
  static auto* r = new std::map<uintptr_t, Registered>;
  return *r;
}

std::string tabNotReady() {
  return "标签未就绪";
}

// Bytes that are themselves padded standard Base64 of more than 8 bytes are decoded.
std::string maybeBase64(std::string bytes) {
  // Raw PNG data passes through unchanged, since its first byte, 0x89, is outside the Base64
  // alphabet. By length, 12 unpadded characters decode to 9 bytes and are replaced, while text
  // that decodes to 8 bytes or fewer is returned as it came.
  auto decoded = Base64Decode(bytes);
  if (!decoded || decoded->size() <= 8) return bytes;
  return std::move(*decoded);
}

}  // namespace

WebKitGtkEngine::WebKitGtkEngine() : WebKitGtkEngine(Options{}) {}
WebKitGtkEngine::WebKitGtkEngine(Options o) : opts_(o) {}

WebKitGtkEngine::~WebKitGtkEngine() {
  Close();
  std::vector<Drop> drops;
  {
    MutexLock lk(dropMu_);
    // Swapped out so that the joins, which last as long as the file opening behind them, run
    // without dropMu_.
    drops.swap(drops_);
  }
  drops.clear();  // joins
}

void WebKitGtkEngine::SetHost(Host* host) {
  host_ = host;
}

std::vector<std::string> WebKitGtkEngine::Capabilities() {
  return {"evaluate", "capture", "tabs", "history", "navigate", "wait"};
}

std::string WebKitGtkEngine::ActiveTabID() {
  MutexLock lk(mu_);
  return active_;
}

// The returned view is used after mu_ is released. That holds because the callers keep opMu_,
// which CloseTab and Close also need before they remove a view.
std::pair<std::string, void*> WebKitGtkEngine::resolve(const std::string& tabID) {
  MutexLock lk(mu_);
  std::string id = tabID.empty() ? active_ : tabID;
  auto it = tabs_.find(id);
  if (it == tabs_.end()) return {id, nullptr};
  return {id, it->second.view};
}

Status WebKitGtkEngine::Start(uintptr_t parent, const std::string& userDataDir) {
  // The native host and its web processes wait for the first tab: a window where the
  // browser is never opened runs none of them.
  MutexLock op(opMu_);
  parent_ = parent;
  dataDir_ = userDataDir;
  prepared_ = true;
  return Ok();
}

// Does nothing once a host exists, so CreateTab calls it every time. After Close it fails until
// Start has run again.
Status WebKitGtkEngine::ensureNativeLocked() {
  if (handle_) return Ok();
  if (!prepared_) return Fail(tabNotReady());
  void* h = kyn_wk_create(parent_, dataDir_.c_str());
  if (!h) return Fail("WKWebView 宿主创建失败");
  handle_ = h;
  {
    MutexLock lk(registryMu);
    // The policy is fetched here once, so SetHost has to come before the first tab. Without a host
    // it stays null, and kynWebKitHostAllows then refuses page navigations.
    registry()[reinterpret_cast<uintptr_t>(h)] = {this, host_ ? host_->navigationPolicy() : nullptr};
  }
  // The frame the host was given meanwhile.
  if (hasFrame_) kyn_wk_set_bounds(h, frame_.Left, frame_.Top, frame_.Width, frame_.Height, frame_.Visible ? 1 : 0);
  kyn_wk_set_visible(h, shown_ ? 1 : 0);
  return Ok();
}

// A second call finds no handle and only clears empty state. nextID_ is left alone, so a tab id
// from before the close does not come back after a new Start.
void WebKitGtkEngine::Close() {
  MutexLock op(opMu_);
  prepared_ = false;
  hasFrame_ = false;
  shown_ = false;
  if (handle_) {
    {
      MutexLock lk(registryMu);
      // Out of the registry before the destroy: from here on an event finds no engine, and a page
      // navigation is refused.
      registry().erase(reinterpret_cast<uintptr_t>(handle_));
    }
    kyn_wk_destroy(handle_);
    handle_ = nullptr;
  }
  MutexLock lk(mu_);
  tabs_.clear();
  order_.clear();
  active_.clear();
}

Status WebKitGtkEngine::SetBounds(const Bounds& b) {
  MutexLock op(opMu_);
  // Kept even when no native host exists yet; ensureNativeLocked applies it when the host is made.
  frame_ = b;
  hasFrame_ = true;
  kyn_wk_set_bounds(handle_, b.Left, b.Top, b.Width, b.Height, b.Visible ? 1 : 0);
  return Ok();
}

Status WebKitGtkEngine::Show() {
  MutexLock op(opMu_);
  shown_ = true;
  kyn_wk_set_visible(handle_, 1);
  return Ok();
}

Status WebKitGtkEngine::Hide() {
  MutexLock op(opMu_);
  shown_ = false;
  kyn_wk_set_visible(handle_, 0);
  return Ok();
}

Status WebKitGtkEngine::navigateLocked(const std::string& tabID, const std::string& url) {
  auto [id, view] = resolve(tabID);
  if (!view) return Fail(tabNotReady());
  {
    // Loading before the native call, so that a waiter never sees the old page's
    // "ready" and the commit event of the new load is not overwritten afterwards.
    MutexLock lk(mu_);
    if (auto it = tabs_.find(id); it != tabs_.end()) {
      it->second.url = url;
      it->second.phase = "loading";
      it->second.error.clear();
      // Counts up once per request and down once per "navigate-issued" event. Two quick
      // navigations make it 2, and page events are then ignored until both have been issued.
      ++it->second.unissued;
    }
  }
  kyn_wk_navigate(handle_, view, url.c_str());
  // Still under opMu_. Snapshot, Tabs and NavigationState take only mu_, so they can be read from
  // here without waiting for it.
  if (host_) host_->publish();
  return Ok();
}

Status WebKitGtkEngine::Navigate(const std::string& tabID, const std::string& url) {
  MutexLock op(opMu_);
  return navigateLocked(tabID, url);
}

Status WebKitGtkEngine::History(const std::string& tabID, const std::string& action) {
  MutexLock op(opMu_);
  auto [id, view] = resolve(tabID);
  if (!view) return Fail(tabNotReady());
  // Leaves phase and unissued as they are; the table follows from the page events that the move
  // causes.
  kyn_wk_history(handle_, view, action.c_str());
  return Ok();
}

// Holds opMu_ until the script ends or times out, so other native operations wait that long, while
// table reads do not.
Result<std::string> WebKitGtkEngine::Evaluate(const std::string& tabID, const std::string& script) {
  MutexLock op(opMu_);
  auto [id, view] = resolve(tabID);
  if (!view) return Fail(tabNotReady());
  char* err = nullptr;
  char* out = kyn_wk_evaluate(handle_, view, script.c_str(), &err, opts_.evaluateTimeoutMs);
  // Both strings come from the native side and are released with free on each return path. An
  // error wins even if there is also output.
  std::unique_ptr<char, decltype(&std::free)> outHold(out, std::free), errHold(err, std::free);
  if (err) return Fail(std::string("evaluate: ") + err);
  if (!out) return Fail("evaluate 失败");
  return std::string(out);
}

Result<std::string> WebKitGtkEngine::CDP(const std::string&, const std::string&, const std::string&) {
  return Fail("WKWebView 不提供 CDP；请改用 evaluate 或人工接管");
}

Result<std::string> WebKitGtkEngine::CapturePNG(const std::string& tabID) {
  MutexLock op(opMu_);
  auto [id, view] = resolve(tabID);
  if (!view) return Fail(tabNotReady());
  size_t len = 0;
  unsigned char* buf = kyn_wk_capture(handle_, view, &len);
  std::unique_ptr<unsigned char, decltype(&std::free)> hold(buf, std::free);
  if (!buf || len == 0) return Fail("截图失败");
  return maybeBase64(std::string(reinterpret_cast<char*>(buf), len));
}

// A failure to create the view leaves the native host in place, so the next call tries again
// without making another.
Result<Tab> WebKitGtkEngine::CreateTab(const std::string& url) {
  MutexLock op(opMu_);
  KYN_TRY(ensureNativeLocked());
  std::string u = url.empty() ? "about:blank" : url;
  // The view loads only once the tab is listed: the events of its first load find no
  // tab before that and would be lost, leaving the tab loading for good.
  void* view = kyn_wk_create_tab(handle_, "");
  if (!view) return Fail("WKWebView 标签创建失败");
  Tab t;
  {
    MutexLock lk(mu_);
    t.ID = "tab-" + std::to_string(nextID_++);
    // The final 1 counts the navigate call below, so events of the view's empty start are ignored
    // until that load has been issued.
    tabs_[t.ID] = DTab{t.ID, u, "", view, "loading", "", 1};
    order_.push_back(t.ID);
    active_ = t.ID;
    t.Index = int64_t(order_.size() - 1);
  }
  kyn_wk_show_tab(handle_, view);
  kyn_wk_navigate(handle_, view, u.c_str());
  t.URL = u;
  t.Active = true;
  return t;
}

// Takes an id or a position. With two tabs "1" selects the second; "2" is out of range and "1x" is
// not wholly a number, so both are looked up as ids and fail. An empty argument resolves to the
// active tab.
Status WebKitGtkEngine::SwitchTab(const std::string& tabID) {
  MutexLock op(opMu_);
  std::string arg = tabID;
  {
    MutexLock lk(mu_);
    int64_t n = -1;
    auto r = std::from_chars(arg.data(), arg.data() + arg.size(), n);
    if (!arg.empty() && r.ec == std::errc() && r.ptr == arg.data() + arg.size() && n >= 0 && n < int64_t(order_.size()))
      arg = order_[size_t(n)];
  }
  auto [id, view] = resolve(arg);
  if (!view) return Fail("标签不存在: " + arg);
  {
    MutexLock lk(mu_);
    active_ = id;
  }
  kyn_wk_show_tab(handle_, view);
  return Ok();
}

// Needs an exact id; unlike Navigate, an empty one does not mean the active tab.
Status WebKitGtkEngine::CloseTab(const std::string& tabID) {
  MutexLock op(opMu_);
  void* closed = nullptr;
  void* show = nullptr;
  {
    MutexLock lk(mu_);
    auto it = tabs_.find(tabID);
    if (it == tabs_.end()) return Fail("标签不存在");
    if (tabs_.size() > 1) {
      closed = it->second.view;
      tabs_.erase(it);
      std::erase(order_, tabID);
      // The last tab in order takes over: with tab-1, tab-2 and tab-3 open, closing an active
      // tab-2 activates tab-3.
      if (active_ == tabID) active_ = order_.empty() ? "" : order_.back();
      if (auto a = tabs_.find(active_); a != tabs_.end()) show = a->second.view;
    }
  }
  // The browser keeps one tab: closing the last one empties it instead.
  if (!closed) return navigateLocked(tabID, "about:blank");
  kyn_wk_close_tab(handle_, closed);
  if (show) kyn_wk_show_tab(handle_, show);
  return Ok();
}

std::vector<Tab> WebKitGtkEngine::tabsLocked(const Lock&) {
  std::vector<Tab> out;
  for (size_t i = 0; i < order_.size(); ++i) {
    auto it = tabs_.find(order_[i]);
    if (it == tabs_.end()) continue;
    // The index is the position in order_, the same number SwitchTab accepts, so it shifts when an
    // earlier tab closes.
    out.push_back(Tab{it->second.id, it->second.url, it->second.title, it->second.id == active_, int64_t(i)});
  }
  return out;
}

std::vector<Tab> WebKitGtkEngine::Tabs() {
  Lock lk(mu_);
  return tabsLocked(lk);
}

State WebKitGtkEngine::Snapshot() {
  Lock lk(mu_);
  State s;
  s.Backend = "webkit";
  // Started without a tab yet, it is ready to open one.
  s.Phase = prepared_ ? "ready" : "idle";
  s.Capabilities = Capabilities();
  s.ActiveTabID = active_;
  s.Tabs = tabsLocked(lk);
  // The active tab's phase replaces the engine's, so "ready" here can mean either a loaded page or
  // an engine with no tab.
  if (auto it = tabs_.find(active_); it != tabs_.end()) {
    s.URL = it->second.url;
    s.Title = it->second.title;
    s.Phase = it->second.phase;
    s.Error = it->second.error;
  }
  return s;
}

// Fails for an unknown tab instead of returning an empty state, so a waiter can tell a closed tab
// from one still loading.
Result<State> WebKitGtkEngine::NavigationState(const std::string& tabID) {
  MutexLock lk(mu_);
  auto it = tabs_.find(tabID);
  if (it == tabs_.end()) return Fail("browser.navigation_tab_closed: " + tabID);
  State s;
  s.ActiveTabID = tabID;
  s.URL = it->second.url;
  s.Title = it->second.title;
  s.Phase = it->second.phase;
  s.Error = it->second.error;
  return s;
}

// Must not take opMu_: a thread in Close holds it while waiting for the main thread, which runs
// this, to destroy the host.
void WebKitGtkEngine::onEvent(void* view, const std::string& kind, const std::string& text, const std::string& detail) {
  if (!host_) return;
  {
    MutexLock lk(mu_);
    DTab* tab = nullptr;
    for (auto& [id, t] : tabs_)
      if (t.view == view) tab = &t;
    if (!tab) return;
    if (kind == "file-drop") {
      // handled below, outside the lock
    } else if (kind == "refused") {
      // The page stays where it is; its error says what it was refused.
      tab->error = detail;
    } else if (kind == "navigate-issued") {
      // The guard keeps a surplus event from driving the count negative.
      if (tab->unissued > 0) --tab->unissued;
      return;
    } else if (tab->unissued > 0) {
      return;
    } else {
      // Events with no address leave the stored one as it is.
      if (!text.empty()) tab->url = text;
      if (kind == "title") {
        tab->title = detail;
      } else if (kind == "loading") {
        tab->phase = "loading";
        tab->error.clear();
      } else if (kind == "loaded") {
        tab->title = detail;
        tab->phase = "ready";
        tab->error.clear();
      } else if (kind == "failed") {
        tab->phase = "failed";
        tab->error = detail;
      }
    }
  }
  if (kind == "file-drop") {
    openDroppedFiles(text);
    return;
  }
  host_->publish();
}

void WebKitGtkEngine::openDroppedFiles(const std::string& payload) {
  std::vector<std::string> paths;
  auto parsed = ParseJson(payload);
  Status st = Ok();
  if (!parsed)
    st = Fail(parsed.error());
  else if (!parsed->is_array())
    st = Fail("file drop payload is not a list of paths");
  else
    for (const auto& p : *parsed) {
      // One bad entry rejects the whole drop; paths collected before it are not opened.
      if (!p.is_string()) {
        st = Fail("file drop payload is not a list of paths");
        break;
      }
      paths.push_back(p.get<std::string>());
    }
  if (!st) {
    host_->markFailed(&st.error());
    return;
  }
  Host* host = host_;
  auto done = std::make_shared<std::atomic<bool>>(false);
  MutexLock lk(dropMu_);
  // Removing a finished entry joins its thread. done is set as the thread's last step, so that
  // join hardly waits.
  std::erase_if(drops_, [](const Drop& d) { return d.done->load(); });
  // The page event returns at once; the files open between agent commands.
  drops_.push_back(Drop{done, std::jthread([host, done, paths = std::move(paths)] {
                          auto opened = host->OpenLocalFiles(paths);
                          if (!opened.Outcome) {
                            log::Warn("browser_host.file_drop_failed", {{"error", opened.Outcome.error().Message()}});
                            host->markFailed(&opened.Outcome.error());
                          }
                          done->store(true);
                        })});
}

}  // namespace kyn::browserhost

extern "C" void kynWebKitHostEvent(void* host, void* view, const char* kind, const char* text, const char* detail) {
  using kyn::browserhost::WebKitGtkEngine;
  WebKitGtkEngine* engine = nullptr;
  {
    kyn::MutexLock lk(kyn::browserhost::registryMu);
    auto it = kyn::browserhost::registry().find(reinterpret_cast<uintptr_t>(host));
    if (it == kyn::browserhost::registry().end()) return;
    engine = it->second.engine;
  }
  // Still alive: closing leaves the registry first and then waits for this thread
  // (the main thread) to destroy the native host.
  engine->onEvent(view, kind ? kind : "", text ? text : "", detail ? detail : "");
}

// Decides whether a page may go to an address. When the answer is no and reason is given, the text
// comes from strdup and the caller has to free it.
extern "C" bool kynWebKitHostAllows(void* host, const char* url, char** reason) {
  using kyn::browserhost::WebKitGtkEngine;
  if (reason) *reason = nullptr;
  std::shared_ptr<kyn::browserhost::NavigationPolicy> policy;
  {
    kyn::MutexLock lk(kyn::browserhost::registryMu);
    auto it = kyn::browserhost::registry().find(reinterpret_cast<uintptr_t>(host));
    if (it != kyn::browserhost::registry().end()) policy = it->second.policy;
  }
  // The policy outlives the engine and refuses once its host closed; its roots may
  // take a while, so no lock is held while it decides.
  kyn::Status st = kyn::Fail("browser.url_not_allowed: 浏览器已关闭");
  if (policy) st = policy->Check(url ? url : "", kyn::browserhost::NavigationSource::Page);
  if (st) return true;
  if (reason) *reason = strdup(st.error().Message().c_str());
  return false;
}
