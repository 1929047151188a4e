#include "adapter/read_cache.h"

#include <algorithm>
#include <array>

#include "adapter/core_methods.h"
#include "base/json.h"
#include "base/mutex.h"

namespace kyn::adapter {

struct ReadCache::Changes {
  Mutex mu;
  std::condition_variable cv;
  uint64_t last KYN_GUARDED_BY(mu) = 0;
  struct change {
    Groups groups;
    std::thread::id maker;
  };
  std::map<uint64_t, change> on KYN_GUARDED_BY(mu);
};

struct ReadCache::Flight {
  Mutex mu;
  std::condition_variable cv;
  bool done KYN_GUARDED_BY(mu) = false;
  std::optional<ReadCache::Answer> answer KYN_GUARDED_BY(mu);
};

namespace {

using G = ReadCache::Group;
using K = ReadCache::Kind;
using T = ReadCache::Told;

// A session's own record: in the state snapshot and in its workspace's list.
constexpr ReadCache::Groups kSessionDrops = G::Sessions | G::Listed;
// What another current session can move. A read that names its session does not ask
// about the current one, and the workspace's records of work are no session's.
constexpr ReadCache::Groups kCurrentDrops = kSessionDrops | G::Context | G::Turn | G::Permissions;
// What a turn's work, or a session's own record changing, can move besides.
constexpr ReadCache::Groups kTurnDrops = kCurrentDrops | G::Named | G::Work;
// A mode runs nothing: usage, versions, tasks, captures, diagnostics, plan, memory and a
// session's model and goal are records of work and choices it does not touch, and no
// member of the settings record is a mode, nor of the state snapshot. It is recorded in
// the session's list entry, and it may shape the context and the permissions.
constexpr ReadCache::Groups kSettingDrops = G::Config | G::Listed | G::Context | G::Permissions;

struct entry {
  std::string_view method;
  ReadCache::Rule rule;
};

constexpr ReadCache::Rule kept(G g) {
  return {K::Kept, g, {}, 0};
}
constexpr ReadCache::Rule change(ReadCache::Groups g, ReadCache::Tolds forgets = 0, std::string_view setting = {}) {
  return {K::Change, g, setting, forgets};
}
// A value only we set: told it again, kyn-core holds it already. Modes and the
// configuration still go out, as the configuration file may be edited by hand.
constexpr ReadCache::Rule held(ReadCache::Groups g, ReadCache::Tolds forgets, std::string_view setting) {
  return {K::Change, g, setting, forgets, true};
}
constexpr ReadCache::Rule passed() {
  return {K::Passed, 0, {}, 0};
}

// The family each setting belongs to.
constexpr std::pair<std::string_view, T> kSettingFamilies[] = {
    {"workspace", T::Workspace}, {"remember", T::Modes},       {"approval_mode", T::Modes},
    {"sandbox_mode", T::Modes},  {"sandbox_policy", T::Modes}, {"reasoning_level", T::Modes},
    {"config", T::Modes},        {"current", T::Current},      {"messages", T::Saved},
    {"title", T::Saved},
};

constexpr auto kRules = std::to_array<entry>({
    {coreMethod::CoreGetFullSettingsRPC, kept(G::Settings)},
    {coreMethod::CoreModeSnapshotRPC, kept(G::Config)},
    {coreMethod::CoreListModelsRPC, kept(G::Models)},
    {coreMethod::CoreModelCatalogRPC, kept(G::Models)},
    {coreMethod::CoreListMCPRPC, kept(G::Extensions)},
    {coreMethod::CoreListLSPRPC, kept(G::Extensions)},
    {coreMethod::CoreListSkillsRPC, kept(G::Extensions)},
    {coreMethod::CoreListPluginsRPC, kept(G::Extensions)},
    {coreMethod::CoreDefaultWorkspaceRPC, kept(G::Default)},
    {coreMethod::CoreLastWorkspaceRPC, kept(G::Workspaces)},
    {coreMethod::CoreListRemoteWorkspacesRPC, kept(G::Workspaces)},
    {coreMethod::CoreCurrentRemoteRepoRPC, kept(G::Workspaces)},
    {coreMethod::CoreListWorktreesRPC, kept(G::Workspaces)},
    {coreMethod::CoreStateSnapshotRPC, kept(G::Sessions)},
    {coreMethod::CoreListSessionsRPC, kept(G::Listed)},
    {coreMethod::CoreCurrentSessionRPC, kept(G::Sessions)},
    {coreMethod::CoreModelContextRPC, kept(G::Context)},  // Named when it names a session
    {coreMethod::CoreContextStatsRPC, kept(G::Context)},
    {coreMethod::CoreContextPreviewRPC, kept(G::Context)},
    {coreMethod::CoreGoalGetRPC, kept(G::Named)},
    {coreMethod::CoreCostItemsRPC, kept(G::Turn)},
    {coreMethod::CoreCostSummaryRPC, kept(G::Turn)},
    {coreMethod::CoreUsageSummaryRPC, kept(G::Turn)},
    {coreMethod::CorePendingReviewRPC, kept(G::Permissions)},
    {coreMethod::CorePermissionSnapshotRPC, kept(G::Permissions)},
    {coreMethod::CoreTaskTodosRPC, kept(G::Turn)},
    {coreMethod::CoreTaskListRPC, kept(G::Turn)},
    {coreMethod::CoreMemorySnapshotRPC, kept(G::Work)},
    {coreMethod::CorePlanSnapshotRPC, kept(G::Turn)},
    {coreMethod::CoreCapturesListRPC, kept(G::Work)},
    {coreMethod::CoreListVersionsRPC, kept(G::Work)},
    {coreMethod::CoreLSPDiagnosticsRPC, kept(G::Work)},
    {coreMethod::CoreGitBranchesRPC, kept(G::Git)},
    {coreMethod::CoreGitSummaryRPC, kept(G::Git)},
    {coreMethod::CoreGitReposRPC, kept(G::Git)},

    {coreMethod::CoreLoadSessionMessagesRPC, passed()},
    {coreMethod::CoreApprovalListRPC, passed()},
    {coreMethod::CoreSubscribeEventsRPC, passed()},
    {coreMethod::EventUnsubscribe, passed()},
    {coreMethod::CoreDeriveSandboxPolicyRPC, passed()},

    // The workspace is what every other setting and answer belongs to, but for kyn-core's
    // settings record and the default workspace it names: one configuration file, in the
    // state home, for every workspace.
    {coreMethod::CoreUseWorkspaceRPC,
     held(ReadCache::kAll & ~(G::Default | G::Settings), ReadCache::kAllTold, "workspace")},
    // The foreground workspace is in the snapshot; no workspace's sessions change. Another
    // foreground one is no longer the one in use.
    {coreMethod::CoreRememberWorkspaceRPC, held(G::Workspaces | G::Sessions, T::Workspace, "remember")},
    {coreMethod::CoreSetApprovalModeRPC, change(kSettingDrops, 0, "approval_mode")},
    {coreMethod::CoreSetSandboxModeRPC, change(kSettingDrops, 0, "sandbox_mode")},
    {coreMethod::CoreSetSandboxPolicyRPC, change(kSettingDrops, 0, "sandbox_policy")},
    {coreMethod::CoreSetReasoningLevelRPC, change(kSettingDrops, 0, "reasoning_level")},
    // The configuration may hold modes; it holds no workspace or session. Written back as
    // kyn-core gave it, it changes nothing.
    {coreMethod::CoreSaveSettingsRPC,
     {K::Change, ReadCache::kAll, "config", T::Modes, false, coreMethod::CoreGetFullSettingsRPC}},
    // Resuming the current session makes it current, as setting it does; making one
    // current, or a new one, changes no session's model or goal.
    {coreMethod::CoreSetCurrentSessionRPC, held(kCurrentDrops, 0, "current")},
    {coreMethod::CoreResumeSessionRPC, change(kCurrentDrops, 0, "current")},
    {coreMethod::CoreCreateSessionRPC, change(kCurrentDrops, T::Current)},
    {coreMethod::CoreArchiveSessionRPC, change(kTurnDrops, T::Current | T::Saved)},  // Any meta, the sandbox mode too
    // The page's own copy of a session: its list entry and context, not what the turn did.
    {coreMethod::CoreSaveSessionMessagesRPC, held(kSessionDrops | G::Context, 0, "messages")},
    {coreMethod::CoreRenameSessionRPC, held(kSessionDrops, 0, "title")},
    // A turn adds to kyn-core's copy of the session. What its work moves, kyn-core
    // reports as it happens, and its end always: those events drop the rest.
    {coreMethod::CoreStartTurnStreamWithRequestRPC, change(kSessionDrops | G::Context, T::Saved)},
    {coreMethod::CoreResumeTurnStreamRPC, change(kTurnDrops, T::Saved)},
    {coreMethod::CoreRespondApprovalWithReasonRPC, change(kSessionDrops | G::Permissions, T::Saved)},
    // A stopped tool may have left files half written.
    {coreMethod::CoreInterruptTurnRPC, change(kTurnDrops | G::Git, T::Saved)},
});

// The same JSON value, whatever order its members were written in.
bool sameValue(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.items()) {
      auto it = b.find(k);
      if (it == b.end() || !sameValue(v, *it)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameValue);
  return a == b;
}

bool oneOf(std::string_view v, std::initializer_list<std::string_view> set) {
  for (auto s : set)
    if (v == s) return true;
  return false;
}

}  // namespace

ReadCache::Rule ReadCache::Classify(std::string_view method, std::string_view params) {
  if (method == coreMethod::CoreModelConnectionsRPC) {
    // One method lists, probes and saves connections: only the list is a read.
    Json p = Json::parse(params, nullptr, false);
    std::string action = p.is_object() ? p.value("action", std::string()) : std::string();
    if (action == "list") return kept(G::Models);
    if (action.starts_with("verify")) return passed();
    return Rule{};
  }
  if (method == coreMethod::CoreModelContextRPC) {
    // The model that applies to a named session, which no current session or turn chooses.
    Json p = Json::parse(params, nullptr, false);
    if (p.is_object() && !p.value("session_id", std::string()).empty()) return kept(G::Named);
  }
  for (const auto& e : kRules)
    if (e.method == method) return e.rule;
  return Rule{};
}

ReadCache::Rule ReadCache::ClassifyEvent(std::string_view type) {
  // The page's and the desktop's own traffic: no kept read is about it.
  if (type.starts_with("browser.") || type.starts_with("desktop.host.")) return change(0);
  // A turn that streams: only the session's messages move.
  if (oneOf(type, {"turn.started", "request.started", "agent.started", "agent.progress", "turn.item_started",
                   "item.started", "turn.item_delta", "item.delta", "text.delta", "turn.retry", "tool.executing"}))
    return change(kSessionDrops | G::Context, T::Saved);
  if (type == "todos.updated") return change(G::Turn);
  if (type == "captures.updated") return change(G::Work);
  if (type.starts_with("goal.")) return change(G::Turn | G::Named);
  // A new session has no model or goal of its own yet, and changes no other session's.
  if (type == "session.created") return change(kCurrentDrops, T::Current | T::Saved);
  if (type.starts_with("session.")) return change(kTurnDrops, T::Current | T::Saved);
  // Asked for or answered, an approval has not run anything yet.
  if (oneOf(type, {"approval.required", "approval.responded", "turn.waiting_approval", "agent.waiting_approval",
                   "tool.approval_required", "turn.request_user_input", "inquiry.responded"}))
    return change(kSessionDrops | G::Permissions, T::Saved);
  for (std::string_view prefix :
       {"turn.", "item.", "request.", "approval.", "agent.", "tool.", "inquiry.", "task.", "plan.", "memory."})
    if (type.starts_with(prefix)) return change(kTurnDrops | G::Git, T::Saved);
  return Rule{};
}

ReadCache::Rule ReadCache::ClassifyDocumentChange(std::string_view before, std::string_view after) {
  // A blank file, or one holding only null, is an empty document.
  auto document = [](std::string_view bytes) {
    if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) return Json::object();
    Json doc = Json::parse(bytes, nullptr, false);
    return doc.is_null() ? Json::object() : doc;
  };
  const Json was = document(before), is = document(after);
  if (!was.is_object() || !is.is_object()) return Rule{};
  // The keys a settings save writes or removes, by what kyn-core's answers they can
  // move. Presentation and desktop keys are at most members of kyn-core's settings
  // record; any key not named here (a model, a tool server, a folder kyn-core lists
  // from) may move anything.
  constexpr ReadCache::Groups kRecord = G::Settings;
  constexpr std::pair<std::string_view, ReadCache::Groups> kKeys[] = {
      {"gui_language", kRecord},
      {"gui_theme_skin", kRecord},
      {"log_dir", kRecord},
      {"default_open_app", kRecord},
      {"update_proxy_enabled", kRecord},
      {"update_proxy_url", kRecord},
      {"theme", kRecord},
      {"diff_theme", kRecord},
      {"desktop_notifications", kRecord},
      {"git_commit_reminder", kRecord},
      {"git_commit_marker", kRecord},
      {"running_message_mode", kRecord},
      {"stay_in_tray", kRecord},
      {"plan_prompt_style", kRecord},
      {"watch_debounce_ms", kRecord},
      {"poll_interval_sec", kRecord},
      // How long a prompt waits may end one that is waiting.
      {"prompt_timeout_secs", kRecord | G::Permissions},
      // What the agent is told and given to read. Memory injection is sent with each
      // turn's start: the memory held and the work done stay as they were.
      {"persona", kRecord | G::Context},
      {"auto_context", kRecord | G::Context},
      {"max_inject_kb", kRecord | G::Context},
      {"use_memory", kRecord | G::Context},
      {"sandbox_mode", kRecord | kSettingDrops},
      // kyn-core's own default workspace may be that folder.
      {"no_project_workspace", kRecord | G::Default | G::Workspaces | kSessionDrops},
  };
  auto drops = [&](const std::string& key) -> ReadCache::Groups {
    for (const auto& [name, groups] : kKeys)
      if (name == key) return groups;
    return kAll;
  };
  Groups groups = 0;
  for (const auto& [key, value] : was.items())
    if (auto it = is.find(key); it == is.end() || !sameValue(value, *it)) groups |= drops(key);
  for (const auto& [key, value] : is.items())
    if (!was.contains(key)) groups |= drops(key);
  if (groups == kAll) return Rule{};
  // A document kyn-core reads may hold its modes and the configuration it was told.
  return change(groups, groups ? ReadCache::Tolds(T::Modes) : 0);
}

ReadCache::ReadCache(const Clock& clock, std::chrono::milliseconds gitLifetime)
    : clock_(clock), gitLifetime_(gitLifetime), changes_(std::make_shared<Changes>()) {}

ReadCache::part& ReadCache::partLocked(Group g) {
  return parts_[g];
}

std::optional<ReadCache::Answer> ReadCache::Find(std::string_view method, const std::string& params,
                                                 uint64_t generation, Ticket& ticket) {
  MutexLock lk(mu_);
  renewLocked(generation);
  ticket.key.assign(method);
  ticket.key += '\n';
  ticket.key += params;
  ticket.group = static_cast<Group>(Classify(method, params).groups);
  part& p = partLocked(ticket.group);
  ticket.epoch = p.epoch;
  if (auto it = p.answers.find(ticket.key); it != p.answers.end()) {
    auto at = p.storedAt.find(ticket.key);
    if (at == p.storedAt.end() || clock_.Steady() - at->second < gitLifetime_) return it->second;
    p.answers.erase(it);
    p.storedAt.erase(at);
  }
  if (auto it = p.flights.find(ticket.key); it != p.flights.end()) {
    ticket.follow = it->second;
    return std::nullopt;
  }
  ticket.lead = std::make_shared<Flight>();
  p.flights[ticket.key] = ticket.lead;
  return std::nullopt;
}

void ReadCache::Store(Ticket& ticket, const Answer& result) {
  {
    MutexLock lk(mu_);
    part& p = partLocked(ticket.group);
    if (ticket.epoch == p.epoch && (result || ticket.group == Git)) {
      // A kept answer outlives its frame: its bytes suffice, and the frame's whole parse
      // would stay held as long as the answer is kept.
      Answer kept = result;
      if (kept) kept->parsed.reset();
      p.answers[ticket.key] = std::move(kept);
      if (ticket.group == Git) p.storedAt[ticket.key] = clock_.Steady();
    }
    if (auto it = p.flights.find(ticket.key); it != p.flights.end() && it->second == ticket.lead) p.flights.erase(it);
  }
  if (!ticket.lead) return;
  // Whoever joined asked before any change that overtook this read: the answer is theirs too.
  {
    MutexLock lk(ticket.lead->mu);
    ticket.lead->done = true;
    ticket.lead->answer = result;
  }
  ticket.lead->cv.notify_all();
  ticket.lead.reset();
}

void ReadCache::Abandon(Ticket& ticket) {
  if (!ticket.lead) return;
  {
    MutexLock lk(mu_);
    part& p = partLocked(ticket.group);
    if (auto it = p.flights.find(ticket.key); it != p.flights.end() && it->second == ticket.lead) p.flights.erase(it);
  }
  {
    MutexLock lk(ticket.lead->mu);
    ticket.lead->done = true;
  }
  ticket.lead->cv.notify_all();
  ticket.lead.reset();
}

std::optional<ReadCache::Answer> ReadCache::Await(const Ticket& ticket, const kyn::Context& ctx) {
  if (!ticket.follow) return std::nullopt;
  Flight& f = *ticket.follow;
  // Woken by the lead's end or by the caller's context ending, whichever comes first.
  uint64_t hook = ctx.OnDone([flight = ticket.follow] {
    MutexLock lk(flight->mu);
    flight->cv.notify_all();
  });
  std::optional<Answer> answer;
  {
    MutexLock lk(f.mu);
    lk.Wait(f.cv, [&]() KYN_REQUIRES(f.mu) { return f.done || ctx.Done(); });
    if (f.done) answer = f.answer;
  }
  ctx.RemoveOnDone(hook);
  return answer;
}

void ReadCache::renewLocked(uint64_t generation) {
  if (generation == generation_) return;
  // Another kyn-core process: nothing the last one said or was told holds.
  generation_ = generation;
  dropLocked(kAll);
  forgetLocked(kAllTold);
}

void ReadCache::unsetLocked(std::string_view setting) {
  if (setting.empty()) return;
  settings_.erase(std::string(setting));
  auto it = epochs_.find(setting);
  if (it == epochs_.end()) it = epochs_.emplace(std::string(setting), 0).first;
  ++it->second;
}

void ReadCache::forgetLocked(Tolds families) {
  for (const auto& [name, family] : kSettingFamilies)
    if (families & family) unsetLocked(name);
}

void ReadCache::dropLocked(Groups groups) {
  for (unsigned bit = 1; bit <= kAll; bit <<= 1) {
    if (!(groups & bit)) continue;
    part& p = partLocked(static_cast<Group>(bit));
    p.answers.clear();
    p.storedAt.clear();
    // Reads on their way still end their flights; later ones ask again.
    p.flights.clear();
    ++p.epoch;
  }
}

void ReadCache::Drop(Groups groups) {
  MutexLock lk(mu_);
  dropLocked(groups);
}

uint64_t ReadCache::Changing(Groups groups) {
  MutexLock lk(changes_->mu);
  changes_->on[++changes_->last] = {groups, std::this_thread::get_id()};
  return changes_->last;
}

void ReadCache::Changed(uint64_t change) {
  {
    MutexLock lk(changes_->mu);
    changes_->on.erase(change);
  }
  changes_->cv.notify_all();
}

void ReadCache::AwaitChanges(Group group, const kyn::Context& ctx) {
  Changes& c = *changes_;
  uint64_t last = 0;
  const auto self = std::this_thread::get_id();
  auto pending = [&]() KYN_REQUIRES(c.mu) {
    for (auto it = c.on.begin(); it != c.on.end() && it->first <= last; ++it)
      if ((it->second.groups & group) && it->second.maker != self) return true;
    return false;
  };
  {
    MutexLock lk(c.mu);
    last = c.last;
    if (!pending()) return;
  }
  // Registered unlocked: a context already ended runs it at once.
  uint64_t hook = ctx.OnDone([changes = changes_] {
    MutexLock lk(changes->mu);
    changes->cv.notify_all();
  });
  {
    MutexLock lk(c.mu);
    lk.Wait(c.cv, [&]() KYN_REQUIRES(c.mu) { return !pending() || ctx.Done(); });
  }
  ctx.RemoveOnDone(hook);
}

std::optional<uint64_t> ReadCache::Holding(std::string_view read, const std::string& params) {
  Json wrote = Json::parse(params, nullptr, false);
  if (wrote.is_discarded()) return std::nullopt;
  MutexLock lk(mu_);
  part& p = partLocked(static_cast<Group>(Classify(read).groups));
  const std::string prefix = std::string(read) + '\n';
  for (const auto& [key, answer] : p.answers) {
    if (!key.starts_with(prefix) || !answer) continue;
    Json kept = Json::parse(answer->bytes, nullptr, false);
    if (!kept.is_discarded() && sameValue(kept, wrote)) return p.epoch;
  }
  return std::nullopt;
}

bool ReadCache::Unmoved(std::string_view read, uint64_t epoch) {
  MutexLock lk(mu_);
  return partLocked(static_cast<Group>(Classify(read).groups)).epoch == epoch;
}

uint64_t ReadCache::Forget(const Rule& rule) {
  MutexLock lk(mu_);
  dropLocked(rule.groups);
  forgetLocked(rule.forgets);
  if (rule.setting.empty()) return 0;
  unsetLocked(rule.setting);
  return epochs_.find(rule.setting)->second;
}

void ReadCache::ForgetEvent(Rule rule, std::string_view session) {
  MutexLock lk(mu_);
  // Known only while the session last made current still is, with nothing since that
  // could have made another one current; an event that may make one current keeps nothing.
  auto it = settings_.find("current");
  if (it != settings_.end() && !session.empty() && !(rule.forgets & T::Current)) {
    Json p = Json::parse(it->second.params, nullptr, false);
    std::string current = p.is_object() ? p.value("session_id", std::string()) : std::string();
    if (!current.empty() && current != session) rule.groups &= ~Groups(G::Context);
  }
  if (!session.empty() && (rule.groups & G::Named)) {
    rule.groups &= ~Groups(G::Named);
    part& p = partLocked(G::Named);
    auto names = [&](const std::string& key) {
      Json params = Json::parse(std::string_view(key).substr(key.find('\n') + 1), nullptr, false);
      if (!params.is_object()) return true;
      for (const char* member : {"session_id", "sessionId"})
        if (auto it = params.find(member); it != params.end() && it->is_string())
          return it->get<std::string>() == session;
      return true;
    };
    std::erase_if(p.answers, [&](const auto& e) { return names(e.first); });
    std::erase_if(p.flights, [&](const auto& e) { return names(e.first); });
    // Reads on their way are not kept, whichever session they name.
    ++p.epoch;
  }
  dropLocked(rule.groups);
  forgetLocked(rule.forgets);
}

std::optional<jsonrpc::RawMessage> ReadCache::Repeats(const Rule& rule, const std::string& params,
                                                      uint64_t generation) {
  if (rule.setting.empty()) return std::nullopt;
  MutexLock lk(mu_);
  renewLocked(generation);
  auto it = settings_.find(std::string(rule.setting));
  if (it != settings_.end() && it->second.params == params) return it->second.answer;
  // The workspace kyn-core was made to use is its foreground one, and known to it:
  // remembering it as the foreground one tells it nothing.
  if (rule.setting == "remember") {
    auto used = settings_.find("workspace");
    Json p = Json::parse(params, nullptr, false);
    if (used == settings_.end() || !p.is_object() || p.value("foreground", false) != true) return std::nullopt;
    p.erase("foreground");
    if (sameValue(p, Json::parse(used->second.params, nullptr, false))) return used->second.answer;
  }
  return std::nullopt;
}

void ReadCache::Took(const Rule& rule, const std::string& params, const jsonrpc::RawMessage& answer, uint64_t epoch) {
  MutexLock lk(mu_);
  auto it = epochs_.find(rule.setting);
  const bool clean = !rule.setting.empty() && it != epochs_.end() && it->second == epoch;
  dropLocked(rule.groups);
  forgetLocked(rule.forgets);
  if (rule.setting.empty()) return;
  // Moves its own epoch too, so that another such setting still on its way is not recorded.
  unsetLocked(rule.setting);
  if (!clean) return;
  told& t = settings_[std::string(rule.setting)];
  t.params = params;
  t.answer = answer;
  // Kept past its frame: the bytes suffice.
  t.answer.parsed.reset();
}

}  // namespace kyn::adapter
