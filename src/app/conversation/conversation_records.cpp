#include "app/conversation/conversation_records.h"
#include "base/mutex.h"

namespace kyn::app::conv {

MessageIndex& MessageIndex::operator=(const MessageIndex& other) {
  if (this == &other) return *this;
  MutexLock lk(mu_);
  at_.clear();
  data_ = nullptr;
  size_ = 0;
  return *this;
}

void MessageIndex::rebuild(const std::vector<ChatMessage>& messages) {
  at_.clear();
  at_.reserve(messages.size());
  // emplace keeps the first of equal ids, as a scan from the front would find.
  for (size_t i = 0; i < messages.size(); ++i) at_.emplace(messages[i].ID, i);
  data_ = messages.data();
  size_ = messages.size();
}

ChatMessage* MessageIndex::find(std::vector<ChatMessage>& messages, std::string_view id) {
  MutexLock lk(mu_);
  if (messages.data() != data_ || messages.size() != size_) rebuild(messages);
  if (auto it = at_.find(id); it != at_.end() && it->second < messages.size() && messages[it->second].ID == id) {
    return &messages[it->second];
  }
  // A message replaced in place leaves the size and buffer as they were.
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].ID != id) continue;
    rebuild(messages);
    return &messages[i];
  }
  return nullptr;
}

}  // namespace kyn::app::conv
