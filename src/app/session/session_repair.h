#pragma once
// Store steps that need no kyn-core: the notice list and the repair of turns
// that an earlier run left unfinished.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/conversation/conversation_records.h"
#include "app/session/session_records.h"
#include "base/clock.h"

namespace kyn::app::conv {

inline constexpr size_t kMaxNotifications = 10;

// Puts a notice at the front of `list` (newest first) and keeps at most ten.
void pushNotification(std::vector<NotificationItem>& list, std::string_view title, std::string_view message,
                      std::string_view tone, const Clock& clock = Clock::Real());

// Adds or updates a status line of an assistant reply, reusing the open line.
void appendStatusItemWithID(ChatMessage& message, std::string_view id, std::string_view text, std::string_view level,
                            std::string_view status, const Clock& clock = Clock::Real());

// Marks streaming or waiting replies failed with `text` as a warning line and
// cancels pending approvals; replies waiting on a spared permission request are
// left alone. True when anything changed.
bool normalizeInterruptedAssistantMessagesExcept(std::vector<ChatMessage>& messages, std::string_view text,
                                                 const std::set<std::string>& sparedApprovalIDs,
                                                 const Clock& clock = Clock::Real());

}  // namespace kyn::app::conv
