// The turn runner: one thread per running turn. It selects the session in
// kyn-core, starts or resumes the turn, applies every event under the state lock
// while an idle watchdog looks on, and records how the turn ended.

#include <optional>
#include <span>
#include <vector>

#include "app/bindings.h"
#include "app/chat/approvals.h"
#include "app/chat/event_dispatch.h"
#include "app/chat/item_deltas.h"
#include "app/chat/prompts.h"
#include "app/chat/turn_runner.h"
#include "app/conversation/conversation_items.h"
#include "app/conversation/conversation_prompts.h"
#include "app/conversation/conversation_timeline.h"
#include "app/conversation/session_title.h"
#include "app/conversation/status_text.h"
#include "app/core/app_context.h"
#include "app/core/core_link.h"
#include "app/core/event_hub.h"
#include "app/core/path_text.h"
#include "app/id/id.h"
#include "app/session/session_service.h"
#include "app/session/turn_handle.h"
#include "app/snapshot/snapshot_service.h"
#include "app/workspace/workspace_service.h"
#include "base/log.h"

namespace kyn::app {

namespace {

// The types whose events the page receives as item deltas. The match is exact, so callers pass the
// type already trimmed; an event type outside these three changes the state without reaching
// emitItemDeltaLocked.
bool isItemEvent(std::string_view type) {
  return type == "turn.item_started" || type == "turn.item_delta" || type == "turn.item_completed";
}

// Bounds one lock hold; a queue that folds deltas rarely holds this many.
constexpr size_t kTurnEventBatchLimit = 256;

// Any of these ends makes handleConversationStreamEvents send a shell update, even when the
// dispatcher did not ask for a refresh. The comparison is exact, so the type must be trimmed
// first.
bool isTerminalEvent(std::string_view type) {
  return type == "turn.completed" || type == "turn.cancelled" || type == "turn.error";
}

// Runs `fn` when the scope ends, whatever the path.
template <class F>
struct atExit {
  // Called from a destructor, so it must not throw: an exception leaving it would end the process.
  // A copy of the guard would run it a second time.
  F fn;
  ~atExit() { fn(); }
};
// Lets `atExit guard{lambda}` work out F by itself; a lambda's type has no name that could be
// written between the angle brackets.
template <class F>
atExit(F) -> atExit<F>;

}  // namespace

namespace {

// The session a turn writes to: by id, or, when a save elsewhere re-keyed it, by
// the running entry that moved with it.
std::shared_ptr<conv::sessionState> followSessionLocked(const StateReadLock& lk, SessionService& sessions,
                                                        std::string& sessionID, const std::string& assistantMessageID)
    KYN_REQUIRES_SHARED(lk) {
  // The usual case: the id still resolves and the caller's string stays as it is.
  if (auto s = sessions.ensureSessionByIDLocked(lk, sessionID)) return s;
  // Session ids may change during a turn, the reply's message id does not, so the reply identifies
  // the entry. A runner still holding "s1" after a save moved the session to "s9" finds its entry
  // under "s9".
  for (const auto& [id, run] : lk->runningConversations) {
    if (run.AssistantMessageID != assistantMessageID) continue;
    if (auto s = sessions.ensureSessionByIDLocked(lk, id)) {
      // Written back to the caller's variable, so that its later lookups, events and log lines use
      // the new id at once.
      sessionID = s->ID;
      return s;
    }
  }
  // Neither the id nor a running entry leads to a session. Callers take this as a deleted session
  // and record nothing on it.
  return nullptr;
}

// Saves once the lock is released (before Write returns); a failure becomes a notice
// (and, when asked, needs the user's attention).
void saveOrNoticeLocked(StateWriteLock& lk, AppContext& b, SessionService& sessions,
                        const std::shared_ptr<conv::sessionState>& session, bool flagAttention) KYN_REQUIRES(lk) {
  // Planning reads the session and needs the lock; the save itself talks to kyn-core and must not
  // hold it. Changes meant for this save therefore have to be made before this call.
  auto plan = sessions.planSessionSaveLocked(lk, session);
  // The session is captured as a shared pointer, so it stays alive until the callback has run even
  // if it leaves the state meanwhile. The context and the service are captured by reference and
  // must outlive the callback.
  lk.After([&b, &sessions, plan, session, flagAttention] {
    Status st = sessions.runSessionSave(plan);
    if (st) return;
    // The callback runs without the lock, so reporting a failure takes it anew. The inner `lk` is
    // that second hold, not the one the save was planned under.
    b.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      if (flagAttention) session->NeedsAttention = true;
      b.pushNotificationLocked(lk, b.t("notification.request_failed.title"), shownFailureText(st.error(), b.language()),
                               "danger");
    });
  });
}

// The session's id now: a save may have re-keyed it.
std::string currentID(AppContext& b, const std::shared_ptr<conv::sessionState>& session) {
  // Meaningful only after the Write that planned the save has returned, because the save runs
  // before that return. The read lock is needed since another thread may be changing the id.
  return b.state().Read([&](const StateReadLock&) { return session->ID; });
}

void removeRunningEntryLocked(StateWriteLock& lk, const Id& sessionID, const std::string& assistantMessageID)
    KYN_REQUIRES(lk) {
  // Both the session and the reply must match. A newer turn on the same session has replaced the
  // entry with its own, and an older runner that ends late must not remove that one.
  auto it = lk->runningConversations.find(sessionID);
  if (it != lk->runningConversations.end() && it->second.AssistantMessageID == assistantMessageID)
    lk->runningConversations.erase(it);
}

}  // namespace

// The entry and the caller share one cancellation: cancelling through the entry reaches the runner
// that was given the returned token. Registration happens under the caller's lock hold, so the
// entry can be in place before the runner starts and looks for it.
Context TurnRunner::registerRunningConversationLocked(StateWriteLock& lk, const Id& sessionID,
                                                      const std::string& assistantMessageID, const Id& workspacePath)
    KYN_REQUIRES(lk) {
  Context token = Context::Background().WithCancel();
  runningConversation entry;
  entry.AssistantMessageID = assistantMessageID;
  entry.WorkspacePath = workspacePath;
  entry.Cancel = [token] { token.Cancel(); };
  entry.Ended = token;  // the runner ends it last
  // Replaces an entry already stored under this session. The runner of the replaced turn no longer
  // finds its reply id there and leaves the new entry alone.
  lk->runningConversations[sessionID] = std::move(entry);
  return token;
}

void TurnRunner::startConversationRunner(Context token, std::string sessionID, std::string assistantMessageID,
                                         std::string input, std::vector<adapter::Attachment> attachments, bool resume) {
  // Counted before the thread exists, or a waiter could see zero while a runner is about to start.
  // The matching Done is the last exit action of runConversation, so each Add here is paired with
  // one run.
  ctx_.conversationWG.Add(1);
  // Owned by the background tasks: Close cancels it, closes kyn-core, then joins it.
  ctx_.spawnBackground([this, token = std::move(token), sessionID = std::move(sessionID),
                        assistantMessageID = std::move(assistantMessageID), input = std::move(input),
                        attachments = std::move(attachments),
                        resume] { runConversation(token, sessionID, assistantMessageID, input, attachments, resume); });
}

Result<conversationTurnHandle> TurnRunner::invokeConversationTurnStream(
    const Context& ctx, const std::string& sessionID, const std::string& input, const std::string& turnID,
    const std::vector<adapter::Attachment>& attachments) {
  return deps_.sessions.startConversationTurnRPC(ctx, sessionID, input, turnID, attachments);
}

// Takes neither input nor attachments, unlike a fresh start: the resumed turn goes on from what
// kyn-core already holds for the session.
Result<conversationTurnHandle> TurnRunner::invokeConversationResumeStream(const Context& ctx,
                                                                          const std::string& sessionID,
                                                                          const std::string& turnID) {
  return deps_.sessions.startResumeConversationTurnRPC(ctx, sessionID, turnID);
}

// Gives the running entry the means to interrupt the turn. runConversation calls it twice: before
// the start with a handle built around the chosen turn id, and after it with the handle the start
// returned, which overwrites the first.
void TurnRunner::attachRunningTurn(const Id& sessionID, const Id& assistantMessageID,
                                   const conversationTurnHandle& handle) {
  const std::string& id = sessionID;
  const std::string& assistantID = assistantMessageID;
  if (id.empty() || assistantID.empty()) return;
  ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    auto it = lk->runningConversations.find(id);
    // The entry may be gone or belong to a newer reply by now; its turn id and interrupt must then
    // stay untouched.
    if (it == lk->runningConversations.end() || trimSpace(it->second.AssistantMessageID) != assistantID) return;
    std::string turnID = trimSpace(handle.TurnID);
    it->second.TurnID = turnID;
    it->second.Interrupt = handle.Interrupt;
    // Without a turn id the entry still receives the interrupt, but the message keeps the turn id
    // it had.
    if (turnID.empty()) return;
    // The running entry is erased when the turn ends; the copy on the message remains with the
    // transcript.
    if (auto session = deps_.sessions.ensureSessionByIDLocked(lk, id)) {
      if (auto* m = conv::findSessionMessageByID(session.get(), assistantID)) m->turnID = turnID;
    }
  });
}

// Takes the session's open prompts out of the state and marks them on the replies they belong to
// as no longer answerable. It saves nothing itself, so callers run it before they plan their save.
void TurnRunner::dismissPendingPromptsLocked(StateWriteLock& lk, const Id& sessionID) KYN_REQUIRES(lk) {
  const std::string& id = sessionID;
  if (id.empty()) return;
  auto session = deps_.sessions.ensureSessionByIDLocked(lk, id);
  // The loop header does not advance: erase already returns the next element, and a second step
  // would skip a prompt.
  for (auto it = lk->prompts.begin(); it != lk->prompts.end();) {
    if (it->second.Card.SessionID != id) {
      ++it;
      continue;
    }
    // The key is copied and the prompt moved out before the erase, which destroys both; the calls
    // below still need them.
    std::string promptID = trimSpace(it->first);
    conv::promptState prompt = std::move(it->second);
    it = lk->prompts.erase(it);
    // With the session gone there is no reply to mark, yet its prompts are still removed.
    if (!session) continue;
    // The prompt names its own reply, which need not be the one now ending. The status key built
    // from the prompt id addresses the status of this prompt rather than that of the whole reply.
    conv::setMessageStatusWithItemStateKey(session.get(), prompt.AssistantMessageID, conv::promptStatusKey(promptID),
                                           "会话已中止，审批失效", "warning", "failed", "completed", ctx_.clock());
    deps_.prompts.settleItemApprovalLocked(lk, session.get(), &prompt, "cancelled");
  }
}

// Wraps the event in a span of length one without copying it. Since the text held for joining is
// released before the lock hold ends, deltas applied through here reach the page one by one.
std::string TurnRunner::handleConversationStreamEvent(const conv::conversationEventTarget& target,
                                                      const adapter::Event& event) {
  return handleConversationStreamEvents(target, std::span<const adapter::Event>(&event, 1));
}

// Works through the events in one or more lock holds, each ending at a save or at the end of the
// events. `next` keeps the place between holds, and `sessionID` follows the session whenever a
// save or another thread re-keys it.
std::string TurnRunner::handleConversationStreamEvents(const conv::conversationEventTarget& target,
                                                       std::span<const adapter::Event> events) {
  std::string sessionID = trimSpace(target.sessionID);
  std::shared_ptr<conv::sessionState> session;
  // Gathered over the whole call, so that a batch sends at most one shell update, after its last
  // lock hold.
  bool shellUpdate = false;
  // Asked of kyn-core, so before the lock.
  std::vector<adapter::PendingReview> reviews;
  reviews.reserve(events.size());
  // Filled in step with `events`: reviews[i] belongs to events[i], and the loop below uses `next`
  // as the index for both.
  for (const auto& event : events) reviews.push_back(deps_.approvals.pendingReviewForEvent(event));
  size_t next = 0;
  while (next < events.size()) {
    // Events up to the first one that saves share one lock hold; a save ends the hold
    // because it may re-key the session, and what follows must carry the new id.
    bool saved = false;
    const adapter::Event* savedEvent = nullptr;
    bool gone = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      // Looked up anew in every hold, because the session may be deleted or re-keyed while the
      // lock is free between two holds.
      session = followSessionLocked(lk, deps_.sessions, sessionID, target.assistantMessageID);
      // A session deleted during the turn takes no more events.
      if (!session) return true;
      // The caller's target carries the id from before the batch; the dispatcher gets a copy with
      // the current one.
      conv::conversationEventTarget applied = target;
      applied.sessionID = sessionID;
      bool changed = false;
      // Deltas of one item that queued up together reach the page as one event with
      // their text joined: a backlog costs the page one event, not thousands. Events
      // that come one at a time go out one at a time.
      std::optional<conv::ConversationDeltaPayload> held;
      // Sends the joined text, if there is any. It has to run before anything that must follow
      // that text on the page, and before the hold ends.
      auto release = [&] {
        if (!held) return;
        deps_.events.queueOrdered(kEventConversationDelta, *held);
        held.reset();
      };
      for (; next < events.size(); ++next) {
        const adapter::Event& event = events[next];
        std::string type = trimSpace(event.EventType);
        // Keeps the page's order: for "Hel", "lo" and then a usage event, "Hello" is queued before
        // the usage is dispatched. Whether a further delta joins the held text is left to
        // emitItemDeltaLocked, which receives `held`.
        if (type != "turn.item_delta") release();
        // After the user's stop only the failure that reports it is recorded: a late
        // delta would stream the stopped reply again.
        if (conversationCancelledLocked(lk, sessionID, target.assistantMessageID) && type != "request.failed" &&
            type != "turn.error")
          continue;
        // `messageCompleted` is read before the event is applied, so it tells whether the reply
        // was already complete when the event arrived.
        conv::conversationEventContext ctx{
            .session = session.get(),
            .target = applied,
            .eventType = type,
            .message = normalizeConversationEventMessage(type, event.EffectiveMessage()),
            .event = &event,
            .messageCompleted = assistantMessageCompleted(session.get(), target.assistantMessageID),
            .review = reviews[next],
        };
        auto [save, refresh] = deps_.dispatch.handleConversationEventLocked(lk, ctx);
        changed = true;
        // An end of the turn changes what the shell shows even if the dispatcher asks for no
        // refresh.
        shellUpdate = shellUpdate || refresh || isTerminalEvent(type);
        if (save) {
          // Stamped before the plan is made, so that the save carries it.
          session->UpdatedAt = ctx_.clock().Now();
          // This only plans the save; it runs once this Write lets go of the lock. A failure in
          // mid-turn also flags the session for attention.
          saveOrNoticeLocked(lk, ctx_, deps_.sessions, session, true);
          saved = true;
          // Not sent yet, since the save may change the session id the page must see. The pointer
          // stays valid after the hold because the caller's span owns the event.
          if (isItemEvent(type)) savedEvent = &event;
          // The break skips the loop's own increment; without this step the next hold would apply
          // the same event twice.
          ++next;
          break;
        }
        // Comes after the dispatcher, so the message handed on already contains the event. Deltas
        // may stay in `held` instead of going out at once.
        if (isItemEvent(type)) {
          if (auto* m = conv::findSessionMessageByID(session.get(), target.assistantMessageID))
            deps_.deltas.emitItemDeltaLocked(lk, sessionID, target.assistantMessageID, type, m, event, &held);
        }
      }
      // Text must not stay held past the hold: the next one may carry another session id. When the
      // saving event is itself a delta, the text before it goes out here and the delta follows
      // after the save.
      release();
      // A save has stamped the session already. A hold in which all events were skipped after a
      // stop leaves the time alone.
      if (changed && !saved) session->UpdatedAt = ctx_.clock().Now();
      return false;
    });
    // The empty id tells the caller that the session is gone; the rest of the events are dropped.
    if (gone) return "";
    // Without a save the inner loop has run to the end of the events, so this also ends the outer
    // loop.
    if (!saved) continue;
    // The save may have given the session another id; the reply follows it.
    sessionID = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      // The item event whose save ended the hold goes out now, under the id the session has after
      // that save. No holder is passed, as nothing would release it later.
      if (savedEvent) {
        if (auto* m = conv::findSessionMessageByID(session.get(), target.assistantMessageID))
          deps_.deltas.emitItemDeltaLocked(lk, session->ID, target.assistantMessageID, trimSpace(savedEvent->EventType),
                                           m, *savedEvent);
      }
      return session->ID;
    });
  }
  if (shellUpdate) deps_.snapshots.emitShellUpdatedForSessionWithSource(sessionID, kSourceRuntime);
  return sessionID;
}

// Adapts a handler for single events to the batch loop below. The stop is checked between batches,
// not between the events of one. Without a handler the events are taken from the queue and
// dropped.
bool TurnRunner::streamEventWithWatchdog(const adapter::EventQueue& events,
                                         const std::function<void(const adapter::Event&)>& handler,
                                         const std::function<void(const Error&)>& cancelWithCause,
                                         const std::function<Status(const Context&)>& interrupt,
                                         const std::function<bool()>& pendingPrompt, const Context& runner) {
  return streamEventBatchesWithWatchdog(
      events,
      [&](std::span<const adapter::Event> batch) {
        for (const auto& ev : batch)
          if (handler) handler(ev);
      },
      cancelWithCause, interrupt, pendingPrompt, runner);
}

// Waits for one event at a time, adds what else is queued and hands the batch over on the calling
// thread. It ends in one of three ways: the queue closes, `runner` ends, or the silence lasts as
// long as the idle limit.
bool TurnRunner::streamEventBatchesWithWatchdog(const adapter::EventQueue& events,
                                                const std::function<void(std::span<const adapter::Event>)>& handler,
                                                const std::function<void(const Error&)>& cancelWithCause,
                                                const std::function<Status(const Context&)>& interrupt,
                                                const std::function<bool()>& pendingPrompt, const Context& runner) {
  if (!events) return false;
  // Measures against the context's clock, which lets tests advance the time by hand.
  turnWatchdogTimer timer(ctx_.clock(), turnIdleLimit, runner);
  for (;;) {
    auto ev = events->Recv(timer.expired());
    // Events still queued when the turn was stopped would undo the stop (a late
    // delta streams the reply again, and the end then reads as a broken stream).
    if (runner.Done()) return false;
    if (ev) {
      // An arriving event starts the limit anew, so it bounds the silence between events and not
      // the length of the turn.
      timer.reset();
      // Whatever queued up while the last batch was applied goes in one batch: a flood
      // costs a lock hold per batch, not per event.
      std::vector<adapter::Event> batch;
      batch.push_back(std::move(*ev));
      // TryRecv does not wait: the batch closes as soon as the queue is empty. With 300 events
      // waiting and no more coming, the handler gets 256 and then 44.
      while (batch.size() < kTurnEventBatchLimit)
        if (auto more = events->TryRecv())
          batch.push_back(std::move(*more));
        else
          break;
      if (handler) handler(batch);
      continue;
    }
    // A closed queue is the normal end of a stream. Whether the turn had completed by then is
    // judged later, in finishConversationLocked.
    if (errors::Is(ev.error(), ChannelClosed)) return false;
    // A turn that waits on the user never trips.
    if (pendingPrompt && pendingPrompt()) {
      timer.reset();
      continue;
    }
    timer.stop();
    log::Warn("bridge.turn_watchdog_tripped", {{"silence_timeout", formatCompactDuration(timer.duration())}});
    // kyn-core is told to stop before the runner is cancelled. The call gets its own context with
    // a time limit, so that a silent kyn-core cannot hold the runner here; if it fails, the turn
    // is ended all the same.
    if (interrupt) {
      Context ictx = Context::Background().WithTimeout(kTurnInterruptTimeout);
      Status st = interrupt(ictx);
      ictx.Cancel();
      if (!st) log::Warn("bridge.turn_watchdog_interrupt_failed", {{"error", st.error().Message()}});
    }
    // The cause travels with the cancellation, and classifyTurnEnd gets the same token at the end,
    // so a silent turn can be told from a user's stop.
    if (cancelWithCause) cancelWithCause(turnWatchdogCause());
    return true;
  }
}

// `sessionID` is a copy the method keeps changing as the session moves. The exit actions hold it
// by reference and so finish the turn under the latest id. `input` and `attachments` are used for
// a fresh start only.
void TurnRunner::runConversation(const Context& token, std::string sessionID, const std::string& assistantMessageID,
                                 const std::string& input, const std::vector<adapter::Attachment>& attachments,
                                 bool resume) {
  turnToken runner(token);
  // Declared before the first return, so that the paths below, early ones included, record an end,
  // release the token and count the runner out.
  atExit exitActions{[&] {
    // Must come before the cancel below: the end is classified from `runner`, and a turn that ran
    // out normally would then look like a stopped one.
    finishConversation(sessionID, assistantMessageID, runner);
    runner.Cancel();
    token.Cancel();  // whoever started the turn may wait for its end
    // Last: Close may destroy the service once every runner is counted out.
    ctx_.conversationWG.Done();
  }};

  // Stopped before it began (the user, or closing): the end records the stop.
  if (runner.Done()) return;
  deps_.sessions.restoreSandboxAfterCoreRestart();

  // The path is copied out under the lock because the calls to kyn-core that need it run without
  // it.
  std::string workspace = ctx_.state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
    auto s = deps_.sessions.ensureSessionByIDLocked(lk, sessionID);
    return s ? s->WorkspacePath.str() : std::string();
  });
  // A session without a workspace skips all three selections and goes straight on to the start.
  if (!workspace.empty()) {
    // Workspace first, then its current session, then the resume, all before the turn starts. The
    // results are not looked at here: a failed selection does not keep the turn from being tried.
    deps_.core.tryCoreRPC("activate-workspace", workspace, "",
                          [&] { return deps_.workspaces.activateWorkspaceRPC(workspace); });
    deps_.core.tryCoreRPC("set-current-session", workspace, sessionID,
                          [&] { return deps_.workspaces.setWorkspaceCurrentSessionRPC(workspace, sessionID); });
    deps_.core.tryCoreRPC("resume-session", workspace, sessionID,
                          [&] { return deps_.sessions.resumeWorkspaceSessionRPC(workspace, sessionID); });
  }

  if (auto s = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
        auto s = followSessionLocked(lk, deps_.sessions, sessionID, assistantMessageID);
        // A reply stopped meanwhile takes no running step.
        if (s && !conversationCancelledLocked(lk, sessionID, assistantMessageID)) {
          // Added for sessions without a workspace too; the detail is then empty.
          conv::appendRuntimeEventLocked(s.get(), assistantMessageID, "workspace", "正在确认工作区", workspace,
                                         "running", ctx_.clock());
          s->UpdatedAt = ctx_.clock().Now();
          saveOrNoticeLocked(lk, ctx_, deps_.sessions, s, true);
        }
        // Returned so that the id can be read again once Write is done, since the save planned
        // above may have re-keyed the session. Null leaves `sessionID` as it was.
        return s;
      }))
    sessionID = currentID(ctx_, s);
  deps_.snapshots.emitShellUpdatedForSessionWithSource(sessionID, kSourceRuntime);

  // Chosen here and not taken from the answer, so that the handle attached before the start and
  // the start itself name the same turn.
  std::string turnID = newID("turn", ctx_.clock());
  // The start below may take a while. Attaching a handle first gives the running entry an
  // interrupt for that time; with no gateway it has to wait for the real handle.
  if (auto gateway = deps_.core.runtimeGatewayValue()) {
    attachRunningTurn(sessionID, assistantMessageID,
                      conversationGatewayTurnHandle(gateway, sessionID, nullptr, turnID));
  }

  Result<conversationTurnHandle> started =
      resume ? invokeConversationResumeStream(runner.ctx(), sessionID, turnID)
             : invokeConversationTurnStream(runner.ctx(), sessionID, input, turnID, attachments);
  // The start may have continued on another session than the one asked for; everything after it
  // follows the id it returned.
  if (started && !trimSpace(started->SessionID).empty()) sessionID = trimSpace(started->SessionID);

  if (!started) {
    // A start cut short by a stop is no failure of kyn-core's: the end records the stop.
    if (runner.Done()) return;
    const std::string failure = shownFailureText(started.error(), ctx_.language());
    const Error& err = started.error();
    auto s = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      auto s = followSessionLocked(lk, deps_.sessions, sessionID, assistantMessageID);
      // A session that is gone keeps nothing of the failure.
      if (!s) return s;
      // Set only when a fresh start was turned down before a turn existed. Resuming the failed
      // reply then starts the same input again, as kyn-core has no turn to resume.
      if (!resume && rejectedBeforeTurnStart(err)) {
        if (auto* m = conv::findSessionMessageByID(s.get(), assistantMessageID)) m->retryStart = true;
      }
      // Together with the failed state set below, this keeps the exit actions from recording a
      // second end: finishConversationLocked then merely removes the running entry and saves.
      s->Running = false;
      s->NeedsAttention = true;
      s->UpdatedAt = ctx_.clock().Now();
      conv::appendRuntimeEventLocked(s.get(), assistantMessageID, "error", "请求启动失败", failure, "failed",
                                     ctx_.clock());
      conv::setMessageStatusWithItemStateKey(s.get(), assistantMessageID, "", conv::requestFailureMessage(failure),
                                             "error", "failed", "failed", ctx_.clock());
      saveOrNoticeLocked(lk, ctx_, deps_.sessions, s, false);
      ctx_.pushNotificationLocked(lk, ctx_.t("notification.request_failed.title"), failure, "danger");
      return s;
    });
    if (!s) return;
    sessionID = currentID(ctx_, s);
    deps_.snapshots.emitShellUpdatedForSessionWithSource(sessionID, kSourceRuntime);
    return;
  }

  // The turn exists now, so a later failure is to be resumed and not sent again as a new start.
  ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    if (auto s = followSessionLocked(lk, deps_.sessions, sessionID, assistantMessageID)) {
      if (auto* m = conv::findSessionMessageByID(s.get(), assistantMessageID)) m->retryStart = false;
    }
  });
  attachRunningTurn(sessionID, assistantMessageID, *started);

  conv::conversationEventTarget target{
      .sessionID = sessionID, .assistantMessageID = assistantMessageID, .input = input, .source = "runtime"};
  bool tripped = streamEventBatchesWithWatchdog(
      started->Events,
      [&](std::span<const adapter::Event> batch) {
        // The batch before may have re-keyed the session, so the target is brought up to date each
        // time.
        target.sessionID = sessionID;
        // An empty answer means that the session is gone. The last known id is kept for the
        // watchdog's prompt check and for the end.
        if (std::string now = handleConversationStreamEvents(target, batch); !now.empty()) sessionID = now;
      },
      [&](const Error& cause) { runner.CancelWithCause(cause); }, started->Interrupt,
      [&] {
        return ctx_.state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
          return deps_.sessions.pendingPromptCountLocked(lk, sessionID) > 0;
        });
      },
      runner.ctx());
  // The log line is all that happens here; the forced end itself is recorded by the exit actions.
  if (tripped) log::Warn("bridge.turn_watchdog_forced_finish", {{"session_id", sessionID}});
}

bool TurnRunner::preserveRecordingPermissionOnShutdownLocked(StateWriteLock& lk,
                                                             const std::shared_ptr<conv::sessionState>& session,
                                                             const std::string& assistantMessageID) KYN_REQUIRES(lk) {
  // Outside of closing, a turn with such a prompt ends like any other and the prompt is dismissed
  // with it.
  if (!ctx_.stopCh.Done() || !session) return false;
  std::string id = session->ID;
  bool open = false;
  for (const auto& [_, p] : lk->prompts) {
    // The prompt must belong to this very reply; one left by another reply of the same session
    // does not count.
    if (p.Card.Kind == "system_permission" && p.Card.SessionID == id && p.AssistantMessageID == assistantMessageID) {
      open = true;
      break;
    }
  }
  if (!open) return false;
  // The prompt outlives this run: the next start restores it from kyn-core.
  if (auto* message = conv::findSessionMessageByID(session.get(), assistantMessageID)) {
    // Waiting is neither completed nor failed: the reply stays open for the answer. It also stops
    // being a placeholder.
    message->State = "waiting";
    message->IsPlaceholder = false;
  }
  session->Running = false;
  session->NeedsAttention = true;
  session->UpdatedAt = ctx_.clock().Now();
  // Only the running entry goes; the prompt itself stays in the state, unlike in an ordinary end.
  removeRunningEntryLocked(lk, id, assistantMessageID);
  deps_.sessions.persistSessionAfterLocked(lk, session, "recording.permission.shutdown_persist_failed");
  return true;
}

void TurnRunner::finishConversation(const Id& sessionID, const std::string& assistantMessageID,
                                    const turnToken& token) {
  std::string id = sessionID;
  std::shared_ptr<conv::sessionState> session;
  bool preserved = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    session = followSessionLocked(lk, deps_.sessions, id, assistantMessageID);
    // Tried first, because the ordinary end dismisses the session's prompts, this one included.
    // When it succeeds, no shell update follows.
    if (preserveRecordingPermissionOnShutdownLocked(lk, session, assistantMessageID)) return true;
    finishConversationLocked(lk, session, id, assistantMessageID, token);
    return false;
  });
  if (preserved) return;
  if (session) id = currentID(ctx_, session);
  deps_.snapshots.emitShellUpdatedForSessionWithSource(id, kSourceRuntime);
}

// Sorts the end into three cases: the session is still running, and its reply either completed or
// was cut off; it no longer runs but the reply is still open; or both are settled. The last case
// merely removes the entry and saves.
void TurnRunner::finishConversationLocked(StateWriteLock& lk, const std::shared_ptr<conv::sessionState>& session,
                                          const std::string& id, const std::string& assistantMessageID,
                                          const turnToken& token) KYN_REQUIRES(lk) {
  // Both endings of a running session: stamp, forget the turn, save.
  auto closeRunning = [&]() KYN_REQUIRES(lk) {
    session->UpdatedAt = ctx_.clock().Now();
    removeRunningEntryLocked(lk, id, assistantMessageID);
    saveOrNoticeLocked(lk, ctx_, deps_.sessions, session, false);
  };
  if (session && session->Running) {
    // The reply had completed before the stream closed, so neither the close nor a stop that came
    // late turns it into a failure.
    if (assistantMessageCompleted(session.get(), assistantMessageID)) {
      session->Running = false;
      session->NeedsAttention = false;
      closeRunning();
      return;
    }
    // The token says why the turn ended; the record turns that into texts, states and the
    // attention flag. A watchdog end, for instance, asks for attention, while a stop by closing
    // does not.
    turnEndRecord rec = turnEndRecordFor(classifyTurnEnd(token), session.get(), assistantMessageID);
    session->Running = false;
    session->NeedsAttention = rec.needsAttention;
    conv::appendRuntimeEventLocked(session.get(), assistantMessageID, rec.timelineType, rec.timelineTitle,
                                   rec.timelineDetail, rec.timelineStatus, ctx_.clock());
    conv::setMessageStatusWithItemStateKey(session.get(), assistantMessageID, "", rec.statusText, rec.statusLevel,
                                           rec.messageState, rec.itemState, ctx_.clock());
    // An empty notice marks an end that is recorded on the reply alone.
    if (!rec.notice.empty())
      ctx_.pushNotificationLocked(lk, ctx_.t("notification.request_failed.title"), rec.notice, "danger");
    // Before closeRunning, so that the planned save includes the marks left on the dismissed
    // prompts.
    dismissPendingPromptsLocked(lk, id);
    closeRunning();
    return;
  }

  // Something else already cleared Running while the reply has no final state, which is recorded
  // as a broken stream.
  if (session && !messageInTerminalState(session.get(), assistantMessageID)) {
    session->Running = false;
    session->NeedsAttention = true;
    // The detail is worked out before the call appends anything, so it names the last step before
    // the break.
    conv::appendRuntimeEventLocked(session.get(), assistantMessageID, "error", "流式响应异常结束",
                                   conv::lastRuntimeEventTitle(session.get(), assistantMessageID), "failed",
                                   ctx_.clock());
    conv::setMessageStatusWithItemStateKey(session.get(), assistantMessageID, "",
                                           conv::runtimeClosedStreamMessage(session.get(), assistantMessageID), "error",
                                           "failed", "failed", ctx_.clock());
    dismissPendingPromptsLocked(lk, id);
    session->UpdatedAt = ctx_.clock().Now();
    saveOrNoticeLocked(lk, ctx_, deps_.sessions, session, false);
    ctx_.pushNotificationLocked(lk, ctx_.t("notification.request_failed.title"), "流式响应异常结束", "danger");
  }
  // The saves above run after the lock; until then the record keeps the id it has.
  std::string key = session ? session->ID.str() : id;
  auto it = lk->runningConversations.find(key);
  // An entry for another reply belongs to a newer turn and stays. The extra save is made only when
  // an entry was really removed.
  if (it != lk->runningConversations.end() && it->second.AssistantMessageID == assistantMessageID) {
    lk->runningConversations.erase(it);
    if (session) saveOrNoticeLocked(lk, ctx_, deps_.sessions, session, false);
  }
}

}  // namespace kyn::app
