// The agent's navigate action with its wait, and local files opened as tabs.

#include "base/clock.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/text.h"
#include "browserhost/actions.h"
#include "browserhost/host.h"
#include "browserhost/local_files.h"

namespace kyn::browserhost {

// Takes an agent's address through the argument checks, the policy and the engine, then polls the
// tab every 25 ms on the host's clock until the page is ready, has failed or runs out of time. The
// order matters: a bad argument or a refused address returns before the engine loads anything.
// Local files take another path and become tabs one by one under the command lock.
Result<Host::ResultMap> Host::cmdNavigate(const std::string& tab, const Json& args) {
  std::string url = argString(args, "url");
  if (url.empty()) return Fail("navigate 缺少 url");
  std::string wait = argString(args, "wait");
  if (wait.empty()) wait = "load";
  if (wait != "load" && wait != "none" && wait != "domcontentloaded")
    return Fail("browser.wait_unsupported: 原生宿主不支持等待策略 " + Quote(wait) +
                "，请使用 load、domcontentloaded 或 none");
  int64_t timeout = argInt(args, "timeout_ms");
  if (timeout == 0) timeout = 30000;
  if (timeout < 1000 || timeout > 120000) return Fail("timeout_ms 必须在 1000–120000 之间");

  KYN_TRY(policy_->Check(url, NavigationSource::Host));
  log::Info("browser_host.agent_navigate", {{"url", redactedURL(normalizeBrowserURL(url))}, {"wait", wait}});

  KYN_TRY(engine_->Navigate(tab, url));
  publish();
  if (wait == "none") return Json{{"requested_url", url}, {"navigation_pending", true}};
  return waitNavigation(tab, timeout);
}

Result<Host::ResultMap> Host::waitNavigation(const std::string& tab, int64_t timeoutMs) {
  auto deadline = clock_.Steady() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    browserhost::State s = State();
    // When navState_ is set, its report on this tab replaces the host-wide state, and its error
    // ends the wait at once.
    if (navState_) s = KYN_TRY(navState_->NavigationState(tab));
    if (s.ActiveTabID != tab) return Fail("browser.navigation_tab_changed: 请重新确认当前标签页");
    if (s.Phase == "failed") return Fail("browser.navigation_failed: " + s.Error);
    if (s.Phase == "ready")
      return Json{{"url", s.URL}, {"title", s.Title}, {"phase", s.Phase}, {"navigation_pending", false}};
    // Tested after the phase, so a page that became ready during the last sleep still counts as
    // loaded.
    if (clock_.Steady() >= deadline)
      return Fail("browser.navigation_timeout: 页面仍在加载；请获取快照检查当前状态，不要把请求地址当作导航成功");
    sleepFor(std::chrono::milliseconds(25));
  }
}

OpenedFiles Host::OpenLocalFiles(const std::vector<std::string>& paths) {
  OpenedFiles out;
  auto urls = localFileURLs(paths);
  if (!urls) {
    out.Outcome = Fail(urls.error());
    return out;
  }
  // Taken once the paths have resolved, so a bad path returns before any tab is made.
  MutexLock cmdLock(cmdMu_);
  for (const auto& u : *urls) {
    auto t = CreateTab(u);
    if (!t) {
      // Tabs opened so far stay in out.Tabs beside the error.
      out.Outcome = Fail(t.error());
      return out;
    }
    out.Tabs.push_back(*t);
  }
  return out;
}

}  // namespace kyn::browserhost
