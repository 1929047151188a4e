#pragma once
// One registry function per feature; BridgeServiceBindings runs them in turn. Each
// binds the methods of its feature's service.

#include "app/bindings_support.h"

namespace kyn::app {

class CapabilityService;
class AttachmentService;
class ChatService;
class GoalService;
class ModelService;
class ConversationService;
class SettingsService;
class ShellService;
class SnapshotService;
class SystemService;
struct WorkspaceToolsFeature;
class WorkspaceService;
class PluginService;
class TeamBridgeService;
class BrowserHostService;
class UpdateService;
class ChromeTabsService;
class BrowserService;
namespace recording {
class RecordingOperations;
}
class AccountService;
class DesktopService;

// Dialogs and exports, folders and other applications, clipboard, runtime
// information, feedback and the network window; a copy answers `snapshot`.
void bindSystem(binding::Registry& reg, SystemService* system, const binding::Reload& snapshot);
// Send, resume, stop, roll back and the session commands.
void bindChat(binding::Registry& reg, ChatService* chat);
// Composer queries and prompt answers.
void bindConversation(binding::Registry& reg, ConversationService* conversation);
// The whole-state snapshot.
void bindSnapshot(binding::Registry& reg, SnapshotService* snapshots);
// The settings page's changes; each answers `snapshot` or, when the other views are
// told, `published`.
void bindSettings(binding::Registry& reg, SettingsService* settings, const binding::Reload& snapshot,
                  const binding::Reload& published);
// Select, trust and remove a workspace.
void bindWorkspaceSelection(binding::Registry& reg, WorkspaceService* workspaces, const binding::Reload& published);
// Attachment picker, import, previews and copied file paths.
void bindAttachments(binding::Registry& reg, AttachmentService* attachments);
// Build information and storage folders.
void bindShell(binding::Registry& reg, ShellService* shell);
// MCP, LSP, skills, plugins, versions, rules, memory and the sandbox switches; a
// change answers `published`.
void bindCapabilities(binding::Registry& reg, CapabilityService* capabilities, const binding::Reload& published);
// Folder listing, git, remote workspaces and worktrees, captures and search; a
// capture's change answers `published`.
void bindWorkspaceTools(binding::Registry& reg, const WorkspaceToolsFeature& feature, const binding::Reload& snapshot,
                        const binding::Reload& published);
// Set, pause, resume and clear the current session's goal; each answers `snapshot`.
void bindGoals(binding::Registry& reg, GoalService* goals, const binding::Reload& snapshot);
// Plugin install, removal, list and search.
void bindPlugins(binding::Registry& reg, PluginService* plugins);
// kyn-team commands run over our kyn-core link.
void bindTeamBridge(binding::Registry& reg, TeamBridgeService* team);
// Sign-in, status, sign-out, portal links and the plugin market.
void bindAccount(binding::Registry& reg, AccountService* account);
// Models, provider connections, and the sandbox and approval modes; a model's change
// answers `published`, a mode's `snapshot`.
void bindModels(binding::Registry& reg, ModelService* models, const binding::Reload& snapshot,
                const binding::Reload& published);
// The embedded browser's frame and state.
void bindBrowserHost(binding::Registry& reg, BrowserHostService* svc);
// Update check, download and installation.
void bindUpdate(binding::Registry& reg, UpdateService* updates);
// Status and stop of the agent's tasks in the user's Chrome.
void bindChromeTabs(binding::Registry& reg, ChromeTabsService* chromeTabs);
// The browser panel: the native host's tabs and kyn-core's agent browser.
void bindBrowser(binding::Registry& reg, BrowserService* browser);
// The recorder panel and the recordings list.
void bindRecording(binding::Registry& reg, recording::RecordingOperations* ops);
// Window picker, the manual AI binding and the desktop control switch.
void bindDesktop(binding::Registry& reg, DesktopService* desktop);

}  // namespace kyn::app
