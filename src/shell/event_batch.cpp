#include "shell/event_batch.h"
#include "base/mutex.h"

namespace kyn::shell {

EventBatch::EventBatch(size_t maxBytes) : maxBytes_(maxBytes) {}

bool EventBatch::Add(std::string_view name, const Json& data) {
  Json ev = Json::object();
  ev["name"] = std::string(name);
  ev["data"] = data;
  std::string text = DumpJson(ev);
  MutexLock lk(mu_);
  // Once one is dropped, so is every later one until the pages catch up: a gap
  // sits at one known place, the end of the batch.
  if (dropped_ > 0 || pending_.size() + text.size() + 1 > maxBytes_) {
    ++dropped_;
  } else {
    if (!pending_.empty()) pending_ += ',';
    pending_ += text;
    ++events_;
  }
  if (scheduled_) return false;
  scheduled_ = true;
  return true;
}

std::optional<EventBatch::Batch> EventBatch::Take() {
  Batch b;
  std::string events;
  {
    MutexLock lk(mu_);
    if (events_ == 0 && dropped_ == 0) {
      scheduled_ = false;
      return std::nullopt;
    }
    events.swap(pending_);
    b.events = events_;
    b.dropped = dropped_;
    events_ = dropped_ = 0;
  }
  b.json.reserve(events.size() + 64);
  b.json = "[";
  b.json += events;
  // The page learns of the gap before any later event, so it can reload its state.
  if (b.dropped > 0) {
    Json ev = Json::object();
    ev["name"] = std::string(kEventsDroppedEvent);
    ev["data"] = Json{{"count", b.dropped}};
    if (!events.empty()) b.json += ',';
    b.json += DumpJson(ev);
  }
  b.json += "]";
  return b;
}

size_t EventBatch::PendingBytes() const {
  MutexLock lk(mu_);
  return pending_.size();
}

}  // namespace kyn::shell
