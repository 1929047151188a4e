#include "adapter/read_cache.h"

#include <set>

namespace kyn::adapter {

namespace {

// Answers that only a change of configuration moves.
bool stable(std::string_view method) {
  static const std::set<std::string_view> reads = {"workspace/default",
                                                   "workspace/last",
                                                   "config/settings/get",
                                                   "runtime/modes/get",
                                                   "model/list",
                                                   "model/catalog",
                                                   "model/connections",
                                                   "mcp/list",
                                                   "lsp/list",
                                                   "extensions/skills/list",
                                                   "extensions/plugins/list",
                                                   "remote_workspace/list",
                                                   "remote_repo/current",
                                                   "workspace/worktree/list"};
  return reads.contains(method);
}

}  // namespace

ReadCache::Kind ReadCache::Classify(std::string_view method) {
  static const std::set<std::string_view> kept = {"state/snapshot",
                                                  "permission/pending_review",
                                                  "permission/snapshot",
                                                  "model/context",
                                                  "memory/snapshot",
                                                  "insight/plan_snapshot",
                                                  "task/todos",
                                                  "task/list",
                                                  "usage/cost_items",
                                                  "usage/cost_summary",
                                                  "usage/summary",
                                                  "versions/list",
                                                  "context/stats",
                                                  "context/preview",
                                                  "lsp/diagnostics",
                                                  "captures/list",
                                                  "goal/get",
                                                  "session/list",
                                                  "session/current"};
  static const std::set<std::string_view> passed = {"git/branches",      "session/messages/load",
                                                    "approval/list",     "event/subscribe",
                                                    "event/unsubscribe", "sandbox/derive_policy"};
  static const std::set<std::string_view> settings = {"workspace/use",
                                                      "workspace/remember",
                                                      "permission/approval_mode/set",
                                                      "runtime/sandbox_mode/set",
                                                      "runtime/reasoning_level/set",
                                                      "sandbox/set_policy"};
  static const std::set<std::string_view> turn = {
      "session/messages/save", "session/set_current", "session/rename", "session/resume", "session/create",
      "session/set_meta",      "turn/start",          "turn/resume",    "turn/interrupt", "approval/respond"};
  if (stable(method) || kept.contains(method)) return Kind::Kept;
  if (passed.contains(method)) return Kind::Passed;
  if (settings.contains(method)) return Kind::Setting;
  if (turn.contains(method)) return Kind::TurnChange;
  return Kind::Change;
}

ReadCache::Kind ReadCache::ClassifyEvent(std::string_view type) {
  for (std::string_view prefix : {"turn.", "item.", "request.", "approval.", "session.", "task.", "plan."})
    if (type.starts_with(prefix)) return Kind::TurnChange;
  return Kind::Change;
}

std::optional<jsonrpc::RawMessage> ReadCache::Find(std::string_view method, const std::string& params,
                                                   uint64_t generation, Ticket& ticket) {
  std::lock_guard lk(mu_);
  renewLocked(generation);
  ticket.key.assign(method);
  ticket.key += '\n';
  ticket.key += params;
  ticket.stable = stable(method);
  part& p = ticket.stable ? stable_ : volatile_;
  ticket.epoch = p.epoch;
  if (auto it = p.answers.find(ticket.key); it != p.answers.end()) return it->second;
  return std::nullopt;
}

void ReadCache::Store(const Ticket& ticket, const jsonrpc::RawMessage& result) {
  std::lock_guard lk(mu_);
  part& p = ticket.stable ? stable_ : volatile_;
  if (ticket.epoch == p.epoch) p.answers[ticket.key] = result;
}

void ReadCache::renewLocked(uint64_t generation) {
  if (generation == generation_) return;
  // Another kyn-core process: nothing the last one said or was told holds.
  generation_ = generation;
  for (part* p : {&stable_, &volatile_}) {
    p->answers.clear();
    ++p->epoch;
  }
  settings_.clear();
}

uint64_t ReadCache::Forget(Kind cause, std::string_view method) {
  std::lock_guard lk(mu_);
  volatile_.answers.clear();
  ++volatile_.epoch;
  if (cause == Kind::TurnChange) return stable_.epoch;
  stable_.answers.clear();
  ++stable_.epoch;
  if (cause != Kind::Setting || method == "workspace/use") settings_.clear();
  return stable_.epoch;
}

bool ReadCache::Repeats(std::string_view method, const std::string& params, uint64_t generation) {
  std::lock_guard lk(mu_);
  renewLocked(generation);
  auto it = settings_.find(std::string(method));
  return it != settings_.end() && it->second == params;
}

void ReadCache::Set(std::string_view method, const std::string& params, uint64_t epoch) {
  std::lock_guard lk(mu_);
  if (epoch == stable_.epoch) settings_[std::string(method)] = params;
}

}  // namespace kyn::adapter
