/*
 * Gives a chat turn its ending: a token that remembers why it was cancelled, an idle timer that is
 * rearmed with reset(), and the mapping from the token's state to the record written for the turn.
 * classifyTurnEnd() reads the token's cause and picks a turnEndCause, which turnEndRecordFor()
 * turns into texts and states, some of them taken from the session's runtime events. The timer
 * only ends its own tick context; the watchdog verdict needs a
 * CancelWithCause(turnWatchdogCause()) on the token.
 */
#include "app/chat/turn_watchdog.h"

#include <cstdio>

#include "app/conversation/conversation_timeline.h"
#include "base/mutex.h"

namespace kyn::app {

const Error& turnWatchdogCause() {
  static const Error cause("turn watchdog: stream silent past timeout");
  return cause;
}

namespace {

// Digits of `frac` (nanoseconds below one `unit`) without trailing zeros.
std::string fraction(int64_t frac, int64_t unit) {
  if (frac == 0) return "";
  std::string digits;
  // Every position is emitted, so inner zeros survive: 50 of 1000 gives "050", trimmed to ".05",
  // and 1050 ns prints as "1.05µs". `unit` must be a power of ten.
  for (int64_t u = unit / 10; u > 0; u /= 10) {
    digits.push_back(char('0' + (frac / u) % 10));
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits.empty() ? "" : "." + digits;
}

}  // namespace

std::string formatCompactDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign;
  if (ns < 0) {
    sign = "-";
    ns = -ns;
  }
  if (ns < 1000) return sign + std::to_string(ns) + "ns";
  if (ns < 1'000'000) return sign + std::to_string(ns / 1000) + fraction(ns % 1000, 1000) + "µs";
  if (ns < 1'000'000'000) return sign + std::to_string(ns / 1'000'000) + fraction(ns % 1'000'000, 1'000'000) + "ms";
  int64_t secs = ns / 1'000'000'000;
  std::string out = sign;
  if (secs >= 3600) out += std::to_string(secs / 3600) + "h";
  // Tested on the total seconds, not on the minutes left over, so an exact hour keeps its zero
  // minutes. 3662 s gives "1h", then 61 % 60 = "1m", then "2s".
  if (secs >= 60) out += std::to_string((secs / 60) % 60) + "m";
  out += std::to_string(secs % 60) + fraction(ns % 1'000'000'000, 1'000'000'000) + "s";
  return out;
}

turnToken::turnToken(Context parent) : ctx_(parent.WithCancel()) {}

void turnToken::CancelWithCause(std::optional<Error> cause) const {
  {
    MutexLock lk(box_->mu);
    // A plain Cancel also claims `set`, so a later cause cannot replace it. If the parent has
    // already ended the context, nothing is recorded and Cause() reports the context's error.
    if (!box_->set && !ctx_.Done()) {
      box_->set = true;
      box_->cause = std::move(cause);
    }
  }
  // Cancelled after the cause is stored, so whoever wakes on the context finds it, and outside the
  // lock, which Cause() takes too.
  ctx_.Cancel();
}

std::optional<Error> turnToken::Cause() const {
  auto err = ctx_.Err();
  // `err` is true while the context is live; only past this point does it hold an error to fall
  // back on.
  if (err) return std::nullopt;
  MutexLock lk(box_->mu);
  if (box_->cause) return box_->cause;
  return err.error();
}

turnWatchdogTimer::turnWatchdogTimer(Clock& clock, std::chrono::nanoseconds duration, Context parent)
    : clock_(&clock), duration_(duration), parent_(std::move(parent)) {
  reset();
}

turnWatchdogTimer::~turnWatchdogTimer() {
  stop();
}

void turnWatchdogTimer::reset() {
  stop();
  tick_ = parent_.WithCancel();
  Context tick = tick_;
  // The callback owns a copy of this round's tick and no `this`, so one running late ends only the
  // old tick, even after a reset or destruction.
  timer_ = clock_->AfterFunc(duration_, [tick] { tick.Cancel(); });
}

void turnWatchdogTimer::stop() {
  if (timer_) timer_.Stop();
  timer_ = Timer();
  // Nobody waits on the old tick any more; ending it frees its registration.
  if (tick_) tick_.Cancel();
}

turnEndCause classifyTurnEnd(const turnToken& token) {
  auto cause = token.Cause();
  // No cause means the token is still live: the turn ended without anyone cancelling it.
  if (!cause) return turnEndCause::streamClosed;
  if (errors::Is(*cause, turnWatchdogCause())) return turnEndCause::watchdog;
  if (errors::Is(*cause, DeadlineExceeded)) return turnEndCause::deadline;
  return turnEndCause::cancelled;
}

std::string turnTimeoutText(const conv::sessionState* session, std::string_view messageID) {
  std::string step = conv::lastRuntimeStepTitle(session, messageID);
  if (step.empty()) return "请求超时";
  return "请求超时\n最近一步：" + step;
}

turnEndRecord turnEndRecordFor(turnEndCause cause, const conv::sessionState* session, std::string_view messageID) {
  turnEndRecord r;
  switch (cause) {
    case turnEndCause::watchdog:
      // The values fill turnEndRecord by position, and nearly all are strings, so a swapped pair
      // would still compile. Keep them in the order of the struct's fields.
      r = {true,         "error",
           "会话无响应", conv::lastRuntimeEventTitle(session, messageID),
           "failed",     "会话无响应，请重试",
           "error",      "failed",
           "failed",     "会话无响应，已强制结束"};
      break;
    case turnEndCause::cancelled:
      r = {false, "lifecycle", "已停止生成", "", "failed", "已停止生成", "warning", "failed", "failed", ""};
      break;
    case turnEndCause::deadline:
      r = {true,       "error",
           "请求超时", conv::lastRuntimeEventTitle(session, messageID),
           "failed",   turnTimeoutText(session, messageID),
           "error",    "failed",
           "failed",   "请求超时"};
      break;
    case turnEndCause::streamClosed:
      r = {true,
           "error",
           "流式响应异常结束",
           conv::lastRuntimeEventTitle(session, messageID),
           "failed",
           conv::runtimeClosedStreamMessage(session, messageID),
           "error",
           "failed",
           "failed",
           "流式响应异常结束"};
      break;
  }
  return r;
}

}  // namespace kyn::app
