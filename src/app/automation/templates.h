#pragma once
// Automation templates: the five presets, the user's own templates kept in the
// store file, and the bound operations that save, delete and switch them. The store
// file is the source of everything shown or scheduled; the custom list in memory is
// what save, delete and toggle write back.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/automation/records.h"
#include "app/core/stored_files.h"
#include "app/id/id.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"
#include "cron/cron.h"

namespace kyn::app::automation {

// --- Cron checks --------------------------------------------------------------------
// A blank expression is valid: the template runs by hand only.
Status validateCronSchedule(std::string_view expression, const cron::Zone& local);
// The first activation strictly after `now`; none for a blank or malformed expression.
// A schedule that never fires gives the zero time.
std::optional<Time> nextCronRun(std::string_view expression, Time now, const cron::Zone& local);
// RFC 3339 with the local offset, or empty unless enabled with a schedule that has a next run.
std::string computeNextRunAt(std::string_view schedule, bool enabled, Time now, const cron::Zone& local);
CronVerifyResult verifyCronExpression(std::string_view expression, Time now, const cron::Zone& local);

// The built-in templates in their fixed order, switched off.
const std::vector<AutomationTemplateCard>& automationPresets();

// --- The store file -----------------------------------------------------------------
struct automationStoreState {
  // Null when the file had none (kept so a preset switch writes it back unchanged).
  std::optional<std::vector<AutomationTemplateCard>> templates;
  std::map<std::string, bool> presetEnabled;
};
// The store is a few kilobytes; a file larger than this is not read.
inline constexpr size_t kAutomationStoreLimit = size_t{8} << 20;
// The store from its text: a JSON object (past a byte-order mark). Anything else is an
// error with the document codes of settings_documents.h ("invalid_json", "not_object").
Result<automationStoreState> decodeAutomationStore(std::string_view text);
struct automationStoreRead {
  automationStoreState state;  // empty unless read
  // Set when the file is there but could not be read or decoded: nothing may be
  // written over it (it would lose the user's automations).
  std::optional<Error> error;
  std::string text;  // what was read of an undecodable file, for the copy kept aside
};
// A missing file is an empty store.
automationStoreRead readAutomationStore(const std::string& path);
// The store, empty when it cannot be read.
automationStoreState loadAutomationStore(const std::string& path);
Status saveAutomationStore(const std::string& path, const automationStoreState& state);
std::string encodeAutomationStore(const automationStoreState& state);
// Keeps a copy of an unreadable store's text beside it, named after the content
// ("automation.json.unreadable-<hash>"), once; the copy's path.
Result<std::string> keepUnreadableStoreCopy(const std::string& path, std::string_view text);

struct AutomationServiceDeps {
  std::string storePath;
  Clock* clock = nullptr;  // null: the real clock
  cron::Zone zone = cron::Zone::Local();
  // The interface language's text of a translation key.
  std::function<std::string(std::string_view key)> translate;
  // The store file could not be read (the notice over the page), or reads again.
  std::function<void(const StoredFileNotice&)> storeUnreadable;
  std::function<void()> storeReadable;
  // Schedules a shell-updated event for no session, from the runtime.
  std::function<void()> shellUpdated;
  std::function<void()> reloadSchedules;
};

class AutomationService {
 public:
  // Fills the custom list from the store file.
  explicit AutomationService(AutomationServiceDeps deps);

  // Bound: the page takes the snapshot reloaded after a change.
  Status SaveAutomationTemplate(const AutomationSaveRequest& request);
  Status DeleteAutomationTemplate(const Id& id);
  Status ToggleAutomationTemplate(const Id& id, bool enabled);
  CronVerifyResult VerifyCronExpression(const std::string& expression) const;

  // Presets then stored templates, read afresh from the file; takes no lock.
  std::vector<AutomationTemplateCard> allAutomationTemplatesReadOnly() const;
  std::optional<AutomationTemplateCard> automationTemplateByIDReadOnly(const Id& id) const;
  const std::string& automationStorePath() const { return deps_.storePath; }
  std::vector<AutomationTemplateCard> customTemplates() const;

 private:
  void hydrateAutomationTemplates();
  // Reads the store and reports an unreadable one (keeping a copy of it aside).
  automationStoreRead readStore() const;
  // The refusal of a change while the store cannot be read.
  Error storeRefusal(const automationStoreRead& read) const;
  // The store as read before a change; an error (the refusal) when it cannot be read.
  Result<automationStoreState> storeForChangeLocked(const MutexLock& held) KYN_REQUIRES(mu_);
  // Writes the custom list over the file's templates, keeping its preset switches.
  Status persistAutomationTemplatesLocked(const MutexLock& held, automationStoreState state) KYN_REQUIRES(mu_);
  Status failWith(std::string text) const;
  // The schedules and views told of a change, or the write's failure.
  Status afterChange(const Status& written) const;
  Clock& clock() const { return deps_.clock ? *deps_.clock : Clock::Real(); }

  AutomationServiceDeps deps_;
  mutable Mutex mu_;  // serialises changes of the list and the file
  std::vector<AutomationTemplateCard> custom_ KYN_GUARDED_BY(mu_);
  bool storeHydrated_ KYN_GUARDED_BY(mu_) = false;  // custom_ holds the store's list
};

}  // namespace kyn::app::automation
