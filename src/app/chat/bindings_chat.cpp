// The chat service's bound methods: send, resume, stop, roll back and the session
// commands, each answering the snapshot or the error.

#include "app/bindings_features.h"
#include "app/chat/chat_service.h"
#include "app/chat/conversation_service.h"

namespace kyn::app {

// The strings are the names the methods are bound under. They are separate from the C++ names, so
// renaming a method does not change its bound name, and changing a string does.
void bindChat(binding::Registry& reg, ChatService* b) {
  using B = ChatService;
  reg.bind("SendChat", &B::SendChat, b);
  reg.bind("SendChatWithReasoning", &B::SendChatWithReasoning, b);
  reg.bind("ResumeFailedTurn", &B::ResumeFailedTurn, b);
  reg.bind("CancelSession", &B::CancelSession, b);
  reg.bind("RollbackChatTurn", &B::RollbackChatTurn, b);
  reg.bind("CreateSession", &B::CreateSession, b);
  reg.bind("EnsureWorkspaceSession", &B::EnsureWorkspaceSession, b);
  reg.bind("SelectSession", &B::SelectSession, b);
  reg.bind("RenameSession", &B::RenameSession, b);
  reg.bind("DeleteSession", &B::DeleteSession, b);
  reg.bind("ArchiveSession", &B::ArchiveSession, b);
  reg.bind("ArchiveWorkspaceSessions", &B::ArchiveWorkspaceSessions, b);
}

// The bound methods belong to the service's composer and resolver, not to the service itself. With
// a null service the names are still registered, with null objects; the checks keep composer() and
// resolver() from being called through a null pointer.
void bindConversation(binding::Registry& reg, ConversationService* c) {
  Composer* composer = c ? &c->composer() : nullptr;
  reg.bind("ComposerInputBudget", &Composer::ComposerInputBudget, composer);
  reg.bind("PredictNextUserMessage", &Composer::PredictNextUserMessage, composer);
  reg.bind("ResolvePrompt", &PromptResolver::ResolvePrompt, c ? &c->resolver() : nullptr);
}

}  // namespace kyn::app
