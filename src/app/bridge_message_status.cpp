/*
 * Stamps status changes of a session's messages with the service clock and hands them to the conv
 * functions that carry them out. The shorter status setters fill in defaults and funnel into the
 * keyed one, so the time is supplied in a single place. No lock is taken here, so guarding the
 * session is left to the caller.
 */
#include "app/bridge_service.h"
#include "app/conversation_items.h"

namespace kyn::app {

void BridgeService::setMessageStatusWithItemStateKey(conv::sessionState* session, const std::string& messageID,
                                                     const std::string& key, const std::string& text,
                                                     const std::string& level, const std::string& state,
                                                     const std::string& itemState) {
  conv::setMessageStatusWithItemStateKey(session, messageID, key, text, level, state, itemState, clock());
}

void BridgeService::setMessageStatusWithItemState(conv::sessionState* session, const std::string& messageID,
                                                  const std::string& text, const std::string& level,
                                                  const std::string& state, const std::string& itemState) {
  // The empty key marks a status that names none; callers that have a key use the keyed form
  // directly.
  setMessageStatusWithItemStateKey(session, messageID, "", text, level, state, itemState);
}

void BridgeService::setMessageStatus(conv::sessionState* session, const std::string& messageID, const std::string& text,
                                     const std::string& level, const std::string& state) {
  // State is passed twice, so the item takes the same state as the message: "done" gives "done"
  // for both. Use setMessageStatusWithItemState when the two must differ.
  setMessageStatusWithItemStateKey(session, messageID, "", text, level, state, state);
}

void BridgeService::beginMessageStatusWithKey(conv::sessionState* session, const std::string& messageID,
                                              const std::string& key, const std::string& text,
                                              const std::string& level) {
  conv::beginMessageStatusWithKey(session, messageID, key, text, level, clock());
}

void BridgeService::completeAssistantMessage(conv::sessionState* session, const std::string& messageID) {
  conv::completeAssistantMessage(session, messageID, clock());
}

}  // namespace kyn::app
