#pragma once
// A warning that can repeat thousands of times a second (events dropped under a
// flood) is written at most once per interval, with the count it stands for.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "base/json.h"
#include "base/mutex.h"

namespace kyn {

class RateLimitedLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit RateLimitedLog(
      std::string key, std::chrono::milliseconds every = std::chrono::seconds(1),
      Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Counts `n` more occurrences. Writes one line with the count since the last
  // line when the interval has passed (the first occurrence is written at once);
  // true when it wrote. The line carries `fields` of the occurrence that wrote it.
  bool Note(size_t n = 1, const Json& fields = Json::object());

 private:
  const std::string key_;
  const std::chrono::milliseconds every_;
  const Clock clock_;
  Mutex mu_;
  bool wrote_ KYN_GUARDED_BY(mu_) = false;
  std::chrono::steady_clock::time_point last_ KYN_GUARDED_BY(mu_);
  size_t unwritten_ KYN_GUARDED_BY(mu_) = 0;
  size_t total_ KYN_GUARDED_BY(mu_) = 0;
};

}  // namespace kyn
