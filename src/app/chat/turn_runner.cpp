// The turn runner: one thread per running turn. It selects the session in
// kyn-core, starts or resumes the turn, applies every event under the state lock
// while an idle watchdog looks on, and records how the turn ended.

#include "app/conversation_items.h"
#include "app/conversation_prompts.h"
#include "app/conversation_timeline.h"
#include "app/core/services.h"
#include "app/path_text.h"
#include "app/session_title.h"
#include "app/status_text.h"
#include "base/log.h"

namespace kyn::app {

namespace {

bool isItemEvent(std::string_view type) {
  return type == "turn.item_started" || type == "turn.item_delta" || type == "turn.item_completed";
}

bool isTerminalEvent(std::string_view type) {
  return type == "turn.completed" || type == "turn.cancelled" || type == "turn.error";
}

// Runs `fn` when the scope ends, whatever the path.
template <class F>
struct atExit {
  F fn;
  ~atExit() { fn(); }
};
template <class F>
atExit(F) -> atExit<F>;

}  // namespace

namespace {

// The session a turn writes to: by id, or, when a save elsewhere re-keyed it, by
// the running entry that moved with it.
std::shared_ptr<conv::sessionState> followSessionLocked(const StateReadLock& lk, AppContext& b, std::string& sessionID,
                                                        const std::string& assistantMessageID) {
  if (auto s = b.sessions().ensureSessionByIDLocked(lk, sessionID)) return s;
  for (const auto& [id, run] : lk->runningConversations) {
    if (run.AssistantMessageID != assistantMessageID) continue;
    if (auto s = b.sessions().ensureSessionByIDLocked(lk, id)) {
      sessionID = s->ID;
      return s;
    }
  }
  return nullptr;
}

// Saves once the lock is released (before Write returns); a failure becomes a notice
// (and, when asked, needs the user's attention).
void saveOrNoticeLocked(StateWriteLock& lk, AppContext& b, const std::shared_ptr<conv::sessionState>& session,
                        bool flagAttention) {
  auto plan = b.sessions().planSessionSaveLocked(lk, session);
  lk.After([&b, plan, session, flagAttention] {
    Status st = b.sessions().runSessionSave(plan);
    if (st) return;
    b.state().Write([&](StateWriteLock& lk) {
      if (flagAttention) session->NeedsAttention = true;
      b.pushNotificationLocked(lk, b.t("notification.request_failed.title"), st.error().Message(), "danger");
    });
  });
}

// The session's id now: a save may have re-keyed it.
std::string currentID(AppContext& b, const std::shared_ptr<conv::sessionState>& session) {
  return b.state().Read([&](const StateReadLock&) { return session->ID; });
}

void removeRunningEntryLocked(StateWriteLock& lk, const std::string& sessionID, const std::string& assistantMessageID) {
  auto it = lk->runningConversations.find(trimSpace(sessionID));
  if (it != lk->runningConversations.end() && it->second.AssistantMessageID == assistantMessageID)
    lk->runningConversations.erase(it);
}

}  // namespace

Result<conversationTurnHandle> ConversationService::invokeConversationTurnStream(
    const Context& ctx, const std::string& sessionID, const std::string& input, const std::string& turnID,
    const std::vector<adapter::Attachment>& attachments) {
  return ctx_.sessions().startConversationTurnRPC(ctx, sessionID, input, turnID, attachments);
}

Result<conversationTurnHandle> ConversationService::invokeConversationResumeStream(const Context& ctx,
                                                                                   const std::string& sessionID,
                                                                                   const std::string& turnID) {
  return ctx_.sessions().startResumeConversationTurnRPC(ctx, sessionID, turnID);
}

void ConversationService::attachRunningTurn(const std::string& sessionID, const std::string& assistantMessageID,
                                            const conversationTurnHandle& handle) {
  std::string id = trimSpace(sessionID);
  std::string assistantID = trimSpace(assistantMessageID);
  if (id.empty() || assistantID.empty()) return;
  ctx_.state().Write([&](StateWriteLock& lk) {
    auto it = lk->runningConversations.find(id);
    if (it == lk->runningConversations.end() || trimSpace(it->second.AssistantMessageID) != assistantID) return;
    std::string turnID = trimSpace(handle.TurnID);
    it->second.TurnID = turnID;
    it->second.Interrupt = handle.Interrupt;
    if (turnID.empty()) return;
    if (auto session = ctx_.sessions().ensureSessionByIDLocked(lk, id)) {
      if (auto* m = conv::findSessionMessageByID(session.get(), assistantID)) m->turnID = turnID;
    }
  });
}

bool ConversationService::conversationCancelledLocked(const StateReadLock& lk, const std::string& sessionID,
                                                      const std::string& assistantMessageID) const {
  auto it = lk->runningConversations.find(trimSpace(sessionID));
  return it != lk->runningConversations.end() && it->second.AssistantMessageID == assistantMessageID &&
         it->second.Cancelled;
}

void ConversationService::dismissPendingPromptsLocked(StateWriteLock& lk, const std::string& sessionID) {
  std::string id = trimSpace(sessionID);
  if (id.empty()) return;
  auto session = ctx_.sessions().ensureSessionByIDLocked(lk, id);
  for (auto it = lk->prompts.begin(); it != lk->prompts.end();) {
    if (trimSpace(it->second.Card.SessionID) != id) {
      ++it;
      continue;
    }
    std::string promptID = trimSpace(it->first);
    conv::promptState prompt = std::move(it->second);
    it = lk->prompts.erase(it);
    if (!session) continue;
    conv::setMessageStatusWithItemStateKey(session.get(), prompt.AssistantMessageID, conv::promptStatusKey(promptID),
                                           "会话已中止，审批失效", "warning", "failed", "completed", ctx_.clock());
    settleItemApprovalLocked(lk, session.get(), &prompt, "cancelled");
  }
}

std::string ConversationService::handleConversationStreamEvent(const conv::conversationEventTarget& target,
                                                               const adapter::Event& event) {
  std::string type = trimSpace(event.EventType);
  std::string message = normalizeConversationEventMessage(type, event.EffectiveMessage());
  bool itemEvent = isItemEvent(type);
  bool terminal = isTerminalEvent(type);

  std::string sessionID = trimSpace(target.sessionID);
  adapter::PendingReview review = pendingReviewForEvent(event);
  std::shared_ptr<conv::sessionState> session;
  bool saved = false;
  bool refresh = false;
  bool stop = ctx_.state().Write([&](StateWriteLock& lk) {
    session = followSessionLocked(lk, ctx_, sessionID, target.assistantMessageID);
    // A session deleted during the turn takes no more events.
    if (!session) return true;
    // After the user's stop only the failure that reports it is recorded: a late
    // delta would stream the stopped reply again.
    if (conversationCancelledLocked(lk, sessionID, target.assistantMessageID) && type != "request.failed" &&
        type != "turn.error")
      return true;
    conv::conversationEventTarget applied = target;
    applied.sessionID = sessionID;
    conv::conversationEventContext ctx{
        .session = session.get(),
        .target = applied,
        .eventType = type,
        .message = message,
        .event = &event,
        .messageCompleted = assistantMessageCompleted(session.get(), target.assistantMessageID),
        .review = review,
    };
    auto [save, refreshNow] = handleConversationEventLocked(lk, ctx);
    saved = save;
    refresh = refreshNow;
    session->UpdatedAt = ctx_.clock().Now();
    if (save) {
      saveOrNoticeLocked(lk, ctx_, session, true);
    } else if (itemEvent) {
      if (auto* m = conv::findSessionMessageByID(session.get(), target.assistantMessageID))
        emitItemDeltaLocked(lk, sessionID, target.assistantMessageID, type, m, event);
    }
    return false;
  });
  if (!session) return "";
  if (stop) return sessionID;
  if (saved) {
    // The save may have given the session another id; the reply follows it.
    sessionID = ctx_.state().Write([&](StateWriteLock& lk) {
      if (itemEvent) {
        if (auto* m = conv::findSessionMessageByID(session.get(), target.assistantMessageID))
          emitItemDeltaLocked(lk, session->ID, target.assistantMessageID, type, m, event);
      }
      return session->ID;
    });
  }
  if (terminal || refresh) ctx_.snapshots().emitShellUpdatedForSessionWithSource(sessionID, kSourceRuntime);
  return sessionID;
}

bool ConversationService::streamEventWithWatchdog(const adapter::EventQueue& events,
                                                  const std::function<void(const adapter::Event&)>& handler,
                                                  const std::function<void(const Error&)>& cancelWithCause,
                                                  const std::function<Status(const Context&)>& interrupt,
                                                  const std::function<bool()>& pendingPrompt, const Context& runner) {
  if (!events) return false;
  turnWatchdogTimer timer(ctx_.clock(), turnIdleLimit, runner);
  for (;;) {
    auto ev = events->Recv(timer.expired());
    // Events still queued when the turn was stopped would undo the stop (a late
    // delta streams the reply again, and the end then reads as a broken stream).
    if (runner.Done()) return false;
    if (ev) {
      timer.reset();
      if (handler) handler(*ev);
      continue;
    }
    if (errors::Is(ev.error(), ChannelClosed)) return false;
    // A turn that waits on the user never trips.
    if (pendingPrompt && pendingPrompt()) {
      timer.reset();
      continue;
    }
    timer.stop();
    log::Warn("bridge.turn_watchdog_tripped", {{"silence_timeout", formatCompactDuration(timer.duration())}});
    if (interrupt) {
      Context ictx = Context::Background().WithTimeout(kTurnInterruptTimeout);
      Status st = interrupt(ictx);
      ictx.Cancel();
      if (!st) log::Warn("bridge.turn_watchdog_interrupt_failed", {{"error", st.error().Message()}});
    }
    if (cancelWithCause) cancelWithCause(turnWatchdogCause());
    return true;
  }
}

void ConversationService::runConversation(const Context& token, std::string sessionID,
                                          const std::string& assistantMessageID, const std::string& input,
                                          const std::vector<adapter::Attachment>& attachments, bool resume) {
  turnToken runner(token);
  atExit exitActions{[&] {
    finishConversation(sessionID, assistantMessageID, runner);
    runner.Cancel();
    // Last: Close may destroy the service once every runner is counted out.
    ctx_.conversationWG.Done();
  }};

  ctx_.sessions().restoreSandboxAfterCoreRestart();

  std::string workspace = ctx_.state().Read([&](const StateReadLock& lk) {
    auto s = ctx_.sessions().ensureSessionByIDLocked(lk, sessionID);
    return s ? trimSpace(s->WorkspacePath) : std::string();
  });
  if (!workspace.empty()) {
    ctx_.core().tryCoreRPC("activate-workspace", workspace, "",
                           [&] { return ctx_.workspaces().activateWorkspaceRPC(workspace); });
    ctx_.core().tryCoreRPC("set-current-session", workspace, sessionID,
                           [&] { return ctx_.workspaces().setWorkspaceCurrentSessionRPC(workspace, sessionID); });
    ctx_.core().tryCoreRPC("resume-session", workspace, sessionID,
                           [&] { return ctx_.sessions().resumeWorkspaceSessionRPC(workspace, sessionID); });
  }

  if (auto s = ctx_.state().Write([&](StateWriteLock& lk) {
        auto s = followSessionLocked(lk, ctx_, sessionID, assistantMessageID);
        if (s) {
          conv::appendRuntimeEventLocked(s.get(), assistantMessageID, "workspace", "正在确认工作区", workspace,
                                         "running", ctx_.clock());
          s->UpdatedAt = ctx_.clock().Now();
          saveOrNoticeLocked(lk, ctx_, s, true);
        }
        return s;
      }))
    sessionID = currentID(ctx_, s);
  ctx_.snapshots().emitShellUpdatedForSessionWithSource(sessionID, kSourceRuntime);

  std::string turnID = conv::newID("turn", ctx_.clock());
  if (auto gateway = ctx_.core().runtimeGatewayValue(); gateway && !trimSpace(turnID).empty()) {
    attachRunningTurn(sessionID, assistantMessageID,
                      conversationGatewayTurnHandle(gateway, sessionID, nullptr, turnID));
  }

  Result<conversationTurnHandle> started =
      resume ? invokeConversationResumeStream(runner.ctx(), sessionID, turnID)
             : invokeConversationTurnStream(runner.ctx(), sessionID, input, turnID, attachments);
  if (started && !trimSpace(started->SessionID).empty()) sessionID = trimSpace(started->SessionID);

  if (!started) {
    const Error& err = started.error();
    auto s = ctx_.state().Write([&](StateWriteLock& lk) {
      auto s = followSessionLocked(lk, ctx_, sessionID, assistantMessageID);
      // A session that is gone keeps nothing of the failure.
      if (!s) return s;
      if (!resume && rejectedBeforeTurnStart(err)) {
        if (auto* m = conv::findSessionMessageByID(s.get(), assistantMessageID)) m->retryStart = true;
      }
      s->Running = false;
      s->NeedsAttention = true;
      s->UpdatedAt = ctx_.clock().Now();
      conv::appendRuntimeEventLocked(s.get(), assistantMessageID, "error", "请求启动失败", err.Message(), "failed",
                                     ctx_.clock());
      conv::setMessageStatusWithItemStateKey(s.get(), assistantMessageID, "",
                                             conv::requestFailureMessage(err.Message()), "error", "failed", "failed",
                                             ctx_.clock());
      saveOrNoticeLocked(lk, ctx_, s, false);
      ctx_.pushNotificationLocked(lk, ctx_.t("notification.request_failed.title"), err.Message(), "danger");
      return s;
    });
    if (!s) return;
    sessionID = currentID(ctx_, s);
    ctx_.snapshots().emitShellUpdatedForSessionWithSource(sessionID, kSourceRuntime);
    return;
  }

  ctx_.state().Write([&](StateWriteLock& lk) {
    if (auto s = followSessionLocked(lk, ctx_, sessionID, assistantMessageID)) {
      if (auto* m = conv::findSessionMessageByID(s.get(), assistantMessageID)) m->retryStart = false;
    }
  });
  attachRunningTurn(sessionID, assistantMessageID, *started);

  conv::conversationEventTarget target{
      .sessionID = sessionID, .assistantMessageID = assistantMessageID, .input = input, .source = "runtime"};
  bool tripped = streamEventWithWatchdog(
      started->Events,
      [&](const adapter::Event& ev) {
        target.sessionID = sessionID;
        if (std::string now = handleConversationStreamEvent(target, ev); !now.empty()) sessionID = now;
      },
      [&](const Error& cause) { runner.CancelWithCause(cause); }, started->Interrupt,
      [&] {
        return ctx_.state().Read(
            [&](const StateReadLock& lk) { return ctx_.sessions().pendingPromptCountLocked(lk, sessionID) > 0; });
      },
      runner.ctx());
  if (tripped) log::Warn("bridge.turn_watchdog_forced_finish", {{"session_id", sessionID}});
}

bool ConversationService::preserveRecordingPermissionOnShutdownLocked(
    StateWriteLock& lk, const std::shared_ptr<conv::sessionState>& session, const std::string& assistantMessageID) {
  if (!ctx_.stopCh.Done() || !session) return false;
  std::string id = trimSpace(session->ID);
  bool open = false;
  for (const auto& [_, p] : lk->prompts) {
    if (p.Card.Kind == "system_permission" && trimSpace(p.Card.SessionID) == id &&
        p.AssistantMessageID == assistantMessageID) {
      open = true;
      break;
    }
  }
  if (!open) return false;
  // The prompt outlives this run: the next start restores it from kyn-core.
  session->Running = false;
  session->UpdatedAt = ctx_.clock().Now();
  removeRunningEntryLocked(lk, id, assistantMessageID);
  ctx_.sessions().persistSessionAfterLocked(lk, session, "recording.permission.shutdown_persist_failed");
  return true;
}

void ConversationService::finishConversation(const std::string& sessionID, const std::string& assistantMessageID,
                                             const turnToken& token) {
  std::string id = trimSpace(sessionID);
  std::shared_ptr<conv::sessionState> session;
  bool preserved = ctx_.state().Write([&](StateWriteLock& lk) {
    session = followSessionLocked(lk, ctx_, id, assistantMessageID);
    if (preserveRecordingPermissionOnShutdownLocked(lk, session, assistantMessageID)) return true;
    finishConversationLocked(lk, session, id, assistantMessageID, token);
    return false;
  });
  if (preserved) return;
  if (session) id = currentID(ctx_, session);
  ctx_.snapshots().emitShellUpdatedForSessionWithSource(id, kSourceRuntime);
}

void ConversationService::finishConversationLocked(StateWriteLock& lk,
                                                   const std::shared_ptr<conv::sessionState>& session,
                                                   const std::string& id, const std::string& assistantMessageID,
                                                   const turnToken& token) {
  // Both endings of a running session: stamp, forget the turn, save.
  auto closeRunning = [&] {
    session->UpdatedAt = ctx_.clock().Now();
    removeRunningEntryLocked(lk, id, assistantMessageID);
    saveOrNoticeLocked(lk, ctx_, session, false);
  };
  if (session && session->Running) {
    if (assistantMessageCompleted(session.get(), assistantMessageID)) {
      session->Running = false;
      session->NeedsAttention = false;
      closeRunning();
      return;
    }
    turnEndRecord rec = turnEndRecordFor(classifyTurnEnd(token), session.get(), assistantMessageID);
    session->Running = false;
    session->NeedsAttention = rec.needsAttention;
    conv::appendRuntimeEventLocked(session.get(), assistantMessageID, rec.timelineType, rec.timelineTitle,
                                   rec.timelineDetail, rec.timelineStatus, ctx_.clock());
    conv::setMessageStatusWithItemStateKey(session.get(), assistantMessageID, "", rec.statusText, rec.statusLevel,
                                           rec.messageState, rec.itemState, ctx_.clock());
    if (!rec.notice.empty())
      ctx_.pushNotificationLocked(lk, ctx_.t("notification.request_failed.title"), rec.notice, "danger");
    dismissPendingPromptsLocked(lk, id);
    closeRunning();
    return;
  }

  if (session && !messageInTerminalState(session.get(), assistantMessageID)) {
    session->Running = false;
    session->NeedsAttention = true;
    conv::appendRuntimeEventLocked(session.get(), assistantMessageID, "error", "流式响应异常结束",
                                   conv::lastRuntimeEventTitle(session.get(), assistantMessageID), "failed",
                                   ctx_.clock());
    conv::setMessageStatusWithItemStateKey(session.get(), assistantMessageID, "",
                                           conv::runtimeClosedStreamMessage(session.get(), assistantMessageID), "error",
                                           "failed", "failed", ctx_.clock());
    dismissPendingPromptsLocked(lk, id);
    session->UpdatedAt = ctx_.clock().Now();
    saveOrNoticeLocked(lk, ctx_, session, false);
    ctx_.pushNotificationLocked(lk, ctx_.t("notification.request_failed.title"), "流式响应异常结束", "danger");
  }
  // The saves above run after the lock; until then the record keeps the id it has.
  std::string key = session ? session->ID : id;
  auto it = lk->runningConversations.find(key);
  if (it != lk->runningConversations.end() && it->second.AssistantMessageID == assistantMessageID) {
    lk->runningConversations.erase(it);
    if (session) saveOrNoticeLocked(lk, ctx_, session, false);
  }
}

}  // namespace kyn::app
