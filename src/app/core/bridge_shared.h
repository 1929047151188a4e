#pragma once
// Small operations shared by the feature services.

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/time.h"

namespace kyn::app {

// True when the error's text contains "cancelled by user" (any case).
bool isDialogCancelledError(const Error* err);
// The RFC 3339 time in `text`, or the clock's current time when it is empty or unreadable.
Time parseTime(std::string_view text, const Clock& clock = Clock::Real());
// "plan" for "plan", "先出计划" and "计划优先" (trimmed, any case); "auto" otherwise.
std::string normalizeExecutionMode(std::string_view mode);
// One of "read-only", "workspace-write" (also for anything unknown) and "danger-full-access".
std::string NormalizeSandboxMode(std::string_view mode);
// `value` trimmed, or `fallback` unchanged when that is empty.
std::string fallbackText(std::string_view value, std::string_view fallback);
// True when the bytes hold a zero byte.
bool isBinaryBytes(std::string_view bytes);
// The first text that is not blank, trimmed; "" when none is.
std::string firstNonEmptyString(std::initializer_list<std::string_view> texts);

// `t` shifted to the local time zone, for texts shown to the user.
Time localTime(const Time& t);
// The clock's time now in the local time zone, as RFC 3339 to the second.
std::string nowText(const Clock& clock);

}  // namespace kyn::app
