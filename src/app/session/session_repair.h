#pragma once
// Store steps that need no kyn-core: the repair of turns that an earlier run left
// unfinished.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/conversation/conversation_records.h"
#include "app/session/session_records.h"
#include "base/clock.h"

namespace kyn::app::conv {

// Marks streaming or waiting replies failed with `text` as a warning line and
// cancels pending approvals; replies waiting on a spared permission request are
// left alone. True when anything changed.
bool normalizeInterruptedAssistantMessagesExcept(std::vector<ChatMessage>& messages, std::string_view text,
                                                 const std::set<std::string>& sparedApprovalIDs,
                                                 const Clock& clock = Clock::Real());

}  // namespace kyn::app::conv
