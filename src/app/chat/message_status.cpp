/*
 * Passes status changes of a message on to the free functions in conv, with the context's clock as
 * the time source. The two shorter setters funnel into setMessageStatusWithItemStateKey, so the
 * clock is supplied for them in one place. Nothing here queues an event or plans a save, so a
 * caller that wants the change shown or kept arranges that itself.
 */
#include "app/chat/conversation_service.h"
#include "app/conversation/conversation_items.h"
#include "app/core/app_context.h"

namespace kyn::app {

void ConversationService::setMessageStatusWithItemStateKey(conv::sessionState* session, const std::string& messageID,
                                                           const std::string& key, const std::string& text,
                                                           const std::string& level, const std::string& state,
                                                           const std::string& itemState) {
  conv::setMessageStatusWithItemStateKey(session, messageID, key, text, level, state, itemState, ctx_.clock());
}

void ConversationService::setMessageStatusWithItemState(conv::sessionState* session, const std::string& messageID,
                                                        const std::string& text, const std::string& level,
                                                        const std::string& state, const std::string& itemState) {
  // The empty key marks a status that belongs to no particular prompt; prompts pass a key built by
  // promptStatusKey.
  setMessageStatusWithItemStateKey(session, messageID, "", text, level, state, itemState);
}

void ConversationService::setMessageStatus(conv::sessionState* session, const std::string& messageID,
                                           const std::string& text, const std::string& level,
                                           const std::string& state) {
  // The state is given twice, so message and status item end up in the same one, for example both
  // "waiting".
  setMessageStatusWithItemStateKey(session, messageID, "", text, level, state, state);
}

void ConversationService::beginMessageStatusWithKey(conv::sessionState* session, const std::string& messageID,
                                                    const std::string& key, const std::string& text,
                                                    const std::string& level) {
  conv::beginMessageStatusWithKey(session, messageID, key, text, level, ctx_.clock());
}

void ConversationService::completeAssistantMessage(conv::sessionState* session, const std::string& messageID) {
  conv::completeAssistantMessage(session, messageID, ctx_.clock());
}

}  // namespace kyn::app
