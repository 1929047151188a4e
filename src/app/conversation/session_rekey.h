#pragma once
// Moving a session to the id kyn-core saved it under. Works on the store's maps
// directly so that the store can call it on its own fields under the state lock.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/conversation/conversation_records.h"
#include "app/id/id.h"

namespace kyn::app::conv {

// An open approval or question card with what its turn needs when answered.
struct promptState {
  PromptCard Card;
  std::string AssistantMessageID;
  std::string Source;
  std::string Input;
};

using SessionMap = std::map<std::string, std::shared_ptr<sessionState>>;
using PromptMap = std::map<std::string, promptState>;

// Nothing happens for blank or equal ids or without a record. Plan flags and
// notices stay where they are.
template <class Running>
void rekeySession(SessionMap& sessions, Id& currentSessionID, std::map<std::string, Running>& running,
                  PromptMap& prompts, const Id& oldID, const Id& newID, const std::shared_ptr<sessionState>& record) {
  std::string from = oldID;
  std::string to = newID;
  if (from.empty() || to.empty() || from == to || !record) return;
  sessions.erase(from);
  record->ID = to;
  sessions[to] = record;
  if (currentSessionID == from) currentSessionID = to;
  if (auto node = running.extract(from)) {
    running.insert_or_assign(to, std::move(node.mapped()));
  }
  for (auto& [id, p] : prompts) {
    if (p.Card.SessionID == from) p.Card.SessionID = to;
  }
}

}  // namespace kyn::app::conv
