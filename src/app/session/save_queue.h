#pragma once
// Orders the kyn-core saves of each session. A save takes its place in its session's
// line while the state lock is held (so the line follows the order of the changes),
// then waits for its turn without the lock. Sessions never wait for each other.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/mutex.h"

namespace kyn::app {

class SaveQueue {
 public:
  // One place in a line. Move-only; a place given up without running is skipped, so a
  // failed caller never stalls the saves behind it.
  class Place {
   public:
    Place() = default;
    Place(Place&& other) noexcept { *this = std::move(other); }
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { Release(); }
    // Blocks until every earlier place of the line was released.
    void Wait();
    // Lets the next place of the line go.
    void Release();
    bool Held() const { return queue_ != nullptr; }

   private:
    friend class SaveQueue;
    Place(SaveQueue* queue, const void* line, uint64_t number) : queue_(queue), line_(line), number_(number) {}
    SaveQueue* queue_ = nullptr;
    const void* line_ = nullptr;
    uint64_t number_ = 0;
  };

  SaveQueue() = default;
  SaveQueue(const SaveQueue&) = delete;
  SaveQueue& operator=(const SaveQueue&) = delete;

  // The next place in `line` (a session record's address: it survives re-keying).
  Place Take(const void* line);
  // Places taken and not yet released, across all lines.
  size_t Pending() const;

 private:
  struct lineState {
    uint64_t issued = 0;
    uint64_t served = 0;  // the number allowed to run
    std::set<uint64_t> released;
  };
  void release(const void* line, uint64_t number);

  mutable Mutex mu_;
  std::condition_variable cv_;
  std::map<const void*, lineState> lines_ KYN_GUARDED_BY(mu_);
};

}  // namespace kyn::app
