#include "app/automation/feature.h"

#include <filesystem>

#include "adapter/gateway.h"
#include "app/automation/bash_commands.h"
#include "app/automation/command_service.h"
#include "app/automation/scheduler.h"
#include "app/automation/templates.h"
#include "app/chat/chat_service.h"
#include "app/core/app_context.h"
#include "app/core/channel.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/snapshot/snapshot_service.h"
#include "app/system/system_service.h"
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
  scheduler->Stop();
  bash->Close();
}

std::shared_ptr<AutomationFeature> NewAutomationFeature(AppContext& ctx) {
  AppContext* b = &ctx;
  auto f = std::make_shared<AutomationFeature>();
  std::weak_ptr<AutomationFeature> weak = f;
  auto snapshot = [b] { return b->snapshots().loadBootstrapWithOptions(kSourceRPC, kBootstrapScopeIncludeDeferred); };
  auto shellUpdated = [b] { b->snapshots().emitShellUpdatedForSessionWithSource("", kSourceRuntime); };
  auto gateway = [b] { return b->core().runtimeGatewayValue(); };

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
  t.storeReadable = [b, path = t.storePath] { b->storedFiles().noteReadable(path); };
  t.snapshot = snapshot;
  t.shellUpdated = shellUpdated;
  t.reloadSchedules = [weak] {
    if (auto self = weak.lock(); self && self->scheduler) self->scheduler->Reload();
  };
  f->templates = std::make_shared<AutomationService>(std::move(t));

  CommandServiceDeps c;
  c.clock = &b->clock();
  c.store = &b->state();
  c.gateway = gateway;
  c.snapshot = snapshot;
  c.shellUpdated = shellUpdated;
  c.createSession = [b] { return b->chat().CreateSession(""); };
  c.diagnosticsReport = [b] { return b->system().buildDiagnosticsReport(); };
  c.writeClipboard = [b](const std::string& text) { (void)b->system().writeClipboardText(text); };
  c.templateByID = [templates = f->templates](const std::string& id) {
    return templates->automationTemplateByIDReadOnly(id);
  };
  // Every run is a conversation of its own: the chat service's send with no session
  // continues the current one, so the conversation is made first.
  c.sendChat = [b](const std::string& prompt) {
    auto& chat = b->chat();
    auto created = chat.CreateSessionOutcome("");
    if (created.Err) return AutomationSend{"", created.Err};
    auto out = chat.SendChatWithReasoningOutcome(created.State.currentSessionId, "", prompt, {},
                                                 b->snapshots().loadReasoningLevel());
    // A send whose turn never started (its first save failed) sent nothing.
    AutomationSend sent{out.State.currentSessionId, out.Err ? out.Err : out.NotStarted, std::nullopt};
    if (!sent.error)
      sent.turn = b->state().Read([&](const StateReadLock& lk) -> std::optional<Context> {
        auto it = lk->runningConversations.find(sent.sessionID);
        if (it == lk->runningConversations.end()) return std::nullopt;  // already over
        return it->second.Ended;
      });
    return sent;
  };
  f->commands = std::make_shared<CommandService>(std::move(c));

  BashCommandsDeps bash;
  bash.clock = &b->clock();
  bash.gateway = gateway;
  bash.pushNotice = [b](const std::string& title, const std::string& message, const std::string& tone) {
    b->state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) { b->pushNotificationLocked(lk, title, message, tone); });
  };
  bash.snapshot = snapshot;
  bash.shellUpdated = shellUpdated;
  f->bash = std::make_shared<BashCommands>(std::move(bash));

  AutomationSchedulerDeps s;
  s.clock = &b->clock();
  s.storePath = f->templates->automationStorePath();
  s.templates = [templates = f->templates] { return templates->allAutomationTemplatesReadOnly(); };
  // Selecting the workspace makes it the active one, where the run's new conversation goes.
  s.selectWorkspace = [b](const std::string& workspace) -> Status {
    if (auto out = b->chat().EnsureWorkspaceSessionOutcome(workspace); out.Err) return Fail(*out.Err);
    return Ok();
  };
  s.runTemplate = [commands = f->commands](const std::string& id, const Context& stop) {
    return commands->runAutomationTemplateStatus(id, &stop);
  };
  f->scheduler = std::make_shared<AutomationScheduler>(std::move(s));
  return f;
}

}  // namespace kyn::app::automation
