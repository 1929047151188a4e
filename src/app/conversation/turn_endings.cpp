/*
 * Ends a reply on the user's behalf by recording a failed status with a warning tone, then
 * retagging that status line so the ending can be recognised later.
 */
#include "app/conversation/turn_endings.h"

#include "app/conversation/conversation_items.h"
#include "app/conversation/status_text.h"

namespace kyn::app::conv {

void endReplyByUser(sessionState* session, std::string_view messageID, std::string_view key, std::string_view text,
                    const Clock& clock) {
  setMessageStatusWithItemStateKey(session, messageID, key, text, "warning", "failed", "failed", clock);
  ChatMessage* m = findSessionMessageByID(session, messageID);
  if (!m) return;
  // Searches from the back because userEnding judges only the last status item.
  for (auto it = m->Items.rbegin(); it != m->Items.rend(); ++it) {
    if (it->Kind != "status") continue;
    it->ID = std::string(key);
    break;
  }
  m->RuntimeSummary = runtimeSummaryForMessage(*m);
}

}  // namespace kyn::app::conv
