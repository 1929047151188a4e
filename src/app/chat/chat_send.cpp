// Sending a message and resuming a failed turn: the user message and the reply's
// placeholder are recorded and saved under the state lock, the running turn is
// registered, and the turn runner takes over on its own thread.

#include <thread>

#include "adapter/gateway.h"
#include "app/attachments/attachment_service.h"
#include "app/bindings.h"
#include "app/chat/chat_send.h"
#include "app/chat/session_targets.h"
#include "app/chat/turn_runner.h"
#include "app/conversation/conversation_items.h"
#include "app/conversation/session_title.h"
#include "app/conversation/status_text.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/id/id.h"
#include "app/session/session_service.h"
#include "app/snapshot/snapshot_service.h"
#include "app/workspace/workspace_service.h"
#include "base/log.h"

namespace kyn::app {

// Finds the input that a resume has to send again. It walks back to the last assistant message,
// stops unless that one carries retryStart, then takes the nearest user message before it. A null
// session or a failed search returns with found unset.
rejectedInput rejectedStartInput(const conv::sessionState* session) {
  rejectedInput out;
  if (!session) return out;
  const auto& msgs = session->Messages;
  // The index stays one past the message being looked at, so 0 means that none is left and the
  // unsigned value never goes below zero.
  size_t i = msgs.size();
  while (i > 0 && msgs[i - 1].Role != "assistant") --i;
  if (i == 0 || !msgs[i - 1].retryStart) return out;
  // Steps past the marked reply. With u1, a1, a2 and the mark on a2, i goes from 3 to 2, the loop
  // skips a1, and u1 is found at i = 1.
  --i;
  while (i > 0 && msgs[i - 1].Role != "user") --i;
  if (i == 0) return out;
  const conv::ChatMessage& user = msgs[i - 1];
  out.input = user.Content;
  for (const auto& a : user.Attachments)
    out.attachments.push_back({.Name = a.Name, .Path = a.Path, .MIME = a.MIME, .Kind = a.Kind});
  out.found = true;
  return out;
}

// Appends the user message and then the reply's placeholder, and returns the placeholder's id, by
// which the later steps find the reply.
std::string ChatSend::prepareOutgoingMessagesLocked(StateWriteLock& lk, conv::sessionState& session,
                                                    const std::string& prompt,
                                                    const std::vector<conv::AttachmentRef>& refs) KYN_REQUIRES(lk) {
  std::string stamp = FormatRFC3339(localTime(ctx_.clock().Now()));
  if (conv::isAutoSessionPlaceholderTitle(session.Title)) {
    // Files sent without words are named after the first file: the fixed prompt is not the
    // user's and would name the conversation in English whatever the interface's language.
    bool filesOnly = prompt == kAttachmentOnlyPrompt && !refs.empty();
    session.Title = conv::autoSessionTitle(session, filesOnly ? refs.front().Name : prompt);
  }
  conv::ChatMessage user{.ID = newID("user", ctx_.clock()), .Role = "user", .Content = prompt, .State = "completed"};
  user.CreatedAt = user.UpdatedAt = stamp;
  user.Attachments = refs;
  session.Messages.push_back(std::move(user));
  // The user message has to be in the list first: rejectedStartInput looks for the input in front
  // of the reply.
  return prepareResumeMessagesLocked(lk, session);
}

// The reply's placeholder, and the session marked running and current.
std::string ChatSend::prepareResumeMessagesLocked(StateWriteLock& lk, conv::sessionState& session) KYN_REQUIRES(lk) {
  Time now = ctx_.clock().Now();
  std::string stamp = FormatRFC3339(localTime(now));
  std::string assistantID = newID("assistant", ctx_.clock());
  conv::ChatMessage placeholder{.ID = assistantID, .Role = "assistant", .Content = "思考中", .State = "streaming"};
  placeholder.CreatedAt = placeholder.UpdatedAt = stamp;
  placeholder.IsPlaceholder = true;
  session.Messages.push_back(std::move(placeholder));
  // Set in the same locked section as the caller's busy check, so two sends cannot both pass that
  // check and start a turn.
  session.Running = true;
  session.NeedsAttention = false;
  session.UpdatedAt = now;
  lk->currentSessionID = session.ID;
  return assistantID;
}

// Changes the active workspace in the state at once and leaves the gateway calls to the callback
// given to lk.After. An empty workspace changes nothing.
void ChatSend::activateWorkspaceLocked(StateWriteLock& lk, const Id& workspace, const std::string& sessionID)
    KYN_REQUIRES(lk) {
  if (workspace.empty()) return;
  lk->activeWorkspace = workspace;
  // The strings are captured by value, so the callback does not depend on the caller's variables
  // still existing when it runs.
  lk.After([this, workspace, sessionID] {
    deps_.core.tryCoreRPC("activate-workspace", workspace, "",
                          [&] { return deps_.workspaces.activateWorkspaceRPC(workspace); });
    deps_.core.tryCoreRPC("remember-workspace", workspace, "",
                          [&] { return deps_.workspaces.rememberWorkspaceRPC(workspace, "foreground"); });
    deps_.core.tryCoreRPC("set-current-session", workspace, sessionID,
                          [&] { return deps_.workspaces.setWorkspaceCurrentSessionRPC(workspace, sessionID); });
  });
}

namespace {

// kyn-core's "runtime/reasoning_level/set"; its error is the send's.
Status setReasoningLevel(CoreLink& core, const std::string& level) {
  return coreErrOrRequire(
      &core, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreSetReasoningLevelRPC(coreCtx(), level); });
}

// The first save of a send or resume failed: no turn starts, and the reply is
// left failed and marked so that a resume sends its input again.
void failFirstSaveLocked(StateWriteLock& lk, AppContext& b, conv::sessionState& session, const std::string& assistantID,
                         const Error& err, bool markRetry) KYN_REQUIRES(lk) {
  // Only a send asks for the mark here; a resume has already set it on its new reply.
  if (markRetry) {
    if (auto* m = conv::findSessionMessageByID(&session, assistantID)) m->retryStart = true;
  }
  // Without this the session would go on refusing sends and resumes although no turn is running.
  session.Running = false;
  session.NeedsAttention = true;
  session.UpdatedAt = b.clock().Now();
  // The same text goes into the reply's status and into the notification.
  const std::string failure = shownFailureText(err, b.language());
  conv::setMessageStatusWithItemStateKey(&session, assistantID, "", conv::requestFailureMessage(failure), "error",
                                         "failed", "failed", b.clock());
  b.pushNotificationLocked(lk, b.t("notification.request_failed.title"), failure, "danger");
}

}  // namespace

ChatOutcome ChatSend::SendChatOutcome(const Id& sessionID, const Id& workspacePath, const std::string& text,
                                      const std::vector<std::string>& attachmentPaths) {
  // The empty reasoning level means that no level is sent to kyn-core.
  return SendChatWithReasoningOutcome(sessionID, workspacePath, text, attachmentPaths, "");
}

// Sends one message: the input is checked and the attachments prepared without holding the state
// lock, then one locked section records the messages and registers the turn, and saveAndStart does
// the rest. A refusal before that section leaves no message in the transcript.
ChatOutcome ChatSend::SendChatWithReasoningOutcome(const Id& sessionID, const Id& workspacePath,
                                                   const std::string& text,
                                                   const std::vector<std::string>& attachmentPaths,
                                                   const std::string& reasoningLevel, ChatAnswer answer) {
  AppContext& b = ctx_;
  std::string trimmed = trimSpace(text);
  // Blank text is accepted as long as compactPaths leaves at least one attachment path.
  if (trimmed.empty() && compactPaths(attachmentPaths).empty())
    return fullOutcome(deps_.snapshots, Error("message content is required"), answer);

  std::string level = toLowerASCII(trimSpace(reasoningLevel));
  if (!level.empty()) {
    // The level is set before anything is recorded, so its failure ends the send with the
    // transcript unchanged.
    if (Status st = setReasoningLevel(deps_.core, level); !st) return fullOutcome(deps_.snapshots, st.error(), answer);
  }
  deps_.snapshots.ensureWorkspaceAndSession();

  std::optional<ChatOutcome> refused;
  auto session = turnTarget(sessionID, workspacePath, refused, answer);
  // turnTarget fills refused whenever it returns null, which is what makes this dereference valid.
  if (!session) return std::move(*refused);
  std::string workspace, recordID;
  // The fields are copied under the lock because the steps up to the write section use them
  // without it.
  b.state().Read([&](const StateReadLock&) {
    workspace = session->WorkspacePath;
    recordID = session->ID;
  });
  // A session without a workspace has it looked up by its id. If that finds nothing, the send goes
  // on with an empty workspace and activateWorkspaceLocked does nothing.
  if (workspace.empty()) {
    workspace = deps_.sessions.resolveSessionWorkspaceReadOnly(recordID);
    if (!workspace.empty())
      b.state().Write([&](StateWriteLock&) {
        // Tested again under the write lock, so that a path set since the read above is not
        // overwritten.
        if (session->WorkspacePath.empty()) session->WorkspacePath = workspace;
      });
  }
  auto prepared = deps_.attachments.PrepareForSession(attachmentPaths, workspace);
  if (!prepared) return fullOutcome(deps_.snapshots, prepared.error(), answer);
  std::string prompt = trimmed;
  // Stands in for the missing text when only files are sent; prepareOutgoingMessagesLocked
  // recognises it and takes the title from the first file.
  if (prompt.empty() && !prepared->refs.empty()) prompt = kAttachmentOnlyPrompt;

  auto started = b.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) -> std::optional<preparedTurn> {
    // Another send may have started while the attachments were prepared.
    if (sessionBusyLocked(lk, *session)) return std::nullopt;
    // The messages are added before the save is planned, since that first save is meant to hold
    // the new turn.
    std::string assistantID = prepareOutgoingMessagesLocked(lk, *session, prompt, prepared->refs);
    activateWorkspaceLocked(lk, workspace, session->ID);
    return preparedTurn{
        .assistantID = assistantID,
        .plan = deps_.sessions.planSessionSaveLocked(lk, session),
        .token = deps_.turns.registerRunningConversationLocked(lk, session->ID, assistantID, workspace)};
  });
  // An empty result means only that the session was busy; the closure has no other way to return
  // one.
  if (!started) return fullOutcome(deps_.snapshots, Error(kSessionStillProcessing), answer);
  // The flags say that a start that fails marks the reply for another try, and that this turn is a
  // new one, not a resumption.
  return saveAndStart(session, *started, prompt, std::move(prepared->runtime), true, false, answer);
}

// Adds a new reply without a new user message. If the last reply was marked with retryStart, its
// input is sent again as a fresh start; otherwise the turn is resumed with empty input.
ChatOutcome ChatSend::ResumeFailedTurnOutcome(const Id& sessionID) {
  AppContext& b = ctx_;
  deps_.snapshots.ensureWorkspaceAndSession();

  std::optional<ChatOutcome> refused;
  auto session = turnTarget(sessionID, "", refused, ChatAnswer::snapshot);
  if (!session) return std::move(*refused);
  rejectedInput again;
  auto started = b.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) -> std::optional<preparedTurn> {
    if (sessionBusyLocked(lk, *session)) return std::nullopt;
    // Must run before the new placeholder is appended. Afterwards the last assistant message would
    // be that placeholder, which carries no mark yet, and the old input would not be found.
    again = rejectedStartInput(session.get());
    std::string assistantID = prepareResumeMessagesLocked(lk, *session);
    // Carries the mark over to the new reply, so that if this attempt does not start either, the
    // next resume still finds the input.
    if (auto* m = conv::findSessionMessageByID(session.get(), assistantID)) m->retryStart = again.found;
    std::string workspace = session->WorkspacePath;
    return preparedTurn{
        .assistantID = assistantID,
        .plan = deps_.sessions.planSessionSaveLocked(lk, session),
        .token = deps_.turns.registerRunningConversationLocked(lk, session->ID, assistantID, workspace)};
  });
  if (!started) return fullOutcome(deps_.snapshots, Error(kSessionStillProcessing));
  // The mark has been settled above, hence false for marking on failure. The resume flag is the
  // opposite of found.
  return saveAndStart(session, *started, again.input, std::move(again.attachments), false, !again.found,
                      ChatAnswer::snapshot);
}

// Returns a session that is not running, or null with refused set to the reason: the lookup's
// error, no session created, or a turn in progress.
std::shared_ptr<conv::sessionState> ChatSend::turnTarget(const Id& sessionID, const Id& workspacePath,
                                                         std::optional<ChatOutcome>& refused, ChatAnswer answer) const {
  auto resolved = deps_.targets.resolveSendSession(sessionID, workspacePath);
  std::shared_ptr<conv::sessionState> session = resolved ? *resolved : nullptr;
  // This is only an early check. The lock is released again, so the callers repeat the test inside
  // their write section.
  bool running = session && ctx_.state().Read([&](const StateReadLock&) { return session->Running; });
  if (session && !running) return session;
  if (!resolved)
    refused = fullOutcome(deps_.snapshots, resolved.error(), answer);
  else if (!session)
    refused = fullOutcome(deps_.snapshots, Error("default workspace initialization failed: unable to create session"),
                          answer);
  else
    refused = fullOutcome(deps_.snapshots, Error(kSessionStillProcessing), answer);
  return nullptr;
}

// Runs the first save and then either starts the runner or records why no turn began. The caller
// must already have added the reply and registered the turn.
ChatOutcome ChatSend::saveAndStart(const std::shared_ptr<conv::sessionState>& session, const preparedTurn& turn,
                                   std::string input, std::vector<adapter::Attachment> attachments,
                                   bool markRetryOnFailedSave, bool resume, ChatAnswer answer) const {
  AppContext& b = ctx_;
  const std::string& assistantID = turn.assistantID;
  // The result is not acted on until the lock is held, because a stop during the save has to be
  // considered first.
  Status saved = deps_.sessions.runSessionSave(turn.plan);
  // The save may have moved the session (and its running entry) to another id.
  std::optional<Error> notStarted;
  std::string id = b.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    std::string id = session->ID;
    // A stop takes precedence over a failed save: if both happened, the outcome reports the stop.
    if (turn.token.Done()) {
      // Stopped while the save ran (by the user, or by closing): kyn-core never got
      // the turn, so a resume sends the input again.
      if (markRetryOnFailedSave) {
        if (auto* m = conv::findSessionMessageByID(session.get(), assistantID)) m->retryStart = true;
      }
      notStarted = Error(kTurnStoppedBeforeStart);
      deps_.turns.finishConversationLocked(lk, session, id, assistantID, turnToken(turn.token));
    } else if (!saved) {
      notStarted = saved.error();
      failFirstSaveLocked(lk, b, *session, assistantID, saved.error(), markRetryOnFailedSave);
      // The entry is removed only if it still belongs to this reply, so an entry of another turn
      // under the same id is left alone.
      if (auto it = lk->runningConversations.find(id);
          it != lk->runningConversations.end() && it->second.AssistantMessageID == assistantID)
        lk->runningConversations.erase(it);
    }
    return id;
  });

  ChatOutcome out{.NotStarted = std::move(notStarted), .SessionID = id};
  // The full state is built only for callers that asked for a snapshot; others get the id and, if
  // there is one, the error.
  if (answer == ChatAnswer::snapshot) out.State = deps_.snapshots.bootstrapForSessionWithSource(id, kSourceRPC);
  deps_.snapshots.emitShellUpdatedForSessionWithSource(id, kSourceRuntime);
  // Starting the runner comes last, after the save, the state and the shell update. It uses the id
  // copied under the lock, since session->ID must not be read here without it.
  if (!out.NotStarted)
    deps_.turns.startConversationRunner(turn.token, id, assistantID, std::move(input), std::move(attachments), resume);
  return out;
}

}  // namespace kyn::app
