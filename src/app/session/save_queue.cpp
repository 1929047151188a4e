/*
 * Keeps, per line, a count of issued numbers and the number now allowed to run. Take issues the
 * next number under the mutex, Wait sleeps until that number is served, and Release, which the
 * destructor also calls, moves the line on and wakes the waiters.
 */
#include "app/session/save_queue.h"
#include "base/mutex.h"

namespace kyn::app {

SaveQueue::Place& SaveQueue::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    Release();
    queue_ = other.queue_;
    line_ = other.line_;
    number_ = other.number_;
    other.queue_ = nullptr;
  }
  return *this;
}

void SaveQueue::Place::Wait() {
  if (!queue_) return;
  MutexLock lk(queue_->mu_);
  lk.Wait(queue_->cv_, [&]() KYN_REQUIRES(queue_->mu_) { return queue_->lines_[line_].served == number_; });
}

void SaveQueue::Place::Release() {
  if (!queue_) return;
  SaveQueue* q = queue_;
  queue_ = nullptr;
  q->release(line_, number_);
}

SaveQueue::Place SaveQueue::Take(const void* line) {
  MutexLock lk(mu_);
  lineState& l = lines_[line];
  return Place(this, line, l.issued++);
}

void SaveQueue::release(const void* line, uint64_t number) {
  {
    MutexLock lk(mu_);
    auto it = lines_.find(line);
    if (it == lines_.end()) return;
    lineState& l = it->second;
    // With 0 served and 1 released early, releasing 0 moves served straight to 2.
    l.released.insert(number);
    // Places released out of turn (given up before running) are skipped here.
    while (l.released.erase(l.served)) ++l.served;
    // No place is outstanding now, so the next Take can start again from 0.
    if (l.served == l.issued) lines_.erase(it);
  }
  cv_.notify_all();
}

size_t SaveQueue::Pending() const {
  MutexLock lk(mu_);
  size_t n = 0;
  for (const auto& [_, l] : lines_) n += l.issued - l.served - l.released.size();
  return n;
}

}  // namespace kyn::app
