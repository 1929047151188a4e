#pragma once
// Fixed user-facing texts that say how a message ended.

#include <string>
#include <string_view>

#include "app/conversation/conversation_records.h"

namespace kyn::app::conv {

// "请求失败", "请求超时" for an expired deadline, else the text behind "请求失败：".
std::string requestFailureMessage(std::string_view text);
// One-line summary of the message's timeline; empty without timeline entries.
std::string runtimeSummaryForMessage(const ChatMessage& message);

}  // namespace kyn::app::conv
