#pragma once
// One registry function per feature; BridgeServiceBindings runs them in turn. Each
// binds the methods of its feature's service.

#include "app/bindings_support.h"

namespace kyn::app {

class ChatService;
class ModelService;
class ConversationService;
class SettingsService;
class ShellService;
class SnapshotService;
class SystemService;

// Dialogs and exports, folders and other applications, clipboard, runtime
// information, feedback and the network window.
void bindSystem(binding::Registry& reg, SystemService* system);
// Send, resume, stop, roll back and the session commands.
void bindChat(binding::Registry& reg, ChatService* chat);
// Composer queries and prompt answers.
void bindConversation(binding::Registry& reg, ConversationService* conversation);
// The whole-state snapshot.
void bindSnapshot(binding::Registry& reg, SnapshotService* snapshots);
// Theme and fast mode.
void bindSettings(binding::Registry& reg, SettingsService* settings);
// Build information and storage folders.
void bindShell(binding::Registry& reg, ShellService* shell);
// Models, provider connections, and the sandbox and approval modes.
void bindModels(binding::Registry& reg, ModelService* models);

}  // namespace kyn::app
