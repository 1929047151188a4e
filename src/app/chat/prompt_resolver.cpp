/*
 * Carries the user's decision on a prompt from local settlement, through the session save, to the
 * RPC that answers the core. ResolvePrompt settles the card under the write lock, then saves and
 * calls respondPromptRPC with the lock released. If the save or the answer fails, the prompt is
 * put back so that it can be answered again. When no session record is found, answerWithoutSession
 * sends the answer without any save.
 */
#include "app/chat/prompt_resolver.h"

#include <cstdio>

#include "adapter/gateway.h"
#include "app/chat/prompts.h"
#include "app/chat/recording_permission_stream.h"
#include "app/core/app_context.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/snapshot/snapshot_service.h"
#include "app/workspace/workspace_service.h"
#include "base/log.h"
#include "base/text.h"

namespace kyn::app {

namespace {

constexpr const char* kQuestionSource = "request-user-input";

// `key` is a translation key. `level` styles the status line and is also what settlePromptLocked
// derives the item's approval state from, so changing a level here can change that state too.
struct resolution {
  std::string key;
  std::string level;
};

// The status line a settled prompt leaves; a question ignores the token.
resolution resolutionFor(const conv::promptState& prompt, std::string_view token) {
  if (prompt.Source == kQuestionSource) return {"request_user_input.resolved.answered", "info"};
  if (token == "accept") return {"approval.resolved.allowed", "success"};
  if (token == "acceptForSession") return {"approval.resolved.allowed_session", "success"};
  if (token == "decline") return {"approval.resolved.denied", "warning"};
  if (token == "cancel") return {"approval.resolved.cancelled", "warning"};
  // An unknown token still settles the card for the moment; respondPromptRPC then rejects it and
  // the caller puts the card back.
  return {"approval.resolved.default", "info"};
}

}  // namespace

Result<std::string> approvalDecisionFromToken(const std::string& token) {
  // Surrounding white space is dropped but case counts: " accept " gives "accept", while "Accept"
  // fails.
  std::string t = trimSpace(token);
  if (t == "accept" || t == "acceptForSession" || t == "decline" || t == "cancel") return t;
  return Fail("unknown approval decision token: " + Quote(token));
}

Result<std::string> requestUserInputReasonJSON(const conv::promptState& prompt, const std::string& token,
                                               const std::string& text) {
  // Text wins over the token. It must be a JSON object with a non-empty "answers" object, and it
  // is passed on as written apart from the trimming; the token is used only when the text is
  // blank.
  std::string trimmed = trimSpace(text);
  if (!trimmed.empty()) {
    // The last argument turns exceptions off, so broken JSON comes back as a discarded value that
    // the next check catches.
    Json doc = Json::parse(trimmed, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
      return Fail("invalid request_user_input response JSON: the answer is not a JSON object");
    auto answers = doc.find("answers");
    if (answers == doc.end() || !answers->is_object() || answers->empty())
      return Fail("request_user_input answers are empty");
    return trimmed;
  }
  // The first question's ID names the answer; the call ID stands in when there is no question or
  // its ID is empty.
  std::string questionID = prompt.Card.CallID;
  if (!prompt.Card.Questions.empty() && !prompt.Card.Questions.front().ID.empty())
    questionID = prompt.Card.Questions.front().ID;
  // With question "q1" and token " yes " this gives {"answers":{"q1":{"answers":["yes"]}}}.
  Json doc = {{"answers", {{questionID, {{"answers", Json::array({trimSpace(token)})}}}}}};
  return doc.dump();
}

Status PromptResolver::respondPromptRPC(const conv::promptState* prompt, const std::string& token,
                                        const std::string& text) {
  auto gateway = deps_.core.runtimeGatewayValue();
  if (!gateway || !prompt) return Fail("runtime gateway is not available");
  std::string promptID = trimSpace(prompt->Card.ID);
  std::string sessionID = prompt->Card.SessionID;
  if (promptID.empty() || sessionID.empty()) return Fail("prompt id or session id is empty");
  std::string decisionToken = trimSpace(token);

  // The card's own workspace comes first and the gateway is asked only when it is blank. If that
  // yields nothing either, the workspace steps are skipped and the answer is still sent.
  std::string workspace = trimSpace(prompt->Card.WorkspacePath);
  if (workspace.empty())
    if (auto resolved = gateway->ResolveSessionWorkspace(sessionID)) workspace = trimSpace(*resolved);
  if (!workspace.empty()) {
    // Failures of these two calls are logged and not returned, so that they do not hold back the
    // answer itself.
    if (auto st = deps_.workspaces.activateWorkspaceRPC(workspace); !st)
      log::Warn("bridge.core_rpc.write_failed",
                {{"domain", "activate-workspace"}, {"workspace", workspace}, {"error", st.error().Message()}});
    if (auto st = deps_.workspaces.setWorkspaceCurrentSessionRPC(workspace, sessionID); !st)
      log::Warn("bridge.core_rpc.write_failed", {{"domain", "set-current-session"},
                                                 {"workspace", workspace},
                                                 {"session_id", sessionID},
                                                 {"error", st.error().Message()}});
  }

  if (prompt->Source == kQuestionSource) {
    auto reason = requestUserInputReasonJSON(*prompt, decisionToken, text);
    if (!reason) return Fail(reason.error().Wrap("marshal request_user_input answers"));
    // A question goes out as "accept" whatever the token was; what the user chose travels in the
    // reason.
    if (auto st = gateway->CoreRespondApprovalWithReasonRPC(coreCtx(), promptID, "accept", *reason); !st)
      return Fail(st.error().Wrap("respond request_user_input"));
    return Ok();
  }
  // The token is checked only here, after ResolvePrompt has settled the card, so an unknown one
  // ends in the same rollback as a failed RPC.
  auto decision = approvalDecisionFromToken(decisionToken);
  if (!decision) return Fail(decision.error());
  if (auto st = gateway->CoreRespondApprovalRPC(coreCtx(), promptID, *decision); !st)
    return Fail(st.error().Wrap("respond approval"));
  return Ok();
}

// A prompt whose session left memory is still answered: the card carries its session
// and workspace, and kyn-core waits for the answer. A failed answer keeps the card.
Result<BootstrapState> PromptResolver::answerWithoutSession(const conv::promptState& prompt, const std::string& token,
                                                            const std::string& text) {
  auto answered = respondPromptRPC(&prompt, token, text);
  if (!answered) {
    log::Warn("bridge.resolve_prompt_failed", {{"prompt_id", prompt.Card.ID}, {"error", answered.error().Message()}});
    // settlePromptLocked erased the card before it looked for a session, so it has to be stored
    // again here. unsettlePromptLocked would not do: it returns without storing anything when it
    // finds no session.
    ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      lk->prompts[prompt.Card.ID] = prompt;
      ctx_.pushNotificationLocked(lk, "审批响应失败", answered.error().Message(), "danger");
    });
  }
  deps_.snapshots.emitShellUpdatedForSessionWithSource(prompt.Card.SessionID, kSourceRuntime);
  if (!answered) return Fail(answered.error());
  return deps_.snapshots.LoadBootstrap();
}

Result<BootstrapState> PromptResolver::ResolvePrompt(const Id& promptID, const std::string& token,
                                                     const std::string& text) {
  KYN_TRY(deps_.permissionStream.ensureRecordingPermissionStream(promptID));
  conv::promptState prompt;
  sessionRef record;
  SessionSavePlanPtr plan;
  bool found = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    auto it = lk->prompts.find(promptID);
    if (it == lk->prompts.end()) return false;  // already answered or gone
    // Copied because settling erases the map entry, while the RPC and a rollback still need the
    // prompt.
    prompt = it->second;
    auto [key, level] = resolutionFor(prompt, trimSpace(token));
    // The null session makes settlePromptLocked look it up by the card's session ID; "streaming"
    // lets the reply go on after the answer.
    conv::sessionState* session =
        deps_.prompts.settlePromptLocked(lk, nullptr, &prompt, ctx_.t(key), level, "streaming");
    record = session ? deps_.sessions.ensureSessionByIDLocked(lk, session->ID) : nullptr;
    if (!record) return true;
    record->Running = true;
    // The plan is made under the lock and run after it is released, so the save itself does not
    // block other users of the state.
    plan = deps_.sessions.planSessionSaveLocked(lk, record);
    return true;
  });
  // A second click on the same card ends here: no second answer is sent and the caller just gets
  // the current state.
  if (!found) return deps_.snapshots.LoadBootstrap();
  if (!record) return answerWithoutSession(prompt, token, text);
  // The save comes before the answer. If it fails, the core has been told nothing, so putting the
  // card back leaves both sides still waiting.
  if (auto st = deps_.sessions.runSessionSave(plan); !st) {
    ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      deps_.prompts.unsettlePromptLocked(lk, record.get(), &prompt);
      record->NeedsAttention = true;
      ctx_.pushNotificationLocked(lk, "Approval Save Failed", st.error().Message(), "danger");
    });
    log::Warn("bridge.resolve_prompt_save_failed", {{"prompt_id", prompt.Card.ID}, {"error", st.error().Message()}});
    return Fail(st.error());
  }
  // A save may have re-keyed it.
  prompt.Card.SessionID = ctx_.state().Read([&](const StateReadLock&) { return record->ID; });
  // Sent before the RPC, so the settled card can show without waiting for the core.
  deps_.snapshots.emitShellUpdatedForSessionWithSource(prompt.Card.SessionID, kSourceRuntime);

  auto answered = respondPromptRPC(&prompt, token, text);
  if (answered) return deps_.snapshots.LoadBootstrap();

  log::Warn("bridge.resolve_prompt_failed", {{"prompt_id", prompt.Card.ID}, {"error", answered.error().Message()}});
  // A failed system_permission answer is handled quietly: it is logged and the card comes back,
  // but there is no notification or error line, and the call returns the bootstrap state instead
  // of a failure.
  bool permission = prompt.Card.Kind == "system_permission";
  auto [again, againPlan] =
      ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) -> std::pair<sessionRef, SessionSavePlanPtr> {
        // Looked up afresh because the lock was free during the RPC and the session may have gone
        // in the meantime.
        sessionRef rec = deps_.sessions.ensureSessionByIDLocked(lk, prompt.Card.SessionID);
        if (!permission) ctx_.pushNotificationLocked(lk, "审批响应失败", answered.error().Message(), "danger");
        if (!rec) {
          // kyn-core still waits for an answer: the card stays to be answered again.
          lk->prompts[prompt.Card.ID] = prompt;
          return {};
        }
        deps_.prompts.unsettlePromptLocked(lk, rec.get(), &prompt);
        // unsettlePromptLocked has already written the waiting line under the prompt's key. This
        // one has an empty key and carries the error text; its own item is completed while the
        // message stays waiting.
        if (!permission)
          conv::setMessageStatusWithItemStateKey(rec.get(), prompt.AssistantMessageID, "",
                                                 "审批响应失败：" + answered.error().Message(), "error", "waiting",
                                                 "completed", ctx_.clock());
        rec->NeedsAttention = true;
        return {rec, deps_.sessions.planSessionSaveLocked(lk, rec)};
      });
  if (again) {
    if (auto st = deps_.sessions.runSessionSave(againPlan); !st) {
      // The permission is asked again; its turn stays alive, so no error reaches the page.
      if (permission)
        log::Warn("recording.permission.persist_failed", {{"error", st.error().Message()}});
      else
        ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
          ctx_.pushNotificationLocked(lk, "Approval Save Failed", st.error().Message(), "danger");
        });
    }
  }
  // The ID is read again under the lock because the save just run may have re-keyed the session.
  deps_.snapshots.emitShellUpdatedForSessionWithSource(
      again ? ctx_.state().Read([&](const StateReadLock&) { return again->ID; }) : prompt.Card.SessionID,
      kSourceRuntime);
  if (permission) return deps_.snapshots.LoadBootstrap();
  return Fail(answered.error());
}

}  // namespace kyn::app
