#pragma once
// Remembers the ids of host commands kyn-core sent, so a repeated delivery runs once.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/mutex.h"

namespace kyn::app {

class hostRequestDedupe {
 public:
  static constexpr size_t kCapacity = 512;

  // False for a blank id or one already claimed; otherwise remembers it. When full,
  // the oldest ids are forgotten first, so a recent repeat is still refused.
  bool claim(std::string_view id);
  size_t size() const;

 private:
  mutable Mutex mu_;
  std::deque<std::string> order_ KYN_GUARDED_BY(mu_);
  std::unordered_set<std::string> seen_ KYN_GUARDED_BY(mu_);
};

}  // namespace kyn::app
