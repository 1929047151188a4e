#include "app/core/bridge_shared.h"

#include <ctime>

#include "adapter/core_handle.h"
#include "app/conversation/status_text.h"
#include "app/core/path_text.h"
#include "app/snapshot/bootstrap_state.h"

namespace kyn::app {

bool isDialogCancelledError(const Error* err) {
  if (!err) return false;
  return toLowerASCII(trimSpace(err->Message())).find("cancelled by user") != std::string::npos;
}

Time parseTime(std::string_view text, const Clock& clock) {
  if (text.empty()) return clock.Now();
  auto t = ParseRFC3339(text);
  return t ? *t : clock.Now();
}

std::string normalizeExecutionMode(std::string_view mode) {
  return adapter::normalizeExecutionMode(mode);
}

std::string NormalizeSandboxMode(std::string_view mode) {
  return adapter::normalizeSandboxMode(mode);
}

std::string fallbackText(std::string_view value, std::string_view fallback) {
  std::string v = trimSpace(value);
  return v.empty() ? std::string(fallback) : v;
}

bool isBinaryBytes(std::string_view bytes) {
  return bytes.find('\0') != std::string_view::npos;
}

std::string firstNonEmptyString(std::initializer_list<std::string_view> texts) {
  for (auto t : texts) {
    std::string v = trimSpace(t);
    if (!v.empty()) return v;
  }
  return {};
}

std::string nowText(const Clock& clock) {
  return FormatRFC3339(localTime(clock.Now()));
}

Time localTime(const Time& t) {
  std::time_t secs = static_cast<std::time_t>(t.Unix());
  std::tm tm{};
  if (!::localtime_r(&secs, &tm)) return t.UTC();
  return Time::FromUnix(t.Unix(), t.Nanosecond(), static_cast<int32_t>(tm.tm_gmtoff));
}

namespace {

void listPresent(Json& obj, const char* key) {
  if (!obj.is_object()) obj = Json::object();
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) obj[key] = Json::array();
}

void defaultBlank(std::string& value, const char* fallback) {
  if (trimSpace(value).empty()) value = fallback;
}

void promptStatusPending(PromptCard& prompt) {
  if (trimSpace(prompt.Status).empty()) prompt.Status = "pending";
}

void normalizeMessage(ChatMessage& m) {
  for (auto& p : m.Prompts) promptStatusPending(p);
  if (trimSpace(m.UpdatedAt).empty()) m.UpdatedAt = m.CreatedAt;
  if (trimSpace(m.RuntimeSummary).empty()) m.RuntimeSummary = conv::runtimeSummaryForMessage(m);
}

}  // namespace

BootstrapState normalizeBootstrapState(BootstrapState s) {
  // Typed lists are always present; only the entries kept as JSON need it.
  defaultBlank(s.updateInstall.status, "idle");
  defaultBlank(s.reasoningLevel, "off");
  s.executionMode = normalizeExecutionMode(s.executionMode);
  s.permission.executionMode = normalizeExecutionMode(s.permission.executionMode);
  s.settings.runtime.executionMode = normalizeExecutionMode(s.settings.runtime.executionMode);
  s.permission.sandboxMode = NormalizeSandboxMode(s.permission.sandboxMode);
  s.settings.runtime.sandboxMode = NormalizeSandboxMode(s.settings.runtime.sandboxMode);
  s.permission.allowAll = s.permission.sandboxMode == "danger-full-access";
  for (auto& m : s.messages) normalizeMessage(m);
  for (auto& p : s.prompts) promptStatusPending(p);
  for (auto& b : s.migrationBoundaries) {
    listPresent(b, "targets");
    listPresent(b, "notes");
  }
  return s;
}

}  // namespace kyn::app
