/*
 * Wires the automation services together and gives them one start and one close. The template
 * service is built first, then the command and bash services, then the scheduler, because the
 * later callbacks copy shared pointers to the earlier services. A due job goes from the scheduler
 * to the command service, which can look the template up in the template service; a schedule
 * reload travels the other way. The callbacks hold a plain pointer to the context, so it must
 * outlive them.
 */
#include "app/automation/feature.h"

#include <filesystem>

#include "app/automation/bash_commands.h"
#include "app/automation/command_service.h"
#include "app/automation/scheduler.h"
#include "app/automation/templates.h"
#include "app/core/app_context.h"
#include "app/core/channel.h"
#include "app/core/path_text.h"
#include "base/log.h"

namespace kyn::app::automation {

std::string automationStorePath() {
  auto home = channelStateHomeDir();
  if (!home || trimSpace(*home).empty()) return "automation.json";
  return (std::filesystem::path(*home) / ".kyn" / "automation.json").string();
}

void AutomationFeature::Start() {
  scheduler->Start();
}

void AutomationFeature::Close() {
  // Stop joins the running jobs, so no scheduled run is left when the bash commands close.
  scheduler->Stop();
  bash->Close();
}

std::shared_ptr<AutomationFeature> NewAutomationFeature(AppContext& ctx, AutomationFeatureDeps deps) {
  AppContext* b = &ctx;
  auto f = std::make_shared<AutomationFeature>();
  // The reload callback ends up inside the feature's own template service; a shared pointer there
  // would form a cycle and the feature would never be freed.
  std::weak_ptr<AutomationFeature> weak = f;

  AutomationServiceDeps t;
  t.storePath = automationStorePath();
  t.clock = &b->clock();
  t.translate = [b](std::string_view key) { return b->t(key); };
  t.storeUnreadable = [b](const StoredFileNotice& notice) {
    if (b->storedFiles().noteUnreadable(notice))
      log::Warn(
          "bridge.automation.store_unreadable",
          {{"path", notice.path}, {"reason", notice.reason}, {"detail", notice.detail}, {"copy", notice.copyPath}});
  };
  // The capture copies storePath, so the path must be set before this line.
  t.storeReadable = [b, path = t.storePath] { b->storedFiles().noteReadable(path); };
  t.shellUpdated = deps.shellUpdated;
  t.reloadSchedules = [weak] {
    // The scheduler is still null while the feature is being built; a reload asked for then does
    // nothing.
    if (auto self = weak.lock(); self && self->scheduler) self->scheduler->Reload();
  };
  f->templates = std::make_shared<AutomationService>(std::move(t));

  CommandServiceDeps c;
  c.clock = &b->clock();
  c.store = &b->state();
  c.gateway = deps.gateway;
  c.shellUpdated = deps.shellUpdated;
  c.createSession = deps.createSession;
  c.diagnosticsReport = deps.diagnosticsReport;
  c.writeClipboard = deps.writeClipboard;
  c.templateByID = [templates = f->templates](const std::string& id) {
    return templates->automationTemplateByIDReadOnly(id);
  };
  c.sendChat = deps.sendChat;
  f->commands = std::make_shared<CommandService>(std::move(c));

  BashCommandsDeps bash;
  bash.clock = &b->clock();
  bash.gateway = deps.gateway;
  bash.pushNotice = [b](const std::string& title, const std::string& message, const std::string& tone) {
    b->state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) { b->pushNotificationLocked(lk, title, message, tone); });
  };
  bash.shellUpdated = deps.shellUpdated;
  f->bash = std::make_shared<BashCommands>(std::move(bash));

  AutomationSchedulerDeps s;
  s.clock = &b->clock();
  s.storePath = f->templates->automationStorePath();
  s.templates = [templates = f->templates] { return templates->allAutomationTemplatesReadOnly(); };
  s.selectWorkspace = std::move(deps.selectWorkspace);
  // Passing stop on lets the scheduler end a run that is still waiting for its turn.
  s.runTemplate = [commands = f->commands](const std::string& id, const Context& stop) {
    return commands->runAutomationTemplateStatus(id, &stop);
  };
  f->scheduler = std::make_shared<AutomationScheduler>(std::move(s));
  return f;
}

}  // namespace kyn::app::automation
