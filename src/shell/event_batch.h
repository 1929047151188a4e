#pragma once
// Events on their way to the pages, gathered between frames so that a page takes
// them in one call per frame however fast events come. No toolkit types here.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/mutex.h"

namespace kyn::shell {

// The event a page gets in place of those that did not fit; data is {"count": n}.
inline constexpr std::string_view kEventsDroppedEvent = "wails:events-dropped";

class EventBatch {
 public:
  // Events beyond `maxBytes` of pending text are dropped (and counted) until the
  // pages have taken what is pending.
  explicit EventBatch(size_t maxBytes);

  // From any thread. True when the batch was idle: the caller schedules a frame.
  bool Add(std::string_view name, const Json& data);

  struct Batch {
    std::string json;  // a JSON array of {name, data}, in the order they were added; valid UTF-8
    size_t events = 0;
    size_t dropped = 0;  // events lost to the cap since the last batch
  };
  // The pending events, or nullopt when there are none; then the batch is idle
  // again and the next Add asks for a frame.
  std::optional<Batch> Take();

  size_t PendingBytes() const;

 private:
  const size_t maxBytes_;
  mutable Mutex mu_;
  std::string pending_ KYN_GUARDED_BY(mu_);  // comma-separated event objects
  size_t events_ KYN_GUARDED_BY(mu_) = 0;
  size_t dropped_ KYN_GUARDED_BY(mu_) = 0;
  bool scheduled_ KYN_GUARDED_BY(mu_) = false;
};

}  // namespace kyn::shell
