#pragma once
// The session records the page shows: a session's card and the notices kept in
// the state.

#include <cstdint>
#include <string>

#include "base/record_fields.h"

namespace kyn::app {

// Timestamps are RFC 3339 texts with whole seconds in local time.
struct SessionCard {
  std::string id;
  std::string title;
  std::string preview;
  std::string workspacePath;
  std::string updatedAt;
  bool running = false;
  bool persisted = false;
  bool needsAttention = false;
  int64_t messageCount = 0;
  int64_t pendingPrompts = 0;
  bool archived = false;
  bool active = false;
  friend bool operator==(const SessionCard&, const SessionCard&) = default;
};
KYN_RECORD_FIELDS(SessionCard, KYN_FIELD(id), KYN_FIELD(title), KYN_FIELD(preview), KYN_FIELD(workspacePath),
                  KYN_FIELD(updatedAt), KYN_FIELD(running), KYN_FIELD(persisted), KYN_FIELD(needsAttention),
                  KYN_FIELD(messageCount), KYN_FIELD(pendingPrompts), KYN_FIELD(archived), KYN_FIELD(active));

struct NotificationItem {
  std::string id;
  std::string title;
  std::string message;
  std::string tone;
  std::string createdAt;
};
KYN_RECORD_FIELDS(NotificationItem, KYN_FIELD(id), KYN_FIELD(title), KYN_FIELD(message), KYN_FIELD(tone),
                  KYN_FIELD(createdAt));

}  // namespace kyn::app
