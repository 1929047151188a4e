#pragma once
// Session list cards: kyn-core's sessions merged with the ones held in memory.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/records_state.h"
#include "app/id/id.h"
#include "app/snapshot/bootstrap_state.h"
#include "base/time.h"

namespace kyn::app {

inline constexpr const char* kSessionUntitled = "新对话";
inline constexpr const char* kSessionNoPreview = "等待发送第一条消息";

// What a card needs of an in-memory session; `preview` is already derived from its
// messages.
struct localSessionView {
  Id id;
  std::string title;
  std::string preview;
  Id workspacePath;
  Time updatedAt;
  bool running = false;
  bool persisted = false;
  bool needsAttention = false;
  int64_t messageCount = 0;
};

// Whole seconds in local time; the zero time stays in UTC.
std::string sessionCardTime(const Time& t);

// An absent session gives an all-empty card.
SessionCard sessionCardFromState(const localSessionView* session, int64_t pendingPrompts);
SessionCard mergeSessionCard(SessionCard base, const SessionCard& local);
// Newest first by the time text; cards with equal times keep their order.
void sortSessionCardsNewestFirst(std::vector<SessionCard>& cards);

// kyn-core's list in its order, each merged with the in-memory session of the same
// id; in-memory sessions kyn-core does not list are appended; then newest first.
std::vector<SessionCard> exportSessionCards(const std::vector<adapter::SessionSnapshot>& core,
                                            const std::vector<localSessionView>& local,
                                            const std::function<int64_t(const std::string&)>& pendingPrompts,
                                            const Id& currentSessionID);

// Counts the prompt cards of one session, ids compared trimmed.
int64_t pendingPromptCount(const std::vector<std::string>& promptSessionIDs, std::string_view sessionID);

std::vector<SessionCard> mergeBootstrapSessionCards(std::vector<SessionCard> cards, const localSessionView& session,
                                                    int64_t pendingPrompts);
std::optional<SessionCard> sessionCardByID(const std::vector<SessionCard>& cards, std::string_view id);
// Greatest time text; among equal times the smaller id.
std::optional<SessionCard> latestSessionCardForWorkspace(const std::vector<SessionCard>& cards,
                                                         std::string_view workspace);
std::vector<SessionCard>& withActiveSessionCards(std::vector<SessionCard>& cards, std::string_view id);

}  // namespace kyn::app
