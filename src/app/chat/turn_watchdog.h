#pragma once
// The pieces a turn runner is made of that need no service: the runner's
// token, which can be ended with a cause, the idle watchdog's timer, and the
// table that says how a turn that ended without a terminal event is recorded.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/conversation/conversation_records.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"

namespace kyn::app {

// The same for every turn.
inline constexpr std::chrono::nanoseconds kTurnIdleLimit = std::chrono::minutes(35);
inline constexpr std::chrono::nanoseconds kTurnInterruptTimeout = std::chrono::seconds(3);

// "turn watchdog: stream silent past timeout"; recognised by identity.
const Error& turnWatchdogCause();

// "35m0s", "1h0m0s", "1.5s", "250ms": the compact form log readers know.
std::string formatCompactDuration(std::chrono::nanoseconds d);

// A cancellable token that remembers why it was ended: the first cause wins, and
// a plain Cancel leaves the cause empty (the context's own error then explains).
class turnToken {
 public:
  turnToken() = default;
  explicit turnToken(Context parent);

  const Context& ctx() const { return ctx_; }
  bool Done() const { return ctx_.Done(); }
  void Cancel() const { CancelWithCause(std::nullopt); }
  void CancelWithCause(std::optional<Error> cause) const;
  // The cause given to CancelWithCause, else the context's error; nullopt while live.
  std::optional<Error> Cause() const;

 private:
  struct causeBox {
    Mutex mu;
    std::optional<Error> cause KYN_GUARDED_BY(mu);
    bool set KYN_GUARDED_BY(mu) = false;
  };
  Context ctx_ = Context::Background();
  std::shared_ptr<causeBox> box_ = std::make_shared<causeBox>();
};

// One-shot idle timer. `expired()` is done once the timer fired or the parent
// ended; reset() drops a firing that was not taken and arms the full duration.
class turnWatchdogTimer {
 public:
  turnWatchdogTimer(Clock& clock, std::chrono::nanoseconds duration, Context parent);
  ~turnWatchdogTimer();
  turnWatchdogTimer(const turnWatchdogTimer&) = delete;
  turnWatchdogTimer& operator=(const turnWatchdogTimer&) = delete;

  const Context& expired() const { return tick_; }
  std::chrono::nanoseconds duration() const { return duration_; }
  void reset();
  void stop();

 private:
  Clock* clock_;
  std::chrono::nanoseconds duration_;
  Context parent_;
  Context tick_ = Context::Background();
  Timer timer_;
};

// Why a turn that was still marked running ended, first matching row wins.
enum class turnEndCause { watchdog, cancelled, deadline, streamClosed };
turnEndCause classifyTurnEnd(const turnToken& token);

// What the end-of-turn step writes for a cause.
struct turnEndRecord {
  bool needsAttention = false;
  std::string timelineType, timelineTitle, timelineDetail, timelineStatus;
  std::string statusText, statusLevel, messageState, itemState;
  std::string notice;  // empty: no failure notice
};
turnEndRecord turnEndRecordFor(turnEndCause cause, const conv::sessionState* session, std::string_view messageID);

// "请求超时", with "\n最近一步：<title>" when the message has a last step.
std::string turnTimeoutText(const conv::sessionState* session, std::string_view messageID);

}  // namespace kyn::app
