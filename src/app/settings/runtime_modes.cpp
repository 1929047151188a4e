// kyn-core's runtime modes as the settings, the sandbox controls and the session
// sync apply them. A restricted mode is more than one call: the mode, the policy
// derived for the workspace, and approvals back to "on-request".
#include "adapter/gateway.h"
#include "app/chat/conversation_service.h"
#include "app/conversation/conversation_items.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/config.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/event_hub.h"
#include "app/core/path_text.h"
#include "app/settings/settings_service.h"
#include "app/workspace/workspace_cards.h"
#include "sandbox/mode.h"

namespace kyn::app {

namespace {

coreapi::ModeSnapshot modesReadOnly(CoreLink& core) {
  return coreValueOrNil<coreapi::ModeSnapshot>(
      &core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreModeSnapshotRPC(coreCtx()); });
}

std::string workspaceOrDefault(const Id& workspace) {
  return workspace.empty() ? defaultWorkspacePathFromEnvironment() : workspace.str();
}

}  // namespace

std::string SettingsService::executionModeReadOnly() {
  return normalizeExecutionMode(modesReadOnly(*deps_.core).ExecutionMode);
}

std::string SettingsService::sandboxModeReadOnly() {
  return NormalizeSandboxMode(modesReadOnly(*deps_.core).SandboxMode);
}

std::string SettingsService::reasoningLevelReadOnly() {
  return trimSpace(modesReadOnly(*deps_.core).ReasoningLevel);
}

Status SettingsService::setReasoningLevelRPC(const std::string& level) {
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreSetReasoningLevelRPC(coreCtx(), trimSpace(level));
  });
}

Status SettingsService::setSandboxModeRPC(const std::string& mode) {
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreSetSandboxModeRPC(coreCtx(), NormalizeSandboxMode(mode));
  });
}

Status SettingsService::enterFullAccessRPC(const Id& workspace) {
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) -> Status {
    KYN_TRY(gw.CoreEnterFullAccessRPC(coreCtx(), workspaceOrDefault(workspace)));
    return {};
  });
}

Status SettingsService::applySandboxPolicyRPC(const Id& workspace, const std::string& mode) {
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) -> Status {
    std::string ws = workspaceOrDefault(workspace);
    auto policy = gw.CoreDeriveSandboxPolicyRPC(coreCtx(), sandbox::NormalizeMode(mode), ws);
    if (!policy) return Fail(policy.error().Wrap("derive sandbox policy"));
    if (Status st = gw.CoreSetSandboxPolicyRPC(coreCtx(), "", *policy); !st)
      return Fail(st.error().Wrap("set sandbox policy"));
    return {};
  });
}

Status SettingsService::setApprovalModeRPC(const std::string& mode) {
  return coreErrOrRequire(
      deps_.core, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreSetApprovalModeRPC(coreCtx(), mode); });
}

Status SettingsService::applySandboxModeSemantics(const Id& workspace, const std::string& mode) {
  std::string normalized = NormalizeSandboxMode(mode);
  if (normalized == "danger-full-access") {
    KYN_TRY(enterFullAccessRPC(workspace));
    std::string ws = workspaceOrDefault(workspace);
    ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) { syncApprovedPromptsAfterFullAccessLocked(lk, ws); });
    return {};
  }
  KYN_TRY(setSandboxModeRPC(normalized));
  KYN_TRY(applySandboxPolicyRPC(workspace, normalized));
  return setApprovalModeRPC("on-request");
}

namespace {

// Full access applies to one workspace; approvals of other workspaces still wait in kyn-core.
bool inWorkspace(const AppState& st, const std::string& sessionID, const std::string& fallbackPath,
                 const std::string& workspace) {
  std::string path = fallbackPath;
  if (auto it = st.sessions.find(sessionID); it != st.sessions.end() && it->second) path = it->second->WorkspacePath;
  return sameWorkspacePath(path, workspace);
}

}  // namespace

void SettingsService::syncApprovedPromptsAfterFullAccessLocked(StateWriteLock& lk, const std::string& workspace)
    KYN_REQUIRES(lk) {
  std::vector<std::string> ids;
  for (const auto& [id, p] : lk->prompts)
    if (trimSpace(p.Card.Kind) == "approval" && inWorkspace(*lk, p.Card.SessionID, p.Card.WorkspacePath, workspace))
      ids.push_back(id);
  auto& prompts = *deps_.prompts;
  auto [text, level] = prompts.resolutionStatusTextAndLevel("tool.approval_approved");
  for (const auto& id : ids) {
    auto it = lk->prompts.find(id);
    if (it == lk->prompts.end()) continue;
    prompts.settlePromptLocked(lk, nullptr, &it->second, text, level, "streaming");
  }
  sweepPendingApprovalItemsLocked(lk, workspace);
}

void SettingsService::sweepPendingApprovalItemsLocked(StateWriteLock& lk, const std::string& workspace)
    KYN_REQUIRES(lk) {
  struct pending {
    std::shared_ptr<conv::sessionState> session;
    std::string messageID;
    std::string itemID;
  };
  std::vector<pending> found;
  for (const auto& [id, session] : lk->sessions) {
    if (!session || !sameWorkspacePath(session->WorkspacePath.str(), workspace)) continue;
    for (const auto& m : session->Messages)
      for (const auto& item : m.Items)
        if (item.Approval && trimSpace(item.Approval->Kind) == "approval" &&
            toLowerASCII(trimSpace(item.Approval->State)) == "pending")
          found.push_back({session, m.ID, item.ID});
  }
  auto& prompts = *deps_.prompts;
  std::string resolvedAt = FormatRFC3339(ctx_.clock().Now());
  std::string allowed = ctx_.t("approval.resolved.allowed");
  // Status lines are added while settling, so each item is found again by id.
  for (const auto& f : found) {
    auto* message = conv::findSessionMessageByID(f.session.get(), f.messageID);
    if (!message) continue;
    auto idx = conv::findItemIndex(message->Items, f.itemID);
    if (idx == conv::kNoIndex) continue;
    auto& approval = *message->Items[static_cast<size_t>(idx)].Approval;
    approval.State = "approved";
    approval.ResolvedAt = resolvedAt;
    std::string key = conv::promptStatusKey(approval.ApprovalID);
    conv::setMessageStatusWithItemStateKey(f.session.get(), f.messageID, key, allowed, "success", "streaming",
                                           "completed", ctx_.clock());
    prompts.emitPromptStatusDeltaLocked(lk, f.session.get(), f.messageID, key);
    message = conv::findSessionMessageByID(f.session.get(), f.messageID);
    idx = message ? conv::findItemIndex(message->Items, f.itemID) : conv::kNoIndex;
    if (idx == conv::kNoIndex) continue;
    const auto& item = message->Items[static_cast<size_t>(idx)];
    deps_.queueConversationDelta({.SessionID = f.session->ID,
                                  .MessageID = f.messageID,
                                  .ItemID = item.ID,
                                  .Kind = item.Kind,
                                  .Status = item.Status,
                                  .Item = item});
  }
}

}  // namespace kyn::app
