/*
 * Offers automation templates with cron schedules: built-in presets plus the user's own, kept in
 * one JSON store file. Listing reads the file anew without a lock, which relies on writes
 * replacing the file in one step. Save, delete and toggle take mu_, read the store again, change
 * custom_ or the preset switches, write the file, and put custom_ back if the write fails. The
 * reload and shell callbacks run only after the lock is released. A store that is present but
 * unreadable blocks these changes, so its content stays in place.
 */
#include "app/automation/templates.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>

#include "app/core/path_text.h"
#include "app/id/id.h"
#include "app/settings/settings_documents.h"
#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/utf8.h"

namespace kyn::app::automation {

namespace {

// Initialises by position: after schedule come enabled, preset, workspacePath and nextRunAt, so
// reordering the card's fields would change what these values mean.
AutomationTemplateCard preset(const char* id, const char* title, const char* description, const char* prompt,
                              const char* schedule) {
  return {id, title, description, prompt, schedule, false, true, "", ""};
}

// Does not fail on odd data: an element that is not an object gives a card with no id, which the
// service later skips. Keys not read here do not survive the next rewrite of the store.
AutomationTemplateCard recordFromJson(const Json& j) {
  AutomationTemplateCard c;
  if (!j.is_object()) return c;
  c.id = json::String(j, "id");
  c.title = json::String(j, "title");
  c.description = json::String(j, "description");
  c.prompt = json::String(j, "prompt");
  c.schedule = json::String(j, "schedule");
  // Only a JSON true switches the record on; the string "true", the number 1 or a missing key
  // reads as off.
  auto en = j.find("enabled");
  c.enabled = en != j.end() && en->is_boolean() && en->get<bool>();
  c.workspacePath = json::String(j, "workspacePath");
  return c;
}

// nextRunAt is left out because each listing works it out again. The key order written here is
// checked by the tests.
Json recordToJson(const AutomationTemplateCard& c) {
  return Json{{"id", c.id},
              {"title", c.title},
              {"description", c.description},
              {"prompt", c.prompt},
              {"schedule", c.schedule},
              {"enabled", c.enabled},
              {"preset", false},
              {"workspacePath", c.workspacePath}};
}

AutomationTemplateCard customCard(const AutomationTemplateCard& stored) {
  AutomationTemplateCard c = stored;
  c.preset = false;
  c.nextRunAt.clear();
  return c;
}

}  // namespace

// --- Cron checks --------------------------------------------------------------------

Status validateCronSchedule(std::string_view expression, const cron::Zone& local) {
  std::string expr = trimSpace(std::string(expression));
  if (expr.empty()) return Ok();
  auto parsed = cron::Parse(expr, local);
  if (!parsed) return Fail(parsed.error());
  return Ok();
}

std::optional<Time> nextCronRun(std::string_view expression, Time now, const cron::Zone& local) {
  std::string expr = trimSpace(std::string(expression));
  if (expr.empty()) return std::nullopt;
  auto parsed = cron::Parse(expr, local);
  // A malformed expression ends like a blank one, without a reason; verifyCronExpression is the
  // one that reports why.
  if (!parsed) return std::nullopt;
  return parsed->Next(now);
}

std::string computeNextRunAt(std::string_view schedule, bool enabled, Time now, const cron::Zone& local) {
  if (!enabled) return "";
  auto next = nextCronRun(schedule, now, local);
  if (!next) return "";
  // Shown with the offset of local even when the expression names its own zone. At 10:00 in New
  // York on 2024-03-05, "0 9 * * *" gives 2024-03-06T09:00:00-05:00.
  return FormatRFC3339(next->IsZero() ? *next : local.In(*next));
}

// A blank expression is valid with no next run; a malformed one carries the parser's message. For
// "TZ=Asia/Shanghai 0 9 * * *" at 15:00Z on 5 March the next run is 01:00Z on the 6th, shown in
// New York as 2024-03-05T20:00:00-05:00.
CronVerifyResult verifyCronExpression(std::string_view expression, Time now, const cron::Zone& local) {
  std::string expr = trimSpace(std::string(expression));
  if (expr.empty()) return {true, "", ""};
  auto parsed = cron::Parse(expr, local);
  if (!parsed) return {false, "", parsed.error().Message()};
  Time next = parsed->Next(now);
  return {true, FormatRFC3339(next.IsZero() ? next : local.In(next)), ""};
}

// Built once on the first call and shared by reference, so callers copy a card before changing it.
// The ids are also the keys of presetEnabled in the store: renaming one would lose the user's
// switch for it.
const std::vector<AutomationTemplateCard>& automationPresets() {
  static const std::vector<AutomationTemplateCard> presets = {
      preset("daily-check", "每日晨间巡检",
             "每天 09:00 汇总工作区状态、会话内变更、通知中心和运行任务，生成一条可执行计划。",
             "先检查当前工作区，再帮我生成今天的执行计划。", "0 9 * * *"),
      preset("weekday-release-check", "工作日下班前检查",
             "工作日 18:00 围绕会话内变更、规则、设置和测试给出一次上线前检查清单。",
             "帮我做一次发布前检查，重点看变更卡片、规则和设置状态。", "0 18 * * 1-5"),
      preset("weekly-report", "每周周报与规划", "每周一 09:00 回顾上周进展并规划本周工作。",
             "回顾上周的工作进展（看会话历史、变更和任务），并帮我规划本周的重点工作。", "0 9 * * 1"),
      preset("hourly-check", "每小时巡检", "每小时整点轻量同步工作区状态与待办。",
             "简要检查当前工作区状态，提醒我未完成的任务和待处理的通知。", "0 * * * *"),
      preset("automation-design", "自动化设计草案",
             "基于现有技能、插件与任务，梳理一个适合当前项目的自动化方案（手动运行）。",
             "根据当前项目状态，帮我设计一个自动化方案。", ""),
  };
  return presets;
}

// --- The store file -----------------------------------------------------------------

Result<automationStoreState> decodeAutomationStore(std::string_view text) {
  automationStoreState state;
  auto doc = ParseJson(utf8::SkipBOM(text));
  if (!doc) return Fail(doc.error().WithCode(kDocumentInvalidJSON));
  if (!doc->is_object()) return Fail(Error("the store is not a JSON object", kDocumentNotObject));
  // An empty array gives an engaged empty list, while a missing or non-array value leaves
  // templates null. encodeAutomationStore writes the two back differently, as [] and null.
  if (auto t = doc->find("templates"); t != doc->end() && t->is_array()) {
    state.templates.emplace();
    for (const auto& rec : *t) state.templates->push_back(recordFromJson(rec));
  }
  // Entries that are not booleans are skipped, and a preset without an entry counts as off.
  if (auto p = doc->find("presetEnabled"); p != doc->end() && p->is_object())
    for (const auto& [id, on] : p->items())
      if (on.is_boolean()) state.presetEnabled[id] = on.get<bool>();
  return state;
}

// Has three main outcomes: a missing file gives an empty state and no error, a failed read gives
// an error without text, and a failed decode gives the error together with the text, which
// readStore copies aside.
automationStoreRead readAutomationStore(const std::string& path) {
  automationStoreRead out;
  auto data = ReadFile(path, kAutomationStoreLimit);
  if (!data) {
    // A missing file is an empty store, and the first save writes it.
    if (!errors::FindCode(data.error(), kFileNotFound)) out.error = data.error();
    return out;
  }
  try {
    auto decoded = decodeAutomationStore(*data);
    if (decoded) {
      out.state = std::move(*decoded);
    } else {
      out.error = decoded.error().Wrap("decode " + path);
      out.text = std::move(*data);
    }
  } catch (const std::exception& e) {  // memory; nothing else is thrown on the way
    out.error = Error("decode " + path + ": " + e.what());
  }
  return out;
}

// Drops the error, so a caller cannot tell an unreadable store from a missing one; code that goes
// on to write needs readAutomationStore.
automationStoreState loadAutomationStore(const std::string& path) {
  return readAutomationStore(path).state;
}

Result<std::string> keepUnreadableStoreCopy(const std::string& path, std::string_view text) {
  // Sixteen zero-padded hex digits and the terminating NUL.
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string_view>{}(text));
  std::string copy = path + ".unreadable-" + hash;
  // The name follows from the content, so repeated reads of the same broken file reuse one copy.
  if (PathExists(copy)) return copy;
  // Private: the store holds the user's prompts.
  KYN_TRY(WriteFileAtomic(copy, text, 0600));
  return copy;
}

std::string encodeAutomationStore(const automationStoreState& state) {
  Json doc = Json::object();
  if (state.templates) {
    Json list = Json::array();
    for (const auto& c : *state.templates) list.push_back(recordToJson(c));
    doc["templates"] = std::move(list);
  } else {
    doc["templates"] = nullptr;
  }
  Json enabled = Json::object();
  for (const auto& [id, on] : state.presetEnabled) enabled[id] = on;  // std::map: sorted keys
  doc["presetEnabled"] = std::move(enabled);
  return doc.dump(2) + "\n";
}

Status saveAutomationStore(const std::string& path, const automationStoreState& state) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (!dir.empty())
    if (auto made = MakeDirs(dir); !made) return Fail(made.error().Wrap("create automation store folder"));
  // Replaced, not rewritten in place: the scheduler and the snapshot read it without a lock.
  if (auto st = WriteFileAtomic(path, encodeAutomationStore(state), 0644); !st)
    return Fail(st.error().Wrap("write automation store"));
  return Ok();
}

// --- The service --------------------------------------------------------------------

AutomationService::AutomationService(AutomationServiceDeps deps) : deps_(std::move(deps)) {
  // Reads the store before the constructor returns, so storeReadable or storeUnreadable may be
  // called while the service is still being built.
  hydrateAutomationTemplates();
}

void AutomationService::hydrateAutomationTemplates() {
  MutexLock lk(mu_);
  custom_.clear();
  auto read = readStore();
  // A missing file counts as hydrated, since an empty list is its true content. Only an error
  // leaves the flag off, for storeForChangeLocked to act on.
  storeHydrated_ = !read.error;
  if (!read.state.templates) return;
  // Records with a blank id are left out, because edit, toggle and delete all find a template by
  // its id.
  for (const auto& rec : *read.state.templates)
    if (!trimSpace(rec.id).empty()) custom_.push_back(customCard(rec));
}

// The callbacks run under mu_ when called from hydrateAutomationTemplates or storeForChangeLocked,
// and without it from the listing. They must therefore not call a method that takes mu_, and may
// run on several threads at once.
automationStoreRead AutomationService::readStore() const {
  auto read = readAutomationStore(deps_.storePath);
  if (!read.error) {
    if (deps_.storeReadable) deps_.storeReadable();
    return read;
  }
  StoredFileNotice notice = storedFileNoticeFor(kStoredAutomation, deps_.storePath, *read.error, kAutomationStoreLimit);
  // What could be read but not decoded is kept aside, whatever becomes of the file.
  if (!read.text.empty()) {
    if (auto copy = keepUnreadableStoreCopy(deps_.storePath, read.text))
      notice.copyPath = *copy;
    else
      log::Warn("bridge.automation.copy_failed", {{"path", deps_.storePath}, {"error", copy.error().Message()}});
  }
  if (deps_.storeUnreadable) deps_.storeUnreadable(notice);
  return read;
}

Error AutomationService::storeRefusal(const automationStoreRead&) const {
  // Why is told by the notice (and the log); the refusal names the file.
  std::string text = deps_.translate ? deps_.translate("error.stored_file.unreadable") : std::string();
  return Error(storedFileRefusal(text, deps_.storePath), "store_unreadable");
}

std::vector<AutomationTemplateCard> AutomationService::customTemplates() const {
  MutexLock lk(mu_);
  return custom_;
}

std::vector<AutomationTemplateCard> AutomationService::allAutomationTemplatesReadOnly() const {
  auto state = readStore().state;
  Time now = clock().Now();
  std::vector<AutomationTemplateCard> out;
  // Copied by value because the presets are shared and const. With an unreadable store the state
  // is empty, so they all show as off.
  for (auto card : automationPresets()) {
    auto it = state.presetEnabled.find(card.id);
    card.enabled = it != state.presetEnabled.end() && it->second;
    card.nextRunAt = computeNextRunAt(card.schedule, card.enabled, now, deps_.zone);
    out.push_back(std::move(card));
  }
  if (state.templates)
    for (const auto& rec : *state.templates) {
      if (trimSpace(rec.id).empty()) continue;
      AutomationTemplateCard card = customCard(rec);
      card.nextRunAt = computeNextRunAt(card.schedule, card.enabled, now, deps_.zone);
      out.push_back(std::move(card));
    }
  return out;
}

std::optional<AutomationTemplateCard> AutomationService::automationTemplateByIDReadOnly(const Id& id) const {
  const std::string& want = id;
  for (auto& card : allAutomationTemplatesReadOnly())
    if (card.id == want) return card;
  return std::nullopt;
}

// The lock parameter shows that the caller holds mu_. The file is read again so that the preset
// switches written back are those on disk, while custom_ is refilled from it only if the service
// was not yet hydrated.
Result<automationStoreState> AutomationService::storeForChangeLocked(const MutexLock&) {
  auto read = readStore();
  if (read.error) return Fail(storeRefusal(read));
  // A store that could not be read at start-up and reads now (mended or moved away) is
  // the list the change applies to, not the empty one memory was left with.
  if (!storeHydrated_) {
    custom_.clear();
    if (read.state.templates)
      for (const auto& rec : *read.state.templates)
        if (!trimSpace(rec.id).empty()) custom_.push_back(customCard(rec));
    storeHydrated_ = true;
  }
  return std::move(read.state);
}

// Takes the preset switches from state and the templates from custom_, so a list that was null in
// the file becomes an array here, even when empty.
Status AutomationService::persistAutomationTemplatesLocked(const MutexLock&, automationStoreState state) {
  state.templates = custom_;
  return saveAutomationStore(deps_.storePath, state);
}

Status AutomationService::failWith(std::string text) const {
  return Fail(std::move(text));
}

// Called once mu_ is released, so these callbacks may use the service's locking methods. Schedules
// are reloaded before the views are told.
Status AutomationService::afterChange(const Status& written) const {
  // A change that did not reach the file did not happen: memory was put back, and the
  // user is told why instead of seeing it gone after a restart.
  if (!written) {
    log::Warn("bridge.automation.persist_failed", {{"error", written.error().Message()}});
    return Fail(written.error());
  }
  if (deps_.reloadSchedules) deps_.reloadSchedules();
  if (deps_.shellUpdated) deps_.shellUpdated();
  return Ok();
}

// An empty originalId makes a new template; a known one has its whole card replaced, at the same
// place in the list. Title, prompt and schedule are checked before the store is touched.
Status AutomationService::SaveAutomationTemplate(const AutomationSaveRequest& request) {
  std::string title = trimSpace(request.title);
  if (title.empty()) return failWith(deps_.translate("error.automation.template_title_required"));
  std::string prompt = trimSpace(request.prompt);
  if (prompt.empty()) return failWith(deps_.translate("error.automation.template_prompt_required"));
  std::string schedule = trimSpace(request.schedule);
  if (auto st = validateCronSchedule(schedule, deps_.zone); !st)
    return failWith("cron 表达式不合法：" + st.error().Message());

  const std::string& originalID = request.originalId;
  Status written = Ok();
  {
    MutexLock lk(mu_);
    // Refused before anything changes: the file that could not be read stays as it is.
    auto stored = storeForChangeLocked(lk);
    if (!stored) return Fail(stored.error());
    // custom_ is changed before the write, so the old list is kept to match the old file again if
    // the write fails.
    std::vector<AutomationTemplateCard> before = custom_;
    std::string id = originalID;
    if (id.empty()) {
      id = newID("automation-template", clock());
    } else {
      bool known = false;
      for (const auto& c : custom_) known = known || c.id == id;
      // Presets and unknown ids are not editable; a new template is made instead.
      if (!known) return failWith(deps_.translate("error.automation.template_preset_edit_forbidden"));
    }
    AutomationTemplateCard card{
        id, title, trimSpace(request.description), prompt, schedule, request.enabled, false, request.workspacePath, ""};
    bool replaced = false;
    for (auto& c : custom_)
      if (c.id == id) {
        c = card;
        replaced = true;
        break;
      }
    if (!replaced) custom_.push_back(std::move(card));
    written = persistAutomationTemplatesLocked(lk, std::move(*stored));
    if (!written) custom_ = std::move(before);
  }
  return afterChange(written);
}

Status AutomationService::DeleteAutomationTemplate(const Id& rawID) {
  const std::string& id = rawID;
  if (id.empty()) return failWith(deps_.translate("error.automation.template_id_required"));
  Status written = Ok();
  bool removed = false;
  {
    MutexLock lk(mu_);
    auto stored = storeForChangeLocked(lk);
    if (!stored) return Fail(stored.error());
    std::vector<AutomationTemplateCard> before = custom_;
    // The predicate also records whether anything matched. An id found only among the presets
    // matches nothing here and ends in the refusal below, after the file has been rewritten.
    std::erase_if(custom_, [&](const AutomationTemplateCard& c) {
      if (c.id != id) return false;
      removed = true;
      return true;
    });
    // Written either way: the file follows memory after every delete.
    written = persistAutomationTemplatesLocked(lk, std::move(*stored));
    if (!written) custom_ = std::move(before);
  }
  if (!removed) return failWith(deps_.translate("error.automation.template_custom_delete_only"));
  return afterChange(written);
}

Status AutomationService::ToggleAutomationTemplate(const Id& rawID, bool enabled) {
  const std::string& id = rawID;
  if (id.empty()) return failWith(deps_.translate("error.automation.template_id_required"));
  // Looked up in the full listing, so presets are found as well as stored templates.
  auto found = automationTemplateByIDReadOnly(id);
  if (!found) return failWith(deps_.translate("error.automation.template_not_found"));
  // Only switching on needs a schedule; a template run by hand can still be switched off.
  if (enabled && trimSpace(found->schedule).empty())
    return failWith(deps_.translate("error.automation.template_schedule_required"));
  // Loading the store does not check schedules, so one that came from the file may be malformed.
  if (auto st = validateCronSchedule(found->schedule, deps_.zone); !st)
    return failWith("cron 表达式不合法：" + st.error().Message());

  Status written = Ok();
  {
    MutexLock lk(mu_);
    auto stored = storeForChangeLocked(lk);
    if (!stored) return Fail(stored.error());
    std::vector<AutomationTemplateCard> before = custom_;
    bool custom = false;
    for (auto& c : custom_)
      if (c.id == id) {
        c.enabled = enabled;
        custom = true;
      }
    automationStoreState state = std::move(*stored);
    // A custom template's list goes back from memory. For a preset, state.templates stays as it
    // was read, null included.
    if (custom) {
      state.templates = custom_;
    } else if (enabled) {
      state.presetEnabled[id] = true;
    } else {
      // Off is stored as no key at all: with daily-check and hourly-check on, switching
      // hourly-check off leaves {"daily-check":true}.
      state.presetEnabled.erase(id);
    }
    written = saveAutomationStore(deps_.storePath, state);
    if (!written) custom_ = std::move(before);
  }
  return afterChange(written);
}

// Uses the service's own clock and zone, as the listing does, so both give the same next run for
// an expression.
CronVerifyResult AutomationService::VerifyCronExpression(const std::string& expression) const {
  return verifyCronExpression(expression, clock().Now(), deps_.zone);
}

}  // namespace kyn::app::automation
