// The in-memory session store in front of kyn-core: lookup, ensure, create,
// persist with re-key, restore with repair, prune, plan flags and the selection file.

#include <algorithm>
#include <filesystem>
#include <optional>

#include "adapter/core_methods.h"
#include "adapter/gateway.h"
#include "adapter/mapping_state.h"
#include "app/conversation/conversation_readers.h"
#include "app/conversation/session_title.h"
#include "app/conversation/transcript_codec.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/session/session_repair.h"
#include "app/session/session_service.h"
#include "app/session/turn_handle.h"
#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"
#include "coreapi/approvals.h"
#include "jsonrpc/message.h"

namespace kyn::app {

namespace {

// Keeps the app's session records in shared state and matches them with the sessions kyn-core
// stores. A lookup tries the map in memory first, then rebuilds a record from kyn-core's listing
// and messages; a new session is made in kyn-core and then filed here. Methods ending in Locked
// need the state lock held by the caller and leave their kyn-core requests to After. A save is
// planned under the lock and run later, in line per record, and may move the record to a new id.
// Turn starts and the sandbox mode build on the same lookups.
bool newerSession(const conv::sessionState& a, const conv::sessionState& b) {
  if (a.UpdatedAt != b.UpdatedAt) return a.UpdatedAt > b.UpdatedAt;
  return a.ID.str() < b.ID.str();
}

bool isRecordingTool(std::string_view name) {
  return name.starts_with("recording_");
}

}  // namespace

// One shared instance for the whole program, so callers can match it with errors::Is. Its text
// does not contain "not found", so isSessionNotFoundErr does not recognise it and
// deleteSessionTolerable has to test for both.
const Error& errSessionNotFound() {
  static const Error err("file does not exist");
  return err;
}

// Matches on the message text, case-sensitively: "session not found" passes, "Not Found" does not.
// A null error counts as no match.
bool isSessionNotFoundErr(const Error* err) {
  return err && err->Message().find("not found") != std::string::npos;
}

// Tells whether a delete left the session gone. Success passes, and so does an error saying the
// session was not there to begin with, so pruneEmptySessionsLocked can drop its record in either
// case.
bool deleteSessionTolerable(const Error* err) {
  if (!err) return true;
  return errors::Is(*err, errSessionNotFound()) || isSessionNotFoundErr(err);
}

std::string SessionService::activeWorkspaceValue() const {
  return ctx_.state().Read([](const StateReadLock& lk) { return lk->activeWorkspace; });
}

std::string SessionService::currentSessionValue() const {
  return ctx_.state().Read([](const StateReadLock& lk) { return lk->currentSessionID; });
}

// Only looks in the map: despite the name it neither creates nor restores anything, and a blank or
// unknown id gives null. The pointer outlives the lock, but the record behind it changes in place,
// so its fields need the lock for reading as well.
SessionService::sessionRef SessionService::ensureSessionByIDLocked(const StateReadLock& lk, const Id& id) const
    KYN_REQUIRES_SHARED(lk) {
  const std::string& key = id;
  if (key.empty()) return nullptr;
  auto it = lk->sessions.find(key);
  return it == lk->sessions.end() ? nullptr : it->second;
}

// Runs the action on the stored record itself while the write lock is held, and passes its status
// through. An empty action succeeds before the lookup, even for an unknown id; otherwise an
// unknown id fails with errSessionNotFound.
Status SessionService::withSessionLocked(StateWriteLock& lk, const std::string& id,
                                         const std::function<Status(conv::sessionState&)>& action) KYN_REQUIRES(lk) {
  if (!action) return Ok();
  sessionRef s = ensureSessionByIDLocked(lk, id);
  if (!s) return Fail(errSessionNotFound());
  return action(*s);
}

// Finds a session for the workspace in a fixed order: the current record if it belongs there, the
// one kyn-core calls current, the latest known or listed one, and at last a newly created one. A
// blank argument falls back to the active workspace. If that is blank too, the result is a
// successful null, so callers must check the pointer as well as the error.
Result<SessionService::sessionRef> SessionService::ensureActiveSessionWithError(const Id& workspace) {
  // Each step reads or commits under the lock; kyn-core is asked in between.
  std::string ws;
  sessionRef current = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) -> sessionRef {
    ws = workspace;
    if (ws.empty()) ws = lk->activeWorkspace;
    if (ws.empty()) {
      lk->currentSessionID.clear();
      return nullptr;
    }
    // The workspace becomes active before a session for it is found, and stays active even when
    // creating one fails further down.
    lk->activeWorkspace = ws;
    sessionRef cur = ensureSessionByIDLocked(lk, lk->currentSessionID);
    return cur && sameWorkspacePath(cur->WorkspacePath.str(), ws) ? cur : nullptr;
  });
  if (ws.empty() || current) return current;
  // Needed only for the two restore paths, which return a record without selecting it.
  // createWorkspaceSession sets the current id itself.
  auto makeCurrent = [&](const sessionRef& s) {
    ctx_.state().Write([&](StateWriteLock& lk) { lk->currentSessionID = s->ID; });
    return s;
  };
  if (sessionRef s = restoreCurrentRuntimeSession(ws)) return makeCurrent(s);
  if (sessionRef s = latestSessionForWorkspace(ws)) return makeCurrent(s);
  auto created = createWorkspaceSession(ws, "新对话", "silent");
  if (!created) {
    // The current id may still name a session of another workspace here. It is cleared so that the
    // newly active workspace is not paired with it.
    ctx_.state().Write([&](StateWriteLock& lk) { lk->currentSessionID.clear(); });
    return Fail(created.error());
  }
  return *created;
}

// Scans all records; a blank workspace matches every one. Ties on the update time go to the
// smaller id, so the result does not depend on map order: with b and a both at 10 and c at 5, a
// wins.
SessionService::sessionRef SessionService::latestLocalSessionLocked(const StateReadLock& lk, const Id& workspace) const
    KYN_REQUIRES_SHARED(lk) {
  std::string ws = workspace;
  sessionRef best;
  for (const auto& [id, s] : lk->sessions) {
    if (!s || (!ws.empty() && !sameWorkspacePath(s->WorkspacePath.str(), ws))) continue;
    if (!best || newerSession(*s, *best)) best = s;
  }
  return best;
}

// Asks kyn-core only when no record of the workspace is in memory. A newer session known only to
// kyn-core is therefore not considered while an older local one exists. With a blank workspace the
// search ends in memory.
SessionService::sessionRef SessionService::latestSessionForWorkspace(const Id& workspace) {
  std::string ws = workspace;
  sessionRef best = ctx_.state().Read([&](const StateReadLock& lk)
                                          KYN_REQUIRES_SHARED(lk) { return latestLocalSessionLocked(lk, ws); });
  if (best || ws.empty()) return best;
  auto listed = listWorkspaceSessionsReadOnly(ws);
  if (!listed || listed->empty()) return nullptr;
  const adapter::SessionMeta* latest = nullptr;
  for (const auto& m : *listed) {
    // The same order as newerSession, applied to listed entries: latest SavedAt first, then the
    // smaller id.
    if (!latest || m.SavedAt > latest->SavedAt || (m.SavedAt == latest->SavedAt && m.ID < latest->ID)) latest = &m;
  }
  return restoreRuntimeSession(latest->ID, ws);
}

// Creates the session in kyn-core, files a record for it, makes it current here, and then stores
// the selection and tells kyn-core. Failure to create, or a blank id in the answer, returns before
// any local state is changed.
Result<SessionService::sessionRef> SessionService::createWorkspaceSession(const Id& workspace, const std::string& title,
                                                                          const std::string& noticeMode) {
  (void)noticeMode;
  // Made, then made current: a load between the two would read what the second drops.
  auto run = deps_.core->holdReadsDuring(adapter::coreMethod::CoreSetCurrentSessionRPC);
  adapter::SessionMeta meta = KYN_TRY(createWorkspaceSessionRPC(workspace, title, {}));
  std::string id = trimSpace(meta.ID);
  // A record under a blank key could never be found again.
  if (id.empty()) return Fail("session/create returned no session id");
  // Restoring goes through kyn-core's listing, and it may come back empty even though the session
  // was just made. The block below then looks in the map once more and, failing that, builds a
  // record from the create answer.
  sessionRef restored = restoreRuntimeSession(id, workspace);
  std::string sid;
  sessionRef s = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    sessionRef rec = restored ? restored : ensureSessionByIDLocked(lk, id);
    if (!rec) {
      rec = std::make_shared<conv::sessionState>();
      rec->ID = id;
      rec->Title = fallbackText(meta.Title, "新对话");
      rec->WorkspacePath = workspace;
      // The session already exists in kyn-core, so the record starts as persisted although no save
      // has run for it.
      rec->Persisted = true;
      rec->UpdatedAt = meta.SavedAt;
      lk->sessions[id] = rec;
    }
    lk->currentSessionID = rec->ID;
    lk->activeWorkspace = workspace;
    // Copied under the lock because a later re-key can change the record's id, while the steps
    // below run without the lock.
    sid = rec->ID;
    return rec;
  });
  persistWorkspaceAndSession(workspace, sid);
  deps_.core->tryCoreRPC("remember-workspace", workspace, "",
                         [&] { return deps_.rememberWorkspace(workspace, "foreground"); });
  deps_.core->tryCoreRPC("set-current-session", workspace, sid,
                         [&] { return deps_.setWorkspaceCurrentSession(workspace, sid); });
  return s;
}

// Freezes what a save needs, the messages and the title, so that the slow part can run without the
// lock. The id and workspace are left out on purpose: runSessionSave reads them when its turn
// comes.
SessionSavePlanPtr SessionService::planSessionSaveLocked(StateWriteLock& lk, const sessionRef& record)
    KYN_REQUIRES(lk) {
  (void)lk;
  if (!record) return nullptr;
  auto plan = std::make_shared<sessionSavePlan>();
  plan->record = record;
  // Only what changed since the last plan is copied while the lock is held.
  auto cache = transcriptCacheFor(record);
  // The previous snapshot serves as the base for the new one, and the result is stored back as the
  // base for the next plan. The write lock held by the caller keeps two plans from using this
  // field at once.
  plan->messages = conv::snapshotTranscript(record->Messages, cache->planned);
  cache->planned = plan->messages;
  plan->title = record->Title;
  // The place in line is taken under the same lock as the snapshot, so saves run in the order
  // their contents were taken. If plan 1 holds two messages and plan 2 holds three, plan 2 waits
  // even when its thread gets going first, and the longer transcript is written last.
  plan->place = sessionSaves_.Take(record.get());
  return plan;
}

// Waits for the record's earlier saves, then writes the messages, makes the session current in its
// workspace and renames it. The first step that fails ends the save, marks the record as not
// persisted and gives up the place. A null plan counts as success. It takes the state lock several
// times, so it must not be called with that lock held.
Status SessionService::runSessionSave(const SessionSavePlanPtr& plan) {
  if (!plan || !plan->record) return Ok();
  const sessionRef& record = plan->record;
  // A plan run a second time has no place left in the line.
  bool inLine = plan->place.Held();
  plan->place.Wait();
  auto failed = [&](Error err) -> Status {
    ctx_.state().Write([&](StateWriteLock&) { record->Persisted = false; });
    // Every way out after the wait gives up the place, and only after Persisted is written. The
    // next save's result is then not overwritten by this older one.
    plan->place.Release();
    return Fail(std::move(err));
  };
  // Saved, made current, titled: a load between two of them would read what the next drops.
  auto run = deps_.core->holdReadsDuring(adapter::coreMethod::CoreSaveSessionMessagesRPC);
  // The id may have moved since the plan, by an earlier save's re-key.
  auto [oldID, workspace] = ctx_.state().Read([&](const StateReadLock&) {
    return std::pair{record->ID, record->WorkspacePath};
  });
  // The saves in a record's line never overlap, so neither do the uses of its encoder.
  std::shared_ptr<transcriptCache> cache = inLine ? transcriptCacheFor(record) : nullptr;
  conv::TranscriptEncoder outOfLine;
  const auto& encoded = (cache ? cache->encoder : outOfLine).encode(plan->messages, ctx_.clock());
  auto saved = saveWorkspaceSessionMessagesForSession(workspace, oldID, encoded);
  if (!saved) return failed(saved.error());
  std::string id = oldID;
  // A blank answer or the same id means the session stayed where it was. For example, an old id s1
  // and an answer " s2 " move the record to s2, and the two calls below then name s2.
  if (std::string newID = trimSpace(*saved); !newID.empty() && newID != oldID) {
    ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      // Only the record as stored under the old id moves; a deleted one stays gone.
      if (ensureSessionByIDLocked(lk, oldID) == record) rekeySessionLocked(lk, oldID, newID, record);
    });
    id = newID;
  }
  // This runs for every save, so saving a session also makes it kyn-core's current one for its
  // workspace.
  if (auto st = deps_.setWorkspaceCurrentSession(workspace, id); !st) return failed(st.error());
  if (auto st = renameWorkspaceSessionRPC(workspace, id, plan->title); !st) return failed(st.error());
  ctx_.state().Write([&](StateWriteLock&) { record->Persisted = true; });
  plan->place.Release();
  return Ok();
}

// Keeps a short list in order of use, with the latest at the back. After A, B, C, D and then A
// again, the order is B, C, D, A, so a request for E drops B. A dropped record loses no data: its
// next plan and encoding just start from an empty cache. The shared pointer keeps a cache alive
// for a save still using it.
std::shared_ptr<SessionService::transcriptCache> SessionService::transcriptCacheFor(const sessionRef& record) {
  // A cache holds its transcript's encoding: only the sessions in use keep one.
  constexpr size_t kKept = 4;
  MutexLock lk(cachesMu_);
  // Expired entries go first, so they neither take up one of the four places nor push out a record
  // still in use.
  std::erase_if(caches_, [](const auto& e) { return e.first.expired(); });
  auto it = std::find_if(caches_.begin(), caches_.end(), [&](const auto& e) { return e.first.lock() == record; });
  std::pair<std::weak_ptr<conv::sessionState>, std::shared_ptr<transcriptCache>> entry;
  if (it != caches_.end()) {
    entry = std::move(*it);
    caches_.erase(it);
  } else {
    entry = {record, std::make_shared<transcriptCache>()};
    if (caches_.size() >= kKept) caches_.erase(caches_.begin());
  }
  caches_.push_back(entry);
  return entry.second;
}

// Plans and saves in one call, blocking until the record's earlier saves are done. Use
// persistSessionAfterLocked where the write lock is already held.
Status SessionService::persistSession(const sessionRef& record) {
  auto plan =
      ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) { return planSessionSaveLocked(lk, record); });
  return runSessionSave(plan);
}

// Like runSessionSave, but a failure also shows the user a notification under the given title. The
// status is still returned, so the caller can react as well.
Status SessionService::runSessionSaveOrNotify(const SessionSavePlanPtr& plan, const std::string& title) {
  auto st = runSessionSave(plan);
  if (!st)
    ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      ctx_.pushNotificationLocked(lk, title, st.error().Message(), "danger");
    });
  return st;
}

// Takes the snapshot now and saves once the lock has been let go, because runSessionSave takes the
// lock itself. Nobody is left to receive the status by then, so a failure goes to the log, besides
// clearing Persisted on the record.
void SessionService::persistSessionAfterLocked(StateWriteLock& lk, const sessionRef& record, const char* logEvent)
    KYN_REQUIRES(lk) {
  auto plan = planSessionSaveLocked(lk, record);
  if (!plan) return;
  // Copied into a string because the callback runs later, when the caller's text need not exist
  // any more.
  std::string event = logEvent;
  lk.After([this, plan, event] {
    if (auto st = runSessionSave(plan); !st) {
      std::string id = ctx_.state().Read([&](const StateReadLock&) { return plan->record->ID; });
      log::Warn(event, {{"session", id}, {"error", st.error().Message()}});
    }
  });
}

Result<std::string> SessionService::saveWorkspaceSessionMessagesForSession(
    const Id& workspace, const std::string& sessionID, const std::vector<adapter::SessionMessage>& messages) {
  return saveWorkspaceSessionMessagesRPC(workspace, sessionID, messages);
}

// The session map, the current id, the running conversations and the prompts are handed over
// together under one write lock, so no reader sees some of them under the old id and others under
// the new one.
void SessionService::rekeySessionLocked(StateWriteLock& lk, const std::string& oldID, const std::string& newID,
                                        const sessionRef& record) KYN_REQUIRES(lk) {
  conv::rekeySession(lk->sessions, lk->currentSessionID, lk->runningConversations, lk->prompts, oldID, newID, record);
}

// Returns the record in memory if it fits the workspace, and otherwise tries a restore. With a
// blank workspace any known record fits, and an unknown id has its workspace looked up first. A
// record known in another workspace still ends as null, because restoreRuntimeSession refuses it.
SessionService::sessionRef SessionService::findOrRestoreSession(const Id& workspace, const Id& sessionID) {
  const std::string& id = sessionID;
  if (id.empty()) return nullptr;
  std::string ws = workspace;
  // The record's workspace is compared under the lock: records change in place.
  bool inWorkspace = false;
  sessionRef known = ctx_.state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
    sessionRef s = ensureSessionByIDLocked(lk, id);
    inWorkspace = s && (ws.empty() || sameWorkspacePath(s->WorkspacePath.str(), ws));
    return s;
  });
  if (inWorkspace) return known;
  if (ws.empty()) ws = workspaceForSessionFromSnapshotReadOnly(id, runtimeSnapshotReadOnly());
  if (ws.empty()) return nullptr;
  return restoreRuntimeSession(id, ws);
}

// Restores the session kyn-core names as current for the workspace, and does not select it here:
// the caller does that. A snapshot passed in saves fetching one; null means fetch.
SessionService::sessionRef SessionService::restoreCurrentRuntimeSession(const Id& workspace,
                                                                        const adapter::RuntimeSnapshot* snapshot) {
  std::string id = currentSessionIDForWorkspaceReadOnly(workspace, snapshot);
  if (id.empty()) return nullptr;
  return restoreRuntimeSession(id, workspace, snapshot);
}

// Gives two answers. The flag says whether the id is in memory at all, the pointer whether it may
// be used for this workspace. Known with a null pointer means the record belongs elsewhere, and
// the caller must stop there instead of loading the id a second time.
SessionService::sessionRef SessionService::adoptKnownSessionLocked(StateWriteLock& lk, const std::string& id,
                                                                   const Id& workspace, bool& known) KYN_REQUIRES(lk) {
  sessionRef s = ensureSessionByIDLocked(lk, id);
  known = static_cast<bool>(s);
  if (!s) return nullptr;
  // A record without a workspace belongs to none yet: it takes the one named.
  if (s->WorkspacePath.empty()) {
    s->WorkspacePath = workspace;
  } else if (!workspace.empty() && !sameWorkspacePath(s->WorkspacePath.str(), workspace.str())) {
    return nullptr;
  }
  return s;
}

// Uses the record in memory when there is one; otherwise it settles the workspace, finds the id in
// that workspace's listing and builds the record from the entry. Null covers every miss: a blank
// id, a record of another workspace, a failed listing or an id that is not listed.
SessionService::sessionRef SessionService::restoreRuntimeSession(const Id& sessionID, const Id& workspace,
                                                                 const adapter::RuntimeSnapshot* snapshot) {
  const std::string& id = sessionID;
  if (id.empty()) return nullptr;
  std::string ws = workspace;
  bool known = false;
  sessionRef s = ctx_.state().Write([&](StateWriteLock& lk)
                                        KYN_REQUIRES(lk) { return adoptKnownSessionLocked(lk, id, ws, known); });
  if (known) return s;
  // A blank workspace is filled from the snapshot passed in, else from a fresh one, and at last
  // from the active workspace. The listing below is per workspace, so a wrong choice here would
  // miss the session.
  if (ws.empty() && snapshot)
    ws = workspaceForSessionFromSnapshotReadOnly(id, *snapshot);
  else if (ws.empty())
    ws = workspaceForSessionFromSnapshotReadOnly(id, runtimeSnapshotReadOnly());
  if (ws.empty()) ws = activeWorkspaceValue();
  auto listed = listWorkspaceSessionsReadOnly(ws);
  if (!listed) return nullptr;
  auto it = std::find_if(listed->begin(), listed->end(), [&](const adapter::SessionMeta& m) { return m.ID == id; });
  if (it == listed->end()) return nullptr;
  return restoreRuntimeSessionFromMeta(ws, *it);
}

// Restores every listed session of the workspace and returns the id to select: kyn-core's current
// one, or the first listed if it names none. A single session that fails to load is skipped
// without failing the rest. An empty or failed listing returns the default value.
SessionService::restoredSessions SessionService::restoreSessionsFromRuntime(const Id& workspace) {
  auto listed = listWorkspaceSessionsReadOnly(workspace);
  if (!listed || listed->empty()) return {};
  std::string current = trimSpace(currentSessionIDForWorkspaceReadOnly(workspace));
  for (const auto& meta : *listed) restoreRuntimeSessionFromMeta(workspace, meta);
  return {current.empty() ? listed->front().ID : current, true};
}

// Builds a record from a listing entry and kyn-core's stored messages, then repairs what a stopped
// app left behind: replies cut off midway and permission requests nobody can answer any more. An
// id already in memory returns its record untouched, except that a missing workspace is filled in.
SessionService::sessionRef SessionService::restoreRuntimeSessionFromMeta(const Id& workspace,
                                                                         const adapter::SessionMeta& meta) {
  std::string id = trimSpace(meta.ID);
  std::string ws = workspace;
  if (id.empty()) return nullptr;
  auto adoptKnown = [&](StateWriteLock& lk) KYN_REQUIRES(lk) -> sessionRef {
    sessionRef s = ensureSessionByIDLocked(lk, id);
    if (s && s->WorkspacePath.empty()) s->WorkspacePath = ws;
    return s;
  };
  if (sessionRef s = ctx_.state().Write(adoptKnown)) return s;

  // Built outside the lock: nobody else sees the record before it is stored.
  auto loaded = loadWorkspaceSessionMessagesReadOnly(ws, id);
  if (!loaded) return nullptr;
  auto s = std::make_shared<conv::sessionState>();
  s->ID = id;
  s->Title = firstNonEmptyString({meta.Title, meta.Preview, "历史会话"});
  s->WorkspacePath = ws;
  s->Messages = conv::chatMessagesFromRuntime(*loaded);
  s->Persisted = true;
  s->UpdatedAt = meta.SavedAt;
  // Asked before the record is stored, since this calls kyn-core and the block below holds the
  // write lock.
  auto pendingRecording = pendingRecordingApprovals(*s);

  // The second lookup and the insert share one write lock. Two callers may both have loaded the
  // messages, but only the first stores its record and the other receives that same one.
  return ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) -> sessionRef {
    // Restored meanwhile by another caller: theirs is the record.
    // Called by name: the lock analysis loses the token through an operator call.
    if (sessionRef other = adoptKnown.operator()(lk)) return other;
    lk->sessions[id] = s;
    // The prompts are restored first, because the ids returned here decide what is spared: the
    // replies these requests belong to are not marked as interrupted, and their approvals are not
    // cancelled.
    std::set<std::string> live = deps_.restorePermissionPrompts(lk, *s, pendingRecording);
    bool changed = conv::normalizeInterruptedAssistantMessagesExcept(s->Messages, ctx_.t("conversation.interrupted"),
                                                                     live, ctx_.clock());
    // A permission request that belongs to no reply would wait in kyn-core for ever.
    bool orphaned = std::any_of(pendingRecording.begin(), pendingRecording.end(),
                                [&](const auto& a) { return !live.contains(trimSpace(a.ApprovalID)); });
    if (changed || orphaned) cancelPendingApprovalsForSessionLocked(lk, id, live);
    // The repaired text exists only in memory so far. Without this save the next restore would
    // find the same interrupted replies again.
    if (changed) persistSessionAfterLocked(lk, s, "bridge.session.normalize_interrupted.persist_failed");
    return s;
  });
}

// Fetches the session's pending approvals only if its messages show a recording tool or a pending
// system permission, which spares other sessions the request. Only recording_prepare entries with
// an id are returned. If the request fails the result is empty, so the caller treats the session
// as having none.
std::vector<coreapi::PendingApprovalItem> SessionService::pendingRecordingApprovals(const conv::sessionState& record) {
  bool involved = false;
  for (const auto& m : record.Messages) {
    for (const auto& item : m.Items) {
      if (isRecordingTool(item.ToolName) ||
          (item.Approval && item.Approval->Kind == "system_permission" && item.Approval->State == "pending")) {
        involved = true;
      }
    }
  }
  if (!involved) return {};
  auto pending = listPendingApprovalsRPC(record.ID);
  if (!pending) {
    log::Warn("recording.permission.restore_failed", {{"session", record.ID}, {"error", pending.error().Message()}});
    return {};
  }
  std::vector<coreapi::PendingApprovalItem> out;
  for (const auto& a : pending->Approvals)
    if (a.ToolName == "recording_prepare" && !trimSpace(a.ApprovalID).empty()) out.push_back(a);
  return out;
}

// Drops the session's cards at once and cancels the approvals in kyn-core after the lock is let
// go. Cards for system permissions stay. One failed answer is logged and the remaining approvals
// are still handled.
void SessionService::cancelPendingApprovalsForSessionLocked(StateWriteLock& lk, const Id& sessionID,
                                                            const std::set<std::string>& spared) KYN_REQUIRES(lk) {
  std::string id = sessionID;
  // A blank id would otherwise match cards that carry no session.
  if (id.empty()) return;
  std::erase_if(lk->prompts, [&](const auto& entry) {
    const auto& card = entry.second.Card;
    return card.SessionID == id && card.Kind != "system_permission";
  });
  lk.After([this, id, spared] {
    auto pending = listPendingApprovalsRPC(id);
    if (!pending) {
      log::Warn("bridge.session.cancel_pending_approvals.list_failed",
                {{"session", id}, {"error", pending.error().Message()}});
      return;
    }
    for (const auto& a : pending->Approvals) {
      if (trimSpace(a.ApprovalID).empty() || spared.contains(trimSpace(a.ApprovalID))) continue;
      if (auto st = respondApprovalDecisionRPC(a.ApprovalID, "cancel"); !st) {
        log::Warn("bridge.session.cancel_pending_approvals.respond_failed",
                  {{"session", id}, {"approval_id", a.ApprovalID}, {"error", st.error().Message()}});
      }
    }
  });
}

int64_t SessionService::pendingPromptCountLocked(const StateReadLock& lk, std::string_view sessionID) const
    KYN_REQUIRES_SHARED(lk) {
  std::string_view id = TrimAscii(sessionID);  // as an Id trims, without a copy per watchdog poll
  if (id.empty()) return 0;
  return std::count_if(lk->prompts.begin(), lk->prompts.end(),
                       [&](const auto& entry) { return entry.second.Card.SessionID == id; });
}

// Removes sessions without messages that are neither in use nor the one kept for their workspace.
// Sessions are chosen under the lock, deleted in kyn-core after it, and leave the map last. With
// empty sessions A at 10 and B at 20 in one workspace and neither current, B is kept and A goes.
void SessionService::pruneEmptySessionsLocked(StateWriteLock& lk) KYN_REQUIRES(lk) {
  std::string current = lk->currentSessionID;
  // One record kept per workspace: the current session there, else the newest.
  std::map<std::string, sessionRef> kept;
  std::set<std::string> currentChosen;
  for (const auto& [id, s] : lk->sessions) {
    if (!s) continue;
    std::string key = workspacePathKey(s->WorkspacePath.str());
    // Once the current session holds the place, no newer record may take it. If a newer one was
    // seen earlier, the assignment below replaces it.
    if (currentChosen.contains(key)) continue;
    if (s->ID == current) {
      kept[key] = s;
      currentChosen.insert(key);
      continue;
    }
    auto it = kept.find(key);
    if (it == kept.end() || newerSession(*s, *it->second)) kept[key] = s;
  }
  // The id and workspace are copied now: the deletes run after the lock is let go.
  struct doomedSession {
    sessionRef record;
    std::string id, workspace;
  };
  std::vector<doomedSession> doomed;
  for (const auto& [id, s] : lk->sessions) {
    if (!s || s->ID == current) continue;
    auto k = kept.find(workspacePathKey(s->WorkspacePath.str()));
    if (k != kept.end() && k->second == s) continue;
    // Work in progress protects a session even without messages: a running turn, a call for
    // attention or, on the next line, a running conversation or an open prompt.
    if (s->Running || s->NeedsAttention || !s->Messages.empty()) continue;
    if (lk->runningConversations.contains(id) || pendingPromptCountLocked(lk, id) > 0) continue;
    doomed.push_back({s, s->ID, s->WorkspacePath});
  }
  if (doomed.empty()) return;
  lk.After([this, doomed] {
    std::vector<sessionRef> deleted;
    for (const auto& d : doomed) {
      auto st = deleteWorkspaceSessionRPC(d.workspace, d.id);
      // A real failure keeps the record in the map, so a later prune can try again. Already gone
      // in kyn-core counts as deleted.
      if (!st && !deleteSessionTolerable(&st.error())) {
        log::Warn("bridge.session.prune_empty.delete_failed",
                  {{"session", d.id}, {"workspace", d.workspace}, {"error", st.error().Message()}});
        continue;
      }
      log::Info("bridge.session.prune_empty", {{"session", d.id}, {"workspace", d.workspace}});
      deleted.push_back(d.record);
    }
    ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      for (const auto& s : deleted) {
        // The map is checked again because time has passed since the choice: the entry is removed
        // only if it still holds this very record, not another one stored under the same id.
        if (ensureSessionByIDLocked(lk, s->ID) == s) lk->sessions.erase(s->ID);
      }
    });
  });
}

// An id without an entry means plan mode is off, so unknown and blank ids give false.
bool SessionService::sessionPlanMode(const Id& sessionID) const {
  const std::string& id = sessionID;
  if (id.empty()) return false;
  return ctx_.state().Read([&](const StateReadLock& lk) {
    auto it = lk->sessionPlanOn.find(id);
    return it != lk->sessionPlanOn.end() && it->second;
  });
}

// Switching off erases the entry instead of storing false, so the map grows only with the sessions
// that have plan mode on.
void SessionService::setSessionPlanMode(const Id& sessionID, bool on) {
  const std::string& id = sessionID;
  if (id.empty()) return;
  ctx_.state().Write([&](StateWriteLock& lk) {
    if (on) {
      lk->sessionPlanOn[id] = true;
    } else {
      lk->sessionPlanOn.erase(id);
    }
  });
}

void SessionService::persistWorkspaceAndSession(const Id& workspace, const std::string& sessionID) {
  deps_.persistWorkspaceSelection(workspace, sessionID);
}

// kyn-core's session and turn operations as the bridge uses them. Texts that name
// things (workspaces, ids, titles) are trimmed before they are sent; contents are not.
namespace {

// Gives a JSON null both for a missing key and for metadata that is not an object, so callers can
// read any key without checking first.
Json metadataMember(const Json& metadata, const char* key) {
  if (!metadata.is_object()) return nullptr;
  auto it = metadata.find(key);
  return it == metadata.end() ? Json() : *it;
}

}  // namespace

// Interrupt is set only when there is a gateway and a turn id to name; callers must check it
// before calling. The closure holds the gateway by shared pointer, so it stays alive as long as
// the handle does.
conversationTurnHandle conversationGatewayTurnHandle(const std::shared_ptr<adapter::bridgeRuntimeGateway>& gateway,
                                                     const Id& sessionID, adapter::EventQueue events,
                                                     const Id& turnID) {
  conversationTurnHandle h;
  h.Events = std::move(events);
  h.TurnID = turnID;
  if (gateway && !h.TurnID.empty()) {
    h.Interrupt = [gateway, session = sessionID.str(), turn = h.TurnID](const Context& ctx) {
      return gateway->CoreInterruptTurnRPC(ctx, session, turn);
    };
  }
  return h;
}

// Turns kyn-core's sessions into listing entries. Entries with a blank id are dropped, and ids are
// trimmed, which lets restoreRuntimeSession compare them directly.
std::vector<adapter::SessionMeta> sessionMetasFromCoreAPI(const std::vector<coreapi::Session>& sessions) {
  std::vector<adapter::SessionMeta> out;
  for (const auto& s : sessions) {
    adapter::SessionMeta m;
    m.ID = trimSpace(s.ID);
    if (m.ID.empty()) continue;
    // A session never updated is dated by its creation, so it still sorts properly among the
    // others.
    m.SavedAt = s.UpdatedAt.IsZero() ? s.CreatedAt : s.UpdatedAt;
    m.Model = trimSpace(conv::metadataString(metadataMember(s.Metadata, "model")));
    m.Summary = trimSpace(conv::metadataString(metadataMember(s.Metadata, "summary")));
    m.Preview = trimSpace(conv::metadataString(metadataMember(s.Metadata, "preview")));
    m.Title = trimSpace(conv::metadataString(metadataMember(s.Metadata, "title")));
    m.SandboxMode = trimSpace(conv::metadataString(metadataMember(s.Metadata, "sandbox_mode")));
    m.Rounds = json::SaturatedInteger<int64_t>(metadataMember(s.Metadata, "rounds"));
    m.Tokens = json::SaturatedInteger<int64_t>(metadataMember(s.Metadata, "tokens"));
    // A session without a title goes by its id, so no entry returned here has an empty title.
    if (m.Title.empty()) m.Title = m.ID;
    out.push_back(std::move(m));
  }
  return out;
}

// Matches the kind after trimming and lowercasing, so " Image " counts. The paths also stay in the
// attachments; the request carries both lists.
std::vector<std::string> imagePathsFromRuntimeAttachments(const std::vector<adapter::Attachment>& attachments) {
  std::vector<std::string> paths;
  for (const auto& a : attachments) {
    if (toLowerASCII(trimSpace(a.Kind)) == "image") paths.push_back(a.Path);
  }
  return compactPaths(paths);
}

// --- Turns ---------------------------------------------------------------------------

bool rejectedBeforeTurnStart(const Error& err) {
  auto rpc = jsonrpc::AsRPCError(err);
  return rpc && rpc->Code == kInvalidParams;
}

// Picks a session if none is named, starts the turn and returns a handle to its events. A failed
// start is tried once more after ensureSessionForTurnRPC has resumed or recreated the session. If
// that gives no session, the first error is the one returned.
Result<conversationTurnHandle> SessionService::startConversationTurnRPC(
    const Context& ctx, const Id& sessionID, const std::string& input, const Id& turnID,
    const std::vector<adapter::Attachment>& attachments) {
  GatewayPtr gw = KYN_TRY(requireRuntimeGateway(deps_.core));
  std::string session = sessionID;
  std::string turn = turnID;
  std::vector<std::string> imagePaths = imagePathsFromRuntimeAttachments(attachments);
  if (session.empty()) session = resolveOrCreateSessionRPC();
  if (session.empty()) return Fail("session_id is required: failed to resolve or create a session");

  auto stream = callStartTurnStreamRPC(ctx, session, input, turn, attachments, imagePaths);
  // A start the user stopped is not tried again.
  if (!stream && !ctx.Done() && !rejectedBeforeTurnStart(stream.error())) {
    // kyn-core may have lost the session (a restart); once, in a session it knows.
    if (std::string again = ensureSessionForTurnRPC(session); !again.empty()) {
      // The handle must carry the id the turn really runs in, because Interrupt sends that id. The
      // turn id likewise comes from kyn-core's answer and not from the argument.
      session = again;
      stream = callStartTurnStreamRPC(ctx, session, input, turn, attachments, imagePaths);
    }
  }
  if (!stream) return Fail(stream.error());
  conversationTurnHandle h = conversationGatewayTurnHandle(gw, session, stream->Events, stream->Turn.ID);
  h.SessionID = session;
  return h;
}

// Builds the request from the input, the attachments and the settings in force at the moment of
// the call. A second attempt therefore reads the memory setting and the plan flag afresh.
Result<adapter::TurnStream> SessionService::callStartTurnStreamRPC(const Context& ctx, const std::string& sessionID,
                                                                   const std::string& input, const std::string& turnID,
                                                                   const std::vector<adapter::Attachment>& attachments,
                                                                   const std::vector<std::string>& imagePaths) {
  attachments::PreparedInput prepared = KYN_TRY(adapter::CoreAPITurnInput(input, attachments));
  coreapi::StartTurnRequest req;
  req.SessionID = sessionID;
  req.TurnID = turnID;
  req.Input = prepared.Input;
  req.ImagePaths = imagePaths;
  req.Attachments = prepared.Attachments;
  // Collaboration is set only when plan mode is on; otherwise the field is left out of the
  // request.
  if (sessionPlanMode(sessionID)) req.Collaboration = coreapi::CollaborationMode{.Mode = "plan"};
  bool useMemory = deps_.useMemory();
  req.UseMemory = useMemory;
  log::Debug("bridge.core_rpc.turn_start", {{"use_memory", useMemory}, {"source", "app"}});
  // Request streaming is an optional interface of the gateway. A gateway without it fails the cast
  // and gives an error, as does having no gateway at all.
  auto streamer =
      std::dynamic_pointer_cast<adapter::bridgeRuntimeGatewayRequestTurnStreamer>(deps_.core->runtimeGatewayValue());
  if (!streamer) return Fail("runtime gateway does not support turn/start request streaming");
  return streamer->CoreStartTurnStreamWithRequestRPC(ctx, req);
}

// Returns kyn-core's current session for the active workspace, or creates an untitled one there.
// Any failure gives an empty string, with the cause in the log when kyn-core refused. It files no
// record in the map and selects nothing here.
std::string SessionService::resolveOrCreateSessionRPC() {
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  if (!gw) return {};
  std::string ws = activeWorkspaceValue();
  if (ws.empty()) return {};
  auto current = gw->CoreCurrentSessionRPC(coreCtx(), ws);
  if (!current) {
    log::Warn("bridge.core_rpc.read_failed",
              {{"domain", "current-session"}, {"workspace", ws}, {"error", current.error().Message()}});
    return {};
  }
  if (std::string id = trimSpace(current->ID); !id.empty()) return id;
  auto created = gw->CoreCreateSessionRPC(coreCtx(), ws, "", "gui", {});
  if (!created) {
    log::Warn("bridge.core_rpc.write_failed",
              {{"domain", "create-session"}, {"workspace", ws}, {"error", created.error().Message()}});
    return {};
  }
  return trimSpace(created->ID);
}

// Gets kyn-core to know the session again. Resuming keeps the id; if that fails, a new session is
// created from the title and messages held here and the record moves to its id. An empty result
// means there is nothing to retry in.
std::string SessionService::ensureSessionForTurnRPC(const Id& sessionID) {
  const std::string& id = sessionID;
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  if (id.empty() || !gw) return {};
  std::string ws;
  std::string title = "新对话";
  std::vector<adapter::SessionMessage> messages;
  std::vector<conv::ChatMessage> held;
  ctx_.state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
    if (sessionRef s = ensureSessionByIDLocked(lk, id)) {
      ws = s->WorkspacePath;
      title = s->Title;
      // Only the copy is made under the lock; converting it to kyn-core's message form happens
      // outside, so a long transcript does not hold up others.
      held = s->Messages;
    }
  });
  messages = conv::sessionMessagesFromChatMessages(held, ctx_.clock());
  if (ws.empty()) ws = activeWorkspaceValue();
  if (ws.empty()) return {};
  auto resumed = gw->CoreResumeSessionRPC(coreCtx(), ws, id);
  if (resumed) return id;
  log::Warn(
      "bridge.core_rpc.read_failed",
      {{"domain", "resume-session"}, {"session_id", id}, {"workspace", ws}, {"error", resumed.error().Message()}});
  auto created = gw->CoreCreateSessionRPC(coreCtx(), ws, trimSpace(title), "gui", messages);
  if (!created) return {};
  std::string newID = trimSpace(created->ID);
  // An unchanged id needs no move, and a blank one goes back as a failure, leaving the record
  // where it is.
  if (newID.empty() || newID == id) return newID;
  ctx_.state().Write([&](StateWriteLock& lk)
                         KYN_REQUIRES(lk) { rekeySessionLocked(lk, id, newID, ensureSessionByIDLocked(lk, id)); });
  return newID;
}

// Continues an existing turn. Unlike startConversationTurnRPC it makes a single attempt, so a
// failure goes straight back to the caller.
Result<conversationTurnHandle> SessionService::startResumeConversationTurnRPC(const Context& ctx, const Id& sessionID,
                                                                              const Id& turnID) {
  GatewayPtr gw = KYN_TRY(requireRuntimeGateway(deps_.core));
  std::string session = sessionID;
  std::string turn = turnID;
  if (session.empty()) session = resolveOrCreateSessionRPC();
  if (session.empty()) return Fail("session_id is required: failed to resolve session for turn resume");
  auto streamer = std::dynamic_pointer_cast<adapter::bridgeRuntimeGatewayResumeTurnStreamer>(gw);
  if (!streamer) return Fail("runtime gateway does not support turn/resume streaming");
  adapter::TurnStream stream = KYN_TRY(streamer->CoreResumeTurnStreamRPC(ctx, session, turn));
  conversationTurnHandle h = conversationGatewayTurnHandle(gw, session, stream.Events, stream.Turn.ID);
  h.SessionID = session;
  return h;
}

// --- Sessions --------------------------------------------------------------------------

Result<std::vector<adapter::SessionMeta>> SessionService::listWorkspaceSessionsReadOnly(const Id& workspace) {
  auto listed = coreValueOrRequire<std::vector<coreapi::Session>>(
      deps_.core, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreListSessionsRPC(coreCtx(), workspace); });
  if (!listed) return Fail(listed.error());
  return sessionMetasFromCoreAPI(*listed);
}

Status SessionService::resumeWorkspaceSessionRPC(const Id& workspace, const Id& sessionID) {
  const std::string& id = sessionID;
  if (id.empty()) return Fail("session id required");
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) -> Status {
    KYN_TRY(gw.CoreResumeSessionRPC(coreCtx(), workspace, id));
    return Ok();
  });
}

Result<adapter::SessionMeta> SessionService::createWorkspaceSessionRPC(
    const Id& workspace, const std::string& title, const std::vector<adapter::SessionMessage>& messages) {
  return coreValueOrRequire<adapter::SessionMeta>(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreCreateSessionRPC(coreCtx(), workspace, trimSpace(title), "gui", messages);
  });
}

Result<std::string> SessionService::saveWorkspaceSessionMessagesRPC(
    const Id& workspace, const Id& sessionID, const std::vector<adapter::SessionMessage>& messages) {
  const std::string& id = sessionID;
  auto saved = coreValueOrRequire<adapter::SessionMeta>(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreSaveSessionMessagesRPC(coreCtx(), workspace, id, messages);
  });
  if (!saved) return Fail(saved.error());
  // The id in the answer may differ from the one sent, and runSessionSave then moves the record. A
  // blank one is replaced by the id sent, which reads as no move.
  return fallbackText(saved->ID, id);
}

Status SessionService::renameWorkspaceSessionRPC(const Id& workspace, const Id& sessionID, const std::string& title) {
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) -> Status {
    KYN_TRY(gw.CoreRenameSessionRPC(coreCtx(), workspace, sessionID, trimSpace(title)));
    return Ok();
  });
}

Status SessionService::deleteWorkspaceSessionRPC(const Id& workspace, const Id& sessionID) {
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreDeleteSessionRPC(coreCtx(), workspace, sessionID);
  });
}

Status SessionService::archiveSessionRPC(const Id& sessionID, bool archived) {
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreArchiveSessionRPC(coreCtx(), sessionID, archived);
  });
}

Result<std::vector<adapter::SessionMessage>> SessionService::loadWorkspaceSessionMessagesReadOnly(const Id& workspace,
                                                                                                  const Id& sessionID) {
  return coreValueOrRequire<std::vector<adapter::SessionMessage>>(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreLoadSessionMessagesRPC(coreCtx(), workspace, sessionID);
  });
}

// Builds cards straight from kyn-core's list without filing records. A missing gateway and a
// failed request both look like an empty archive to the caller.
std::vector<SessionCard> SessionService::loadArchivedSessionCardsReadOnly() {
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  if (!gw) return {};
  auto listed = gw->CoreListArchivedSessionsRPC(coreCtx());
  if (!listed) return {};
  std::vector<SessionCard> cards;
  for (const auto& s : *listed) {
    SessionCard c;
    c.id = s.ID;
    Json title = metadataMember(s.Metadata, "title");
    // Metadata can hold any JSON type, so the type is checked before the text is read. A number or
    // a string of blanks gets the default title.
    c.title = title.is_string() && !trimSpace(title.get<std::string>()).empty() ? trimSpace(title.get<std::string>())
                                                                                : "Archived Chat";
    c.workspacePath = s.WorkspaceRoot;
    c.updatedAt = FormatRFC3339(s.UpdatedAt);
    c.persisted = true;
    c.archived = true;
    cards.push_back(std::move(c));
  }
  return cards;
}

// Returns an empty snapshot when there is no gateway. Callers need no check of their own: they
// find nothing in it and go on to their next source.
adapter::RuntimeSnapshot SessionService::runtimeSnapshotReadOnly() {
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  if (!gw) return {};
  return coreOnlyValue<adapter::RuntimeSnapshot>(
      gw, {}, [](adapter::bridgeRuntimeGateway& g) { return g.CoreRuntimeSnapshotRPC(coreCtx()); });
}

namespace {
// kyn-core's current session of the workspace (blank: of any) as its snapshot names it.
template <class Snapshot>
std::string currentSessionInSnapshot(const Snapshot& snap, const std::string& ws) {
  for (const auto& w : snap.Workspaces) {
    if (sameWorkspacePath(w.Path, ws) && !trimSpace(w.CurrentSessionID).empty()) return trimSpace(w.CurrentSessionID);
  }
  if (const auto& cur = snap.CurrentSession; cur && (ws.empty() || sameWorkspacePath(cur->WorkspacePath, ws)))
    return trimSpace(cur->ID);
  return {};
}
}  // namespace

// Looks in the snapshot passed in, or fetches the state snapshot if there is none. When that fails
// or names no session, kyn-core is asked directly. An empty result means no current session is
// known.
std::string SessionService::currentSessionIDForWorkspaceReadOnly(const Id& workspace,
                                                                 const adapter::RuntimeSnapshot* snapshot) {
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  if (!gw) return {};
  std::string ws = workspace;
  if (snapshot) {
    if (std::string id = currentSessionInSnapshot(*snapshot, ws); !id.empty()) return id;
  } else if (auto snap = gw->CoreStateSnapshotRPC(coreCtx()); !snap) {
    log::Warn("bridge.core_rpc.read_failed",
              {{"domain", "state-snapshot"}, {"workspace", ws}, {"error", snap.error().Message()}});
  } else if (std::string id = currentSessionInSnapshot(*snap, ws); !id.empty()) {
    return id;
  }
  auto current = gw->CoreCurrentSessionRPC(coreCtx(), ws);
  if (!current) {
    log::Warn("bridge.core_rpc.read_failed",
              {{"domain", "current-session"}, {"workspace", ws}, {"error", current.error().Message()}});
    return {};
  }
  return trimSpace(current->ID);
}

namespace {
std::string resolveWorkspaceFromCore(adapter::bridgeRuntimeGateway& gw, const std::string& id) {
  auto r = gw.ResolveSessionWorkspace(id);
  if (!r) {
    log::Warn("bridge.core_rpc.read_failed",
              {{"domain", "resolve-session-workspace"}, {"session_id", id}, {"error", r.error().Message()}});
    return {};
  }
  return trimSpace(*r);
}
}  // namespace

// Tries the snapshot's current session, then its session list, and asks kyn-core last. An entry
// that matches but has a blank workspace does not end the search.
std::string SessionService::workspaceForSessionFromSnapshotReadOnly(const Id& sessionID,
                                                                    const adapter::RuntimeSnapshot& snapshot) {
  const std::string& id = sessionID;
  if (id.empty()) return {};
  if (const auto& cur = snapshot.CurrentSession; cur && trimSpace(cur->ID) == id) {
    if (std::string ws = trimSpace(cur->WorkspacePath); !ws.empty()) return ws;
  }
  for (const auto& s : snapshot.Sessions) {
    if (s.ID != id) continue;
    if (std::string ws = trimSpace(s.WorkspacePath); !ws.empty()) return ws;
  }
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  if (!gw) return {};
  return resolveWorkspaceFromCore(*gw, id);
}

std::string SessionService::resolveSessionWorkspaceReadOnly(const Id& sessionID) {
  const std::string& id = sessionID;
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  if (id.empty() || !gw) return {};
  if (std::string ws = workspaceForSessionFromSnapshotReadOnly(id, runtimeSnapshotReadOnly()); !ws.empty()) return ws;
  return resolveWorkspaceFromCore(*gw, id);
}

std::string SessionService::configPathReadOnly() {
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  return gw ? trimSpace(gw->CoreConfigPath()) : std::string();
}

std::string SessionService::coreConfigPathReadOnly() {
  return configPathReadOnly();
}

// --- Approvals the store cancels ----------------------------------------------------------

Result<coreapi::PendingApprovalList> SessionService::listPendingApprovalsRPC(const Id& sessionID) {
  const std::string& id = sessionID;
  if (id.empty()) return Fail("session id required");
  return coreValueOrRequire<coreapi::PendingApprovalList>(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreApprovalListRPC(coreCtx(), {.SessionID = id});
  });
}

Status SessionService::respondApprovalDecisionRPC(const Id& approvalID, const std::string& decision) {
  const std::string& id = approvalID;
  if (id.empty()) return Fail("approval id required");
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreRespondApprovalRPC(coreCtx(), id, decision);
  });
}

// The sandbox mode kyn-core runs a session's turns in. A relaunched kyn-core
// starts with its own default, so the mode is applied again once per relaunch.
std::string SessionService::sessionSandboxModeReadOnly(const Id& sessionID) {
  const std::string& id = sessionID;
  if (id.empty()) return "";
  std::string workspace = workspaceForSessionFromSnapshotReadOnly(id, runtimeSnapshotReadOnly());
  if (workspace.empty()) workspace = activeWorkspaceValue();
  auto list = listWorkspaceSessionsReadOnly(workspace);
  if (!list) return "";
  for (const auto& meta : *list)
    if (meta.ID == id) return trimSpace(meta.SandboxMode);
  return "";
}

// Works out the mode, applies it to the workspace and returns it. A failure to apply is only
// logged, so the returned mode is the one wanted, not proof that kyn-core uses it.
std::string SessionService::syncSandboxModeForSession(const Id& workspace, const Id& sessionID) {
  std::string ws = workspace;
  const std::string& id = sessionID;
  std::string mode;
  if (!id.empty()) {
    mode = NormalizeSandboxMode(sessionSandboxModeReadOnly(id));
  } else {
    // Without a session the workspace's settings document decides.
    mode = NormalizeSandboxMode(deps_.workspaceSandboxMode(ws));
  }
  Status st = deps_.applySandboxMode(ws, mode);
  if (!st)
    log::Warn("bridge.settings.sync_sandbox_mode.failed",
              {{"workspace", ws}, {"mode", mode}, {"error", st.error().Message()}});
  return mode;
}

// Acts only when the gateway can count kyn-core's relaunches and the count is above zero. The
// sandbox mode is then applied for the active workspace and current session as they are now.
void SessionService::restoreSandboxAfterCoreRestart() {
  auto gateway = deps_.core->runtimeGatewayValue();
  auto* gen = dynamic_cast<adapter::bridgeRuntimeGatewayRestartGeneration*>(gateway.get());
  if (!gen) return;
  uint64_t now = gen->CoreRestartGeneration();
  if (now == 0) return;
  uint64_t seen = sandboxRestoreGen.load();
  // Each relaunch is handled by exactly one caller, however many race here.
  do {
    if (seen == now) return;
  } while (!sandboxRestoreGen.compare_exchange_weak(seen, now));
  syncSandboxModeForSession(activeWorkspaceValue(), currentSessionValue());
}

}  // namespace kyn::app
