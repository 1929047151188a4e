#pragma once
// The status line of a reply the user ended: stopped, or an approval declined. Such a reply
// keeps the state "failed", but its summary reads as what the user did.

#include <string_view>

#include "app/conversation/conversation_records.h"
#include "base/clock.h"

namespace kyn::app::conv {

inline constexpr std::string_view kStoppedStatusKey = "turn-stopped";
inline constexpr std::string_view kDeclinedStatusKey = "turn-declined";

// That status line of a failed reply when it is the reply's last; null when the reply did
// not end by the user's hand (a failure after a decline ends it as a failure).
inline const ThreadItem* userEnding(const ChatMessage& m) {
  if (m.State != "failed") return nullptr;
  for (auto it = m.Items.rbegin(); it != m.Items.rend(); ++it) {
    if (it->Kind != "status") continue;
    return it->ID == kStoppedStatusKey || it->ID == kDeclinedStatusKey ? &*it : nullptr;
  }
  return nullptr;
}

// Ends the reply as failed with `text` as its warning status line, and keys that line:
// the line reused for it (the resolution's "已拒绝", the step that was open) keeps its
// own id otherwise.
void endReplyByUser(sessionState* session, std::string_view messageID, std::string_view key, std::string_view text,
                    const Clock& clock);

}  // namespace kyn::app::conv
