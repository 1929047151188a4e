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
#include "app/bootstrap_state.h"
#include "base/clock.h"
#include "base/error.h"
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
// Reading never fails: a missing file is an empty store; an unreadable or malformed
// one is logged and empty as well.
automationStoreState loadAutomationStore(const std::string& path);
Status saveAutomationStore(const std::string& path, const automationStoreState& state);
std::string encodeAutomationStore(const automationStoreState& state);

struct AutomationServiceDeps {
  std::string storePath;
  Clock* clock = nullptr;  // null: the real clock
  cron::Zone zone = cron::Zone::Local();
  // The interface language's text of a translation key.
  std::function<std::string(std::string_view key)> translate;
  // The complete snapshot a bound call answers with.
  std::function<BootstrapState()> snapshot;
  // Schedules a shell-updated event for no session, from the runtime.
  std::function<void()> shellUpdated;
  std::function<void()> reloadSchedules;
};

class AutomationService {
 public:
  // Fills the custom list from the store file.
  explicit AutomationService(AutomationServiceDeps deps);

  Result<BootstrapState> SaveAutomationTemplate(const AutomationSaveRequest& request);
  Result<BootstrapState> DeleteAutomationTemplate(const std::string& id);
  Result<BootstrapState> ToggleAutomationTemplate(const std::string& id, bool enabled);
  CronVerifyResult VerifyCronExpression(const std::string& expression) const;

  // Presets then stored templates, read afresh from the file; takes no lock.
  std::vector<AutomationTemplateCard> allAutomationTemplatesReadOnly() const;
  std::optional<AutomationTemplateCard> automationTemplateByIDReadOnly(const std::string& id) const;
  const std::string& automationStorePath() const { return deps_.storePath; }
  std::vector<AutomationTemplateCard> customTemplates() const;

 private:
  void hydrateAutomationTemplates();
  // Writes the custom list over the file's templates, keeping its preset switches.
  Status persistAutomationTemplatesLocked(const std::lock_guard<std::mutex>& held);
  Result<BootstrapState> failWith(std::string text) const;
  void afterChange(const Status& written) const;
  Clock& clock() const { return deps_.clock ? *deps_.clock : Clock::Real(); }

  AutomationServiceDeps deps_;
  mutable std::mutex mu_;                       // serialises changes of the list and the file
  std::vector<AutomationTemplateCard> custom_;  // guarded by mu_
};

}  // namespace kyn::app::automation
