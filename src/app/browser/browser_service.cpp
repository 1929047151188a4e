/*
 * Answers the front end's browser calls with small JSON results, or with errors worded for the
 * user. Tab, address, history and copy calls act on the native host; control, focus, profile,
 * credential, live view, input and picking calls go to kyn-core through its gateway. Both are
 * fetched through deps_ on each call, so a host that is not up or a lost link fails that one call
 * and the next one tries again. While the native host is running, the live view and input calls
 * report success at once without reaching kyn-core.
 */
#include "app/browser/browser_service.h"

#include "app/browser/browser_host_service.h"
#include "app/browser/host_reason.h"

#include "adapter/gateway.h"
#include "app/core/core_calls.h"
#include "base/log.h"
#include "base/text.h"
#include "browserhost/host.h"

namespace kyn::app {

namespace {

// The limit for one call to kyn-core. It starts from Background and so ends with nothing else,
// which is why each user pairs it with a CancelOnExit that releases it on every way out.
Context coreCall() {
  return Context::Background().WithTimeout(std::chrono::seconds(30));
}

// The host's refusals open with a code for the agent; the user reads the reason alone.
Error wrapped(const Error& err, const char* message) {
  const std::string text = err.Message();
  // Equal text means there was no code to strip, and the original error is wrapped as it is.
  // Otherwise a new error is built from the reason: "browser.url_not_allowed: X" reaches the user
  // as X under `message`.
  if (std::string reason = hostReasonForUser(text); reason != text) return Error(reason).Wrap(message);
  return err.Wrap(message);
}

}  // namespace

BrowserService::BrowserService(BrowserDeps deps) : deps_(std::move(deps)) {}

Result<browserhost::Host*> BrowserService::readyNativeHost() {
  // Calling an empty std::function throws, so a missing callback is turned into an ordinary
  // failure here.
  if (!deps_.readyHost) return Fail("浏览器宿主不可用");
  return deps_.readyHost();
}

// A missing callback counts as not ready, which sends the live view and input calls to kyn-core.
bool BrowserService::nativeHostReady() {
  return deps_.hostReady && deps_.hostReady();
}

Result<Json> BrowserService::BrowserTabNew(const std::string& url) {
  auto host = readyNativeHost();
  if (!host) return Fail(wrapped(host.error(), "新建标签页失败"));
  auto tab = (*host)->CreateTab(Trim(url));
  if (!tab) return Fail(wrapped(tab.error(), "新建标签页失败"));
  return Json{{"index", tab->Index}, {"url", tab->URL}, {"title", tab->Title}, {"id", tab->ID}};
}

Result<Json> BrowserService::BrowserTabSwitch(int64_t index) {
  auto host = readyNativeHost();
  if (!host) return Fail(wrapped(host.error(), "切换标签页失败"));
  if (auto ok = (*host)->SwitchTabIndex(index); !ok) return Fail(wrapped(ok.error(), "切换标签页失败"));
  // Read after the switch, so the address and title are those the host now reports; the index is
  // the one asked for.
  auto s = (*host)->State();
  return Json{{"index", index}, {"url", s.URL}, {"title", s.Title}};
}

// The index is raw JSON so that the page may leave it out. An integer is used as it is; null or
// another type means the active tab. With tabs 0 and 1 and tab 1 active, null closes tab 1.
Result<Json> BrowserService::BrowserTabClose(const Json& index) {
  auto host = readyNativeHost();
  if (!host) return Fail(wrapped(host.error(), "关闭标签页失败"));
  int64_t i = 0;
  if (index.is_number_integer()) {
    i = index.get<int64_t>();
  } else {
    for (const auto& t : (*host)->State().Tabs) {
      if (t.Active) {
        i = t.Index;
        break;
      }
    }
  }
  if (auto ok = (*host)->CloseTabIndex(i); !ok) return Fail(wrapped(ok.error(), "关闭标签页失败"));
  return Json{{"closed", true}};
}

Result<Json> BrowserService::BrowserNavigate(const std::string& url) {
  const std::string normalized = normalizeHostURL(url);
  // Logged before the checks, so addresses that are then refused leave a trace as well.
  log::Info("bridge.browser_navigate", {{"raw", url}, {"normalized", normalized}, {"native", nativeHostReady()}});
  // Text of spaces alone normalises to an empty string and is refused before a host is asked for.
  if (normalized.empty()) return Fail("地址不能为空");
  auto host = readyNativeHost();
  if (!host) return Fail(wrapped(host.error(), "打开地址失败"));
  if (auto ok = (*host)->Navigate(normalized); !ok) return Fail(wrapped(ok.error(), "打开地址失败"));
  return Json{{"navigated", true}, {"url", normalized}, {"backend", (*host)->State().Backend}};
}

Result<Json> BrowserService::BrowserHistory(const std::string& action) {
  const std::string a = Trim(action);
  // Checked before the host is fetched, so a bad action cannot start one. The match is exact after
  // trimming: " back " passes, "Back" does not.
  if (a != "back" && a != "forward" && a != "reload") return Fail("不支持的历史操作: " + a);
  auto host = readyNativeHost();
  if (!host) return Fail(wrapped(host.error(), "历史导航失败"));
  if (auto ok = (*host)->History(a); !ok) return Fail(wrapped(ok.error(), "历史导航失败"));
  return Json{{"ok", true}, {"action", a}};
}

Result<Json> BrowserService::BrowserCopySelection() {
  auto host = readyNativeHost();
  if (!host) return Fail(wrapped(host.error(), "读取选区失败"));
  browserhost::Command cmd;
  cmd.Action = "copy_selection";
  auto r = (*host)->ExecuteCommand(cmd);
  if (!r) return Fail(wrapped(r.error(), "读取选区失败"));
  // A missing or non-text answer is returned as an empty string, so the page always finds "text"
  // to be a string.
  auto it = r->find("text");
  return Json{{"text", it != r->end() && it->is_string() ? it->get<std::string>() : std::string()}};
}

Result<std::shared_ptr<adapter::bridgeRuntimeGateway>> BrowserService::gateway() {
  // An unset callback and a callback that returns null both end as the same unavailable error. The
  // shared pointer keeps the gateway alive for the length of the call.
  auto gw = deps_.gateway ? deps_.gateway() : nullptr;
  if (!gw) return Fail(runtimeCoreUnavailable());
  return gw;
}

// Runs one kyn-core call whose result is not needed. `call` is an expression that uses `gw` and
// `ctx`, the names declared in here, and is evaluated once, after the gateway has been found. On
// failure it returns from the enclosing method; on success control falls through to the line after
// it.
#define KYN_BROWSER_CORE(message, call)                               \
  do {                                                                \
    auto gw = KYN_TRY(gateway());                                     \
    Context ctx = coreCall();                                         \
    CancelOnExit end(ctx);                                            \
    if (auto ok = (call); !ok) return Fail(ok.error().Wrap(message)); \
  } while (0)

Result<Json> BrowserService::BrowserControlTakeover(const std::string& reason, const std::string& note,
                                                    int64_t timeoutMs) {
  coreapi::BrowserControlTakeoverRequest req{Trim(reason), Trim(note), std::nullopt};
  // Zero or a negative value leaves the timeout unset instead of sending it as a number.
  if (timeoutMs > 0) req.TimeoutMS = timeoutMs;
  KYN_BROWSER_CORE("接管控制权失败", gw->CoreBrowserControlTakeoverRPC(ctx, req));
  return Json{{"taken_over", true}};
}

Result<Json> BrowserService::BrowserControlConfirm() {
  KYN_BROWSER_CORE("确认接管失败", gw->CoreBrowserControlConfirmRPC(ctx));
  return Json{{"confirmed", true}};
}

Result<Json> BrowserService::BrowserControlResume() {
  KYN_BROWSER_CORE("交还控制权失败", gw->CoreBrowserControlResumeRPC(ctx));
  return Json{{"resumed", true}};
}

Result<Json> BrowserService::BrowserFocus(const std::string& url, const std::string& profile) {
  KYN_BROWSER_CORE("打开外部浏览器失败", gw->CoreBrowserFocusRPC(ctx, {Trim(url), Trim(profile)}));
  return Json{{"focused", true}};
}

Result<Json> BrowserService::BrowserSetDefaultProfile(const std::string& profile) {
  KYN_BROWSER_CORE("切换 profile 失败", gw->CoreBrowserSetDefaultProfileRPC(ctx, Trim(profile)));
  return Json{{"profile", profile}};
}

Result<Json> BrowserService::BrowserLiveStart(int64_t maxWidth, int64_t maxHeight, int64_t quality) {
  // The native host shows the page itself, so no frames are requested; "native" tells the caller
  // which case it got.
  if (nativeHostReady()) return Json{{"started", true}, {"native", true}};
  coreapi::BrowserLiveStartRequest req;
  // Limits that are not positive are left at the request's defaults: 0, 720, 0 sets only
  // MaxHeight.
  if (maxWidth > 0) req.MaxWidth = static_cast<uint32_t>(maxWidth);
  if (maxHeight > 0) req.MaxHeight = static_cast<uint32_t>(maxHeight);
  if (quality > 0) req.Quality = static_cast<uint32_t>(quality);
  KYN_BROWSER_CORE("开启实时视口失败", gw->CoreBrowserLiveStartRPC(ctx, req));
  return Json{{"started", true}};
}

Result<Json> BrowserService::BrowserLiveStop() {
  if (nativeHostReady()) return Json{{"stopped", true}, {"native", true}};
  KYN_BROWSER_CORE("停止实时视口失败", gw->CoreBrowserLiveStopRPC(ctx));
  return Json{{"stopped", true}};
}

Result<Json> BrowserService::BrowserInput(const Json& event) {
  if (nativeHostReady()) return Json{{"ok", true}, {"native", true}};
  // Looked up before the event is parsed, so a missing link is reported ahead of a malformed
  // event.
  auto gw = KYN_TRY(gateway());
  coreapi::BrowserInputRequest req;
  // The helpers below skip a key that is absent or null, leaving the field at its default. A value
  // of the wrong type throws, and the handler turns that into an error for the page.
  try {
    auto str = [&](const char* k, std::string& out) {
      if (auto it = event.find(k); it != event.end() && !it->is_null()) out = it->get<std::string>();
    };
    auto num = [&](const char* k, double& out) {
      if (auto it = event.find(k); it != event.end() && !it->is_null()) out = it->get<double>();
    };
    auto u32 = [&](const char* k, uint32_t& out) {
      if (auto it = event.find(k); it != event.end() && !it->is_null()) out = json::IntegerOrThrow<uint32_t>(*it);
    };
    // Optional fields keep "not given" apart from 0, which matters for a selection that starts at
    // position 0.
    auto opt = [&](const char* k, std::optional<uint32_t>& out) {
      if (auto it = event.find(k); it != event.end() && !it->is_null()) out = json::IntegerOrThrow<uint32_t>(*it);
    };
    if (!event.is_object()) throw std::invalid_argument("input event is not an object");
    str("kind", req.Kind);
    str("action", req.Action);
    num("x", req.X);
    num("y", req.Y);
    str("button", req.Button);
    opt("click_count", req.ClickCount);
    num("delta_x", req.DeltaX);
    num("delta_y", req.DeltaY);
    str("key", req.Key);
    str("code", req.Code);
    u32("key_code", req.KeyCode);
    str("text", req.Text);
    u32("modifiers", req.Modifiers);
    str("value", req.Value);
    opt("selection_start", req.SelectionStart);
    opt("selection_end", req.SelectionEnd);
  } catch (const std::exception& e) {
    return Fail(Error(e.what()).Wrap("输入事件格式错误"));
  }
  // Tested after parsing, so a kind that is absent, null or only spaces gets this message and not
  // the format error.
  if (Trim(req.Kind).empty()) return Fail("输入事件缺少 kind");
  Context ctx = coreCall();
  CancelOnExit end(ctx);
  if (auto ok = gw->CoreBrowserInputRPC(ctx, req); !ok) return Fail(ok.error().Wrap("注入输入失败"));
  return Json{{"ok", true}};
}

Result<Json> BrowserService::BrowserPickStart() {
  KYN_BROWSER_CORE("开启选取模式失败", gw->CoreBrowserPickStartRPC(ctx));
  return Json{{"picking", true}};
}

Result<Json> BrowserService::BrowserPickStop() {
  KYN_BROWSER_CORE("退出选取模式失败", gw->CoreBrowserPickStopRPC(ctx));
  return Json{{"picking", false}};
}

Result<Json> BrowserService::BrowserCredentialsImport(const std::string& endpoint, const std::string& profile,
                                                      const std::vector<std::string>& domains, bool dryRun) {
  // Written out because the answer is needed: KYN_BROWSER_CORE discards what the call returns.
  auto gw = KYN_TRY(gateway());
  Context ctx = coreCall();
  CancelOnExit end(ctx);
  auto r = gw->CoreBrowserCredentialsImportRPC(ctx, {Trim(endpoint), Trim(profile), domains, dryRun});
  if (!r) return Fail(r.error().Wrap("导入登录态失败"));
  return Json(*r);
}

Result<Json> BrowserService::BrowserProfileUpsert(const std::string& name, const Json& headless,
                                                  const std::string& note) {
  const std::string n = Trim(name);
  if (n.empty()) return Fail("profile 名不能为空");
  // Only what the user set is sent, so an unset field is absent and not overwritten with a default
  // here. The name " work " with a null headless and an empty note becomes {"name": "work"}, while
  // a headless of false is sent.
  Json profile{{"name", n}};
  if (headless.is_boolean()) profile["headless"] = headless;
  if (!Trim(note).empty()) profile["note"] = Trim(note);
  auto gw = KYN_TRY(gateway());
  Context ctx = coreCall();
  CancelOnExit end(ctx);
  auto r = gw->CoreBrowserProfileUpsertRPC(ctx, profile);
  if (!r) return Fail(r.error().Wrap("保存 profile 失败"));
  return Json{{"profiles", *r}};
}

Result<Json> BrowserService::BrowserProfiles() {
  auto gw = KYN_TRY(gateway());
  Context ctx = coreCall();
  CancelOnExit end(ctx);
  auto r = gw->CoreBrowserProfilesRPC(ctx);
  if (!r) return Fail(r.error().Wrap("获取 profile 列表失败"));
  return Json(*r);
}

#undef KYN_BROWSER_CORE

}  // namespace kyn::app
