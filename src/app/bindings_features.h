#pragma once
// One registry function per feature; BridgeServiceBindings runs them in turn. Each
// binds the methods of its feature's object, whichever class holds them.

#include "app/bindings_support.h"

namespace kyn::app {

class BridgeService;

// Dialogs and exports, folders and other applications, clipboard, runtime
// information, feedback and the network window (bindings_system.cpp).
void bindSystem(binding::Registry& reg, BridgeService* bridge);
// Send, resume, stop, roll back and the session commands (bindings_chat.cpp).
void bindChat(binding::Registry& reg, BridgeService* bridge);
// The facade's own: the snapshot, theme and fast mode, composer queries, prompt
// answers, build information and storage folders (bindings.cpp).
void bindFacade(binding::Registry& reg, BridgeService* bridge);

}  // namespace kyn::app
