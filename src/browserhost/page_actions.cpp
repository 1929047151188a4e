// The agent's page actions: each runs one script in the tab and reads its verdict.

#include "base/clock.h"
#include "base/text.h"
#include "browserhost/actions.h"
#include "browserhost/host.h"

namespace kyn::browserhost {

// Turns an agent's arguments into a script, has the engine evaluate it in the given tab and builds
// a JSON result from the text that comes back. An evaluation error goes straight to the caller.
// Press, scroll and select also fail when evalFlagOK rejects the text, and click fails when it
// finds an ok flag of false. Waiting for text or a selector repeats one script through pollOK
// until it passes or time runs out.
Result<Host::ResultMap> Host::cmdClick(const std::string& tab, const Json& args) {
  auto raw = KYN_TRY(engine_->Evaluate(
      tab, clickJS(argString(args, "ref"), argString(args, "selector"), argNumber(args, "x"), argNumber(args, "y"))));
  if (raw.find("\"ok\":false") != std::string::npos || raw.find("\"ok\": false") != std::string::npos)
    return Fail("click 失败: " + raw);
  return Json{{"ok", true}, {"raw", raw}};
}

Result<Host::ResultMap> Host::cmdType(const std::string& tab, const Json& args) {
  std::string text = argString(args, "text");
  if (text.empty()) text = argString(args, "value");
  bool submit = false;
  // Accepts a boolean or the exact strings "true" and "1"; other values, such as the number 1 or
  // "TRUE", leave submit false.
  if (auto it = args.find("submit"); it != args.end()) {
    if (it->is_boolean())
      submit = it->get<bool>();
    else if (it->is_string())
      submit = *it == "true" || *it == "1";
  }
  auto raw = KYN_TRY(engine_->Evaluate(tab, typeJS(argString(args, "ref"), argString(args, "selector"), text, submit)));
  // ok and raw are set first, so a report of {"raw":"x","tag":"INPUT"} adds only tag. Text that is
  // not a JSON object adds nothing.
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
  // Trimmed for this test alone; the parser gets the string as given. Keys made of blanks are
  // refused even if key has a value, since only an empty string falls back to it.
  if (Trim(keys).empty()) return Fail("keys is required");
  auto combo = KYN_TRY(parseComboKeys(keys));
  auto raw = KYN_TRY(engine_->Evaluate(tab, pressJS(argString(args, "ref"), argString(args, "selector"), combo)));
  if (!evalFlagOK(raw)) return Fail("press_key 失败: " + raw);
  return Json{{"ok", true}, {"raw", raw}};
}

Result<Host::ResultMap> Host::cmdScroll(const std::string& tab, const Json& args) {
  // Zero counts as not given, so {"y":0,"delta_y":300} scrolls by 300, while a nonzero y wins over
  // both other spellings.
  double dx = argNumber(args, "x");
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
  // Empty and non-string entries are dropped: ["a","",3] selects just "a". A list left with
  // nothing falls back to value.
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

Status Host::pollOK(const std::string& tab, const std::string& script, int64_t timeoutMs) {
  // The script runs at least once, and its answer is read before the deadline is tested, so a late
  // success still counts. With 250 ms and instant scripts it runs at 0, 100, 200 and 300 ms, then
  // fails. An evaluation error is not retried.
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
  // Text wins over selector when both are given, and a blank one counts as absent.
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
  // With neither condition the call is a plain pause, and the result reports the time slept.
  int64_t ms = waitTimeoutMs(args, WaitMode::Pause);
  sleepFor(std::chrono::milliseconds(ms));
  return Json{{"timeout_ms", ms}};
}

}  // namespace kyn::browserhost
