#pragma once
// The user's answer to a prompt card, sent on to kyn-core.

#include <string>

#include "app/conversation/session_rekey.h"
#include "app/id/id.h"
#include "app/snapshot/bootstrap_state.h"
#include "base/error.h"

namespace kyn::app {

class AppContext;
class CoreLink;
class Prompts;
class RecordingPermissionStream;
class SessionService;
class SnapshotService;
class WorkspaceService;

// "accept", "acceptForSession", "decline" or "cancel", exactly.
Result<std::string> approvalDecisionFromToken(const std::string& token);
// The answers document kyn-core takes as the reason of a question's answer.
Result<std::string> requestUserInputReasonJSON(const conv::promptState& prompt, const std::string& token,
                                               const std::string& text);

struct PromptResolverDeps {
  SessionService& sessions;
  WorkspaceService& workspaces;
  CoreLink& core;
  SnapshotService& snapshots;
  Prompts& prompts;
  RecordingPermissionStream& permissionStream;
};

class PromptResolver {
 public:
  PromptResolver(AppContext& ctx, PromptResolverDeps deps) : ctx_(ctx), deps_(deps) {}
  PromptResolver(const PromptResolver&) = delete;
  PromptResolver& operator=(const PromptResolver&) = delete;

  // Settles the card locally, saves, then answers kyn-core without the lock; a failed
  // answer puts the card back to pending.
  Result<BootstrapState> ResolvePrompt(const Id& promptID, const std::string& token, const std::string& text);

 private:
  Result<BootstrapState> answerWithoutSession(const conv::promptState& prompt, const std::string& token,
                                              const std::string& text);
  Status respondPromptRPC(const conv::promptState* prompt, const std::string& token, const std::string& text);

  AppContext& ctx_;
  PromptResolverDeps deps_;
};

}  // namespace kyn::app
