/*
 * Text, mode and time helpers that turn loose input into a usable value instead of reporting an
 * error: blank text gives way to a fallback, and an unreadable time becomes the current one.
 */
#include "app/core/bridge_shared.h"

#include <ctime>

#include "adapter/core_handle.h"
#include "app/core/path_text.h"

namespace kyn::app {

bool isDialogCancelledError(const Error* err) {
  if (!err) return false;
  // Matches on lowercased message text, so rewording that message would make a cancel look like a
  // real failure.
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
  // When the conversion fails, the same instant is returned in UTC.
  if (!::localtime_r(&secs, &tm)) return t.UTC();
  // Seconds and nanoseconds stay as they were; only the offset changes, for example 28800 for a
  // zone eight hours ahead.
  return Time::FromUnix(t.Unix(), t.Nanosecond(), static_cast<int32_t>(tm.tm_gmtoff));
}

}  // namespace kyn::app
