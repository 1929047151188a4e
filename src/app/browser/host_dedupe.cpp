/*
 * Lets each id through once, using a set for the lookup and a queue for age, both changed under
 * one mutex.
 */
#include "app/browser/host_dedupe.h"

#include "app/core/path_text.h"
#include "base/mutex.h"

namespace kyn::app {

bool hostRequestDedupe::claim(std::string_view id) {
  std::string key = trimSpace(id);
  if (key.empty()) return false;
  MutexLock lk(mu_);
  if (seen_.contains(key)) return false;
  // Evicts before inserting: with 512 ids held, the oldest leaves both containers and the size
  // ends at 512 again.
  while (order_.size() >= kCapacity) {
    seen_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(key);
  seen_.insert(std::move(key));
  return true;
}

size_t hostRequestDedupe::size() const {
  MutexLock lk(mu_);
  return order_.size();
}

}  // namespace kyn::app
