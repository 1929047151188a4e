/*
 * Adds up occurrences under a mutex and lets one caller per interval take the pending count, which
 * it logs after releasing the lock.
 */
#include "base/rate_limited_log.h"

#include <utility>

#include "base/log.h"
#include "base/mutex.h"

namespace kyn {

RateLimitedLog::RateLimitedLog(std::string key, std::chrono::milliseconds every, Clock clock)
    : key_(std::move(key)), every_(every), clock_(std::move(clock)) {}

bool RateLimitedLog::Note(size_t n, const Json& fields) {
  size_t count = 0, total = 0;
  {
    MutexLock lk(mu_);
    unwritten_ += n;
    total_ += n;
    auto now = clock_();
    // Held-back occurrences wait in unwritten_ for a later call; no timer writes them.
    if (wrote_ && now - last_ < every_) return false;
    wrote_ = true;
    last_ = now;
    count = std::exchange(unwritten_, 0);
    total = total_;
  }
  Json line = fields.is_object() ? fields : Json::object();
  line["count"] = count;
  line["total"] = total;
  log::Warn(key_, line);
  return true;
}

}  // namespace kyn
