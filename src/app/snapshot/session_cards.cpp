/*
 * Turns sessions from two sources, kyn-core's records and the in-memory views, into one list of
 * cards. sessionCardFromState fills in default texts and mergeSessionCard lays the resulting card
 * over an existing one; the export and the bootstrap merge both use that pair and finish with the
 * same sort. Once a card exists its time is compared as text, so updatedAt has to keep one
 * sortable form. The lookups return copies of cards.
 */
#include "app/snapshot/session_cards.h"

#include <algorithm>
#include <map>

#include "app/core/bridge_shared.h"
#include "app/core/path_text.h"
#include "app/workspace/workspace_cards.h"

namespace kyn::app {

namespace {
std::string orDefault(std::string_view text, const char* fallback) {
  std::string t = trimSpace(text);
  return t.empty() ? std::string(fallback) : t;
}

void takeUnlessBlank(std::string& into, const std::string& from) {
  std::string t = trimSpace(from);
  if (!t.empty()) into = t;
}
}  // namespace

// The zero time formats as "0001-01-01T00:00:00Z", which sorts below the text of any later
// four-digit year, so undated cards end up last.
std::string sessionCardTime(const Time& t) {
  if (t.IsZero()) return FormatRFC3339(t.UTC());
  return FormatRFC3339(localTime(t));
}

// Title and preview leave here non-blank, so when this card is merged over another its default
// texts win too: a blank in-memory title replaces "core title" with "新对话". Callers set active;
// archived keeps its default.
SessionCard sessionCardFromState(const localSessionView* s, int64_t pendingPrompts) {
  SessionCard c;
  if (!s) return c;
  c.id = s->id;
  c.title = orDefault(s->title, kSessionUntitled);
  c.preview = orDefault(s->preview, kSessionNoPreview);
  c.workspacePath = s->workspacePath;
  c.updatedAt = sessionCardTime(s->updatedAt);
  c.running = s->running;
  c.persisted = s->persisted;
  c.needsAttention = s->needsAttention;
  c.messageCount = s->messageCount;
  c.pendingPrompts = pendingPrompts;
  return c;
}

// The id and the archived flag stay the base's. Blank texts in local are skipped, but counts and
// flags overwrite even with zero or false: a base count of 10 becomes 0.
SessionCard mergeSessionCard(SessionCard base, const SessionCard& local) {
  takeUnlessBlank(base.title, local.title);
  takeUnlessBlank(base.preview, local.preview);
  takeUnlessBlank(base.workspacePath, local.workspacePath);
  if (trimSpace(base.updatedAt).empty() || local.updatedAt > base.updatedAt) base.updatedAt = local.updatedAt;
  base.messageCount = local.messageCount;
  base.running = local.running;
  base.persisted = local.persisted;
  base.needsAttention = local.needsAttention;
  base.pendingPrompts = local.pendingPrompts;
  base.active = local.active;
  return base;
}

void sortSessionCardsNewestFirst(std::vector<SessionCard>& cards) {
  // The comparison must stay strict; with >= two equal cards would each precede the other, which
  // std::stable_sort does not allow.
  std::stable_sort(cards.begin(), cards.end(),
                   [](const SessionCard& a, const SessionCard& b) { return a.updatedAt > b.updatedAt; });
}

std::vector<SessionCard> exportSessionCards(const std::vector<adapter::SessionSnapshot>& core,
                                            const std::vector<localSessionView>& local,
                                            const std::function<int64_t(const std::string&)>& pendingPrompts,
                                            const Id& currentSessionID) {
  // An empty std::function would throw when called, so no callback means zero prompts.
  auto pending = [&](const std::string& id) -> int64_t { return pendingPrompts ? pendingPrompts(id) : 0; };
  std::map<std::string, const localSessionView*> byID;
  // emplace keeps the first view of a repeated id. The pointers refer into local, which must not
  // change during the call.
  for (const auto& s : local) byID.emplace(s.id, &s);

  std::vector<SessionCard> cards;
  std::map<std::string, size_t> position;
  for (const auto& s : core) {
    SessionCard c;
    c.id = s.ID;
    c.title = orDefault(s.Title, kSessionUntitled);
    c.preview = orDefault(s.Preview, kSessionNoPreview);
    c.workspacePath = trimSpace(s.WorkspacePath);
    Time when = s.UpdatedAt;
    // The times are compared as Time values before formatting; core at 200 and memory at 300 gives
    // 300.
    if (auto it = byID.find(s.ID); it != byID.end() && (when.IsZero() || it->second->updatedAt > when)) {
      when = it->second->updatedAt;
    }
    c.updatedAt = sessionCardTime(when);
    c.running = s.Running;
    c.needsAttention = s.NeedsAttention;
    c.messageCount = s.MessageCount;
    c.persisted = true;
    c.pendingPrompts = pending(s.ID);
    c.archived = s.Archived;
    c.active = s.Active || s.ID == currentSessionID.str();
    // Indexes survive the vector growing where pointers might not. Sorting makes them stale, so it
    // comes last.
    position[s.ID] = cards.size();
    cards.push_back(std::move(c));
  }
  for (const auto& s : local) {
    SessionCard c = sessionCardFromState(&s, pending(s.id));
    // For a session held in memory only currentSessionID decides this flag, and the merge
    // overwrites kyn-core's Active with it.
    c.active = s.id == currentSessionID;
    if (auto it = position.find(s.id); it != position.end()) {
      cards[it->second] = mergeSessionCard(cards[it->second], c);
    } else {
      cards.push_back(std::move(c));
    }
  }
  sortSessionCardsNewestFirst(cards);
  return cards;
}

int64_t pendingPromptCount(const std::vector<std::string>& promptSessionIDs, std::string_view sessionID) {
  std::string id = trimSpace(sessionID);
  // Prompts without a session id would otherwise match a blank query.
  if (id.empty()) return 0;
  return std::count_if(promptSessionIDs.begin(), promptSessionIDs.end(),
                       [&](const std::string& p) { return trimSpace(p) == id; });
}

std::vector<SessionCard> mergeBootstrapSessionCards(std::vector<SessionCard> cards, const localSessionView& session,
                                                    int64_t pendingPrompts) {
  SessionCard fresh = sessionCardFromState(&session, pendingPrompts);
  fresh.active = true;
  auto it = std::find_if(cards.begin(), cards.end(),
                         [&](const SessionCard& c) { return trimSpace(c.id) == fresh.id; });
  if (it != cards.end()) {
    *it = mergeSessionCard(*it, fresh);
  } else {
    cards.push_back(fresh);
  }
  // Clears the flag on the session that was active before. The merge may have raised a time, so
  // the sort follows.
  withActiveSessionCards(cards, session.id.str());
  sortSessionCardsNewestFirst(cards);
  return cards;
}

std::optional<SessionCard> sessionCardByID(const std::vector<SessionCard>& cards, std::string_view id) {
  std::string want = trimSpace(id);
  if (want.empty()) return std::nullopt;
  for (const auto& c : cards) {
    if (trimSpace(c.id) == want) return c;
  }
  return std::nullopt;
}

std::optional<SessionCard> latestSessionCardForWorkspace(const std::vector<SessionCard>& cards,
                                                         std::string_view workspace) {
  if (trimSpace(workspace).empty()) return std::nullopt;
  const SessionCard* best = nullptr;
  for (const auto& c : cards) {
    if (!sameWorkspacePath(c.workspacePath, workspace)) continue;
    if (!best || c.updatedAt > best->updatedAt || (c.updatedAt == best->updatedAt && c.id < best->id)) best = &c;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::vector<SessionCard>& withActiveSessionCards(std::vector<SessionCard>& cards, std::string_view id) {
  std::string want = trimSpace(id);
  // Without the empty check a blank id would mark cards whose own id is blank.
  for (auto& c : cards) c.active = !want.empty() && trimSpace(c.id) == want;
  return cards;
}

}  // namespace kyn::app
