#include "app/session/session_repair.h"

#include "app/core/bridge_shared.h"
#include "app/core/id.h"
#include "app/core/path_text.h"
#include "app/session/session_title.h"

namespace kyn::app::conv {
namespace {

std::string orDefault(std::string_view v, std::string_view fallback) {
  std::string t = trimSpace(v);
  return t.empty() ? std::string(fallback) : t;
}

bool isOpenStatus(std::string_view s) { return s == "waiting" || s == "streaming"; }

}  // namespace

void appendStatusItemWithID(ChatMessage& message, std::string_view id, std::string_view text, std::string_view level,
                            std::string_view status, const Clock& clock) {
  std::string t = trimSpace(text);
  if (t.empty()) return;
  std::string st = orDefault(status, "completed");
  std::string key = trimSpace(id);
  auto set = [&](ThreadItem& item) {
    item.Text = t;
    item.Level = std::string(level);
    item.Status = st;
  };
  auto& items = message.Items;
  if (!key.empty()) {
    for (auto& item : items) {
      if (item.Kind == "status" && item.ID == key) return set(item);
    }
  }
  if (!items.empty() && items.back().Kind == "status") {
    ThreadItem& last = items.back();
    if (trimSpace(last.Text) == t) {
      last.Level = std::string(level);
      last.Status = st;
      return;
    }
    if (isOpenStatus(last.Status)) return set(last);
  }
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->Kind == "status" && it->Status == "waiting") return set(*it);
  }
  items.push_back({.ID = key.empty() ? newID("status", clock) : key, .Kind = "status", .Text = t,
                   .Level = std::string(level), .Status = st});
}

bool normalizeInterruptedAssistantMessagesExcept(std::vector<ChatMessage>& messages, std::string_view text,
                                                 const std::set<std::string>& spared, const Clock& clock) {
  bool changed = false;
  std::string now = FormatRFC3339(localTime(clock.Now()));
  auto cancelPending = [&](ThreadItem& item) {
    if (!item.Approval || toLowerASCII(trimSpace(item.Approval->State)) != "pending") return false;
    item.Approval->State = "cancelled";
    item.Approval->ResolvedAt = now;
    return true;
  };
  for (auto& m : messages) {
    if (m.Role != "assistant") continue;
    bool live = false;
    for (const auto& item : m.Items) {
      if (item.Approval && item.Approval->Kind == "system_permission" && item.Approval->State == "pending" &&
          spared.contains(item.Approval->ApprovalID)) {
        live = true;
      }
    }
    if (live) continue;
    std::string state = toLowerASCII(trimSpace(m.State));
    if (isOpenStatus(state)) {
      m.State = "failed";
      m.IsPlaceholder = false;
      for (auto& item : m.Items) {
        if (isOpenStatus(toLowerASCII(trimSpace(item.Status)))) item.Status = "failed";
        cancelPending(item);
      }
      appendStatusItemWithID(m, "", text, "warning", "failed", clock);
      changed = true;
      continue;
    }
    for (auto& item : m.Items) changed = cancelPending(item) || changed;
  }
  return changed;
}

}  // namespace kyn::app::conv
