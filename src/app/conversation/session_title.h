#pragma once
// Automatic session titles, previews, record ids, list cleaning and the copies
// that let a snapshot be serialised after the state lock is released.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/conversation/conversation_records.h"
#include "base/clock.h"

namespace kyn::app::conv {

std::string autoSessionTitle(const sessionState& session, std::string_view request);
bool isAutoSessionPlaceholderTitle(std::string_view title);
std::string summarizeSessionTitleInput(std::string_view request);
std::string firstSessionTitleClause(std::string_view text);
std::string simplifySessionTitleClause(std::string_view text);
std::string detectSessionTitleAction(std::string_view text);
std::string trimSessionTitleActionPrefix(std::string_view text);
std::string clampSessionTitle(std::string_view text, size_t maxChars);
std::string previewFromMessages(const std::vector<ChatMessage>& messages);

// Trimmed, blanks dropped, repeats kept.
std::vector<std::string> compactStrings(const std::vector<std::string>& values);

std::optional<sessionState> cloneSessionState(const sessionState* session);
// Copies with the update time and timeline summary filled where blank.
std::vector<ChatMessage> cloneMessages(const std::vector<ChatMessage>& messages);

}  // namespace kyn::app::conv
