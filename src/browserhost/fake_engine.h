/*
 * Engine actions are logged first and then answered, by a scripted function where one is set and
 * otherwise from the tab table or with a fixed reply. One mutex guards the table and the log, and
 * it is free while a scripted function runs, so a script may call addTab or setPhase itself. A tab
 * does not become "ready" by itself: a test that waits for a page has to call setPhase.
 */
#pragma once
// An engine for tests of the host: a tab table in memory, scripted answers and a
// record of what the host asked.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "browserhost/host.h"

namespace kyn::browserhost::testing {

// Offers navigation state but no snapshots, so the host builds its state from Tabs() and
// ActiveTabID() and keeps its own phase.
class FakeEngine : public Engine, public NavigationStateEngine, public HostAwareEngine {
 public:
  struct Call {
    std::string op;
    std::string tab;
    std::string arg;
  };

  // Scripted behaviour; set before use.
  std::function<Status(uintptr_t, const std::string&)> onStart;
  // An error returned here reaches the host as the engine's own failure.
  std::function<Result<std::string>(const std::string& tab, const std::string& script)> onEvaluate;
  std::function<Status(const std::string& tab, const std::string& url)> onNavigate;
  std::function<Result<Tab>(const std::string& url)> onCreateTab;

  // A back pointer set from the host's constructor; it owns nothing.
  Host* host = nullptr;
  std::atomic<int> starts{0};

  void SetHost(Host* h) override { host = h; }

  std::string ActiveTabID() override {
    MutexLock lk(mu);
    return active;
  }
  std::string Backend() override { return "fake"; }
  Result<std::string> CDP(const std::string& tab, const std::string& method, const std::string& params) override {
    record("cdp", tab, method + " " + params);
    // With this failure the host's pdf action answers that PDF is unsupported, and its cdp action
    // passes the error on.
    return Fail("no devtools channel here");
  }
  std::vector<std::string> Capabilities() override { return {"evaluate", "tabs"}; }
  Result<std::string> CapturePNG(const std::string& tab) override {
    record("capture", tab, "");
    return std::string("\x89PNG\r\n\x1a\n", 8);
  }
  void Close() override { record("close", "", ""); }
  Status CloseTab(const std::string& id) override {
    // record takes mu itself, so it runs before the lock below.
    record("close_tab", id, "");
    MutexLock lk(mu);
    std::erase_if(order, [&](const std::string& o) { return o == id; });
    phases.erase(id);
    // The last tab in order takes over. With none left the id is empty, and the host's next page
    // command opens a new tab.
    if (active == id) active = order.empty() ? "" : order.back();
    return Ok();
  }
  Result<Tab> CreateTab(const std::string& url) override {
    record("create_tab", "", url);
    if (onCreateTab) return onCreateTab(url);
    return addTab(url);
  }
  Result<std::string> Evaluate(const std::string& tab, const std::string& script) override {
    record("evaluate", tab, script);
    if (onEvaluate) return onEvaluate(tab, script);
    return std::string("null");
  }
  Status Hide() override {
    record("hide", "", "");
    return Ok();
  }
  Status History(const std::string& tab, const std::string& action) override {
    record("history", tab, action);
    return Ok();
  }
  Status Navigate(const std::string& tab, const std::string& url) override {
    record("navigate", tab, url);
    if (onNavigate) return onNavigate(tab, url);
    // Through setPhase's defaults this also clears the tab's error and title; a scripted
    // onNavigate has to set the phase itself.
    setPhase(tab, "loading");
    return Ok();
  }
  Status SetBounds(const Bounds& b) override {
    // Values are cut to whole numbers, so a DPR of 1.5 is logged as dpr=1.
    record("set_bounds", "",
           std::to_string(int(b.Left)) + "," + std::to_string(int(b.Top)) + "," + std::to_string(int(b.Width)) + "," +
               std::to_string(int(b.Height)) + " dpr=" + std::to_string(int(b.DPR)));
    return Ok();
  }
  Status Show() override {
    record("show", "", "");
    return Ok();
  }
  Status Start(uintptr_t parent, const std::string& dir) override {
    starts++;
    record("start", "", std::to_string(parent));
    if (onStart) return onStart(parent, dir);
    return Ok();
  }
  Status SwitchTab(const std::string& id) override {
    record("switch_tab", id, "");
    MutexLock lk(mu);
    // phases doubles as the set of open tabs, since closing erases the id there while urls and
    // titles keep theirs.
    if (!phases.contains(id)) return Fail("no such tab " + id);
    active = id;
    return Ok();
  }
  std::vector<Tab> Tabs() override {
    MutexLock lk(mu);
    std::vector<Tab> out;
    // The index is the position in order, so closing a tab moves the later ones down by one.
    for (size_t i = 0; i < order.size(); ++i)
      out.push_back(Tab{order[i], urls[order[i]], "", order[i] == active, int64_t(i)});
    return out;
  }
  Result<State> NavigationState(const std::string& tab) override {
    MutexLock lk(mu);
    if (!phases.contains(tab)) return Fail("browser.navigation_tab_closed: " + tab);
    State s;
    // Names the tab asked about, not the active one, so the host's check for a changed tab passes
    // here.
    s.ActiveTabID = tab;
    s.URL = urls[tab];
    s.Title = titles[tab];
    s.Phase = phases[tab];
    s.Error = errors[tab];
    return s;
  }

  // Test controls.
  Tab addTab(const std::string& url) {
    MutexLock lk(mu);
    // next only grows, so the id of a closed tab is not handed out again.
    std::string id = "tab-" + std::to_string(next++);
    order.push_back(id);
    urls[id] = url;
    phases[id] = "loading";
    active = id;
    return Tab{id, url, "", true, int64_t(order.size() - 1)};
  }
  void setPhase(const std::string& tab, const std::string& phase, const std::string& error = "",
                const std::string& title = "") {
    MutexLock lk(mu);
    phases[tab] = phase;
    errors[tab] = error;
    titles[tab] = title;
  }
  // Drops a tab without a log entry and leaves active as it was, unlike CloseTab, to imitate a tab
  // that vanishes during a wait.
  void removeTab(const std::string& tab) {
    MutexLock lk(mu);
    std::erase_if(order, [&](const std::string& o) { return o == tab; });
    phases.erase(tab);
  }
  std::vector<Call> calls() {
    MutexLock lk(mu);
    return log;
  }
  std::vector<std::string> ops() {
    MutexLock lk(mu);
    std::vector<std::string> out;
    for (const auto& c : log) out.push_back(c.op);
    return out;
  }
  int count(const std::string& op) {
    // Goes through ops(), which locks and copies, so the count runs over a fixed list.
    int n = 0;
    for (const auto& o : ops()) n += o == op;
    return n;
  }
  void clearCalls() {
    MutexLock lk(mu);
    log.clear();
  }

  Mutex mu;
  std::vector<std::string> order KYN_GUARDED_BY(mu);
  std::map<std::string, std::string> urls KYN_GUARDED_BY(mu), phases KYN_GUARDED_BY(mu), errors KYN_GUARDED_BY(mu),
      titles KYN_GUARDED_BY(mu);
  std::string active KYN_GUARDED_BY(mu);
  int next KYN_GUARDED_BY(mu) = 1;
  std::vector<Call> log KYN_GUARDED_BY(mu);

 private:
  void record(const std::string& op, const std::string& tab, const std::string& arg) {
    MutexLock lk(mu);
    log.push_back({op, tab, arg});
  }
};

}  // namespace kyn::browserhost::testing
