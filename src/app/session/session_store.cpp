// The in-memory session store in front of kyn-core: lookup, ensure, create,
// persist with re-key, restore with repair, prune, plan flags and the selection file.

#include <algorithm>
#include <filesystem>

#include "adapter/core_methods.h"
#include "app/conversation/session_title.h"
#include "app/conversation/transcript_codec.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/session/session_repair.h"
#include "app/session/session_service.h"
#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"
#include "coreapi/approvals.h"

namespace kyn::app {

namespace {

// Orders records by UpdatedAt, latest first, and settles a tie by the smaller id, so the pick does
// not depend on the order the records are walked in. With UpdatedAt 50 on both "a" and "b", "a"
// counts as the newer.
bool newerSession(const conv::sessionState& a, const conv::sessionState& b) {
  if (a.UpdatedAt != b.UpdatedAt) return a.UpdatedAt > b.UpdatedAt;
  return a.ID.str() < b.ID.str();
}

bool isRecordingTool(std::string_view name) {
  return name.starts_with("recording_");
}

}  // namespace

const Error& errSessionNotFound() {
  static const Error err("file does not exist");
  return err;
}

// A case-sensitive text match on the message. The shared error reads "file does not exist" and
// would not match here, which is why deleteSessionTolerable tests for both.
bool isSessionNotFoundErr(const Error* err) {
  return err && err->Message().find("not found") != std::string::npos;
}

// Null means the delete succeeded, so it is tolerable too.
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

// The caller gets a share of the record, which stays alive even if it is erased from the map
// later. Its fields still change in place, so they are read under the lock.
SessionService::sessionRef SessionService::ensureSessionByIDLocked(const StateReadLock& lk, const Id& id) const
    KYN_REQUIRES_SHARED(lk) {
  const std::string& key = id;
  if (key.empty()) return nullptr;
  auto it = lk->sessions.find(key);
  return it == lk->sessions.end() ? nullptr : it->second;
}

Status SessionService::withSessionLocked(StateWriteLock& lk, const std::string& id,
                                         const std::function<Status(conv::sessionState&)>& action) KYN_REQUIRES(lk) {
  // Checked before the lookup: with no action, even an unknown id gives Ok.
  if (!action) return Ok();
  sessionRef s = ensureSessionByIDLocked(lk, id);
  if (!s) return Fail(errSessionNotFound());
  return action(*s);
}

// Tries the cheapest source first: the current record in memory, kyn-core's current session, the
// latest one, then a new one. The active workspace is switched in the first step and stays
// switched even when the later steps fail.
Result<SessionService::sessionRef> SessionService::ensureActiveSessionWithError(const Id& workspace) {
  // Each step reads or commits under the lock; kyn-core is asked in between.
  std::string ws;
  sessionRef current = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) -> sessionRef {
    ws = workspace;
    if (ws.empty()) ws = lk->activeWorkspace;
    if (ws.empty()) {
      // Without a workspace no session can be current. The empty ws then makes the check below
      // return null without an error.
      lk->currentSessionID.clear();
      return nullptr;
    }
    lk->activeWorkspace = ws;
    sessionRef cur = ensureSessionByIDLocked(lk, lk->currentSessionID);
    // A current session that belongs to another workspace does not count, and the search goes on
    // for ws.
    return cur && sameWorkspacePath(cur->WorkspacePath.str(), ws) ? cur : nullptr;
  });
  if (ws.empty() || current) return current;
  // Runs after the restore has let go of the lock, so it takes the lock itself, and reads the id
  // under it because a re-key may change it.
  auto makeCurrent = [&](const sessionRef& s) {
    ctx_.state().Write([&](StateWriteLock& lk) { lk->currentSessionID = s->ID; });
    return s;
  };
  if (sessionRef s = restoreCurrentRuntimeSession(ws)) return makeCurrent(s);
  if (sessionRef s = latestSessionForWorkspace(ws)) return makeCurrent(s);
  // Needs no makeCurrent: createWorkspaceSession sets the current session itself.
  auto created = createWorkspaceSession(ws, "新对话", "silent");
  if (!created) {
    // The active workspace is already ws here, so the old id would leave a session of another
    // workspace as the current one.
    ctx_.state().Write([&](StateWriteLock& lk) { lk->currentSessionID.clear(); });
    return Fail(created.error());
  }
  return *created;
}

SessionService::sessionRef SessionService::latestLocalSessionLocked(const StateReadLock& lk, const Id& workspace) const
    KYN_REQUIRES_SHARED(lk) {
  std::string ws = workspace;
  sessionRef best;
  for (const auto& [id, s] : lk->sessions) {
    // A blank ws matches records of any workspace.
    if (!s || (!ws.empty() && !sameWorkspacePath(s->WorkspacePath.str(), ws))) continue;
    if (!best || newerSession(*s, *best)) best = s;
  }
  return best;
}

// A record in memory wins without asking kyn-core, even if kyn-core lists a newer session.
SessionService::sessionRef SessionService::latestSessionForWorkspace(const Id& workspace) {
  std::string ws = workspace;
  sessionRef best = ctx_.state().Read([&](const StateReadLock& lk)
                                          KYN_REQUIRES_SHARED(lk) { return latestLocalSessionLocked(lk, ws); });
  // kyn-core is asked per workspace, so a blank one ends the search with what memory gave.
  if (best || ws.empty()) return best;
  auto listed = listWorkspaceSessionsReadOnly(ws);
  if (!listed || listed->empty()) return nullptr;
  const adapter::SessionMeta* latest = nullptr;
  for (const auto& m : *listed) {
    // The same order as newerSession, applied to the listing: latest SavedAt, then smaller id. For
    // ("b", 70), ("a", 70), ("c", 60) it picks "a".
    if (!latest || m.SavedAt > latest->SavedAt || (m.SavedAt == latest->SavedAt && m.ID < latest->ID)) latest = &m;
  }
  return restoreRuntimeSession(latest->ID, ws);
}

Result<SessionService::sessionRef> SessionService::createWorkspaceSession(const Id& workspace, const std::string& title,
                                                                          const std::string& noticeMode) {
  (void)noticeMode;
  // Made, then made current: a load between the two would read what the second drops.
  auto run = deps_.core->holdReadsDuring(adapter::coreMethod::CoreSetCurrentSessionRPC);
  adapter::SessionMeta meta = KYN_TRY(createWorkspaceSessionRPC(workspace, title, {}));
  std::string id = trimSpace(meta.ID);
  // A record under a blank key could never be found again.
  if (id.empty()) return Fail("session/create returned no session id");
  // May be null, for instance when the listing or the load fails. The session exists in kyn-core
  // by then, so the step below still gives it a record.
  sessionRef restored = restoreRuntimeSession(id, workspace);
  std::string sid;
  sessionRef s = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    // A null result does not prove there is no record, so the map is searched again before a new
    // one is stored, which would otherwise replace a record under the same id.
    sessionRef rec = restored ? restored : ensureSessionByIDLocked(lk, id);
    if (!rec) {
      rec = std::make_shared<conv::sessionState>();
      rec->ID = id;
      rec->Title = fallbackText(meta.Title, "新对话");
      rec->WorkspacePath = workspace;
      // kyn-core has just created the session with the same empty transcript, so there is nothing
      // left to save.
      rec->Persisted = true;
      rec->UpdatedAt = meta.SavedAt;
      lk->sessions[id] = rec;
    }
    lk->currentSessionID = rec->ID;
    lk->activeWorkspace = workspace;
    // Copied under the lock: a re-key could change the record's ID while the calls below run
    // without it.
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

// Snapshot, title and place are taken under one hold of the state lock, so the order of the places
// matches the order of the transcripts: a later plan never carries an older transcript.
SessionSavePlanPtr SessionService::planSessionSaveLocked(StateWriteLock& lk, const sessionRef& record)
    KYN_REQUIRES(lk) {
  (void)lk;
  if (!record) return nullptr;
  auto plan = std::make_shared<sessionSavePlan>();
  plan->record = record;
  // Only what changed since the last plan is copied while the lock is held.
  auto cache = transcriptCacheFor(record);
  plan->messages = conv::snapshotTranscript(record->Messages, cache->planned);
  // The next plan compares against this snapshot, so it has to be replaced with each plan, whether
  // or not the save succeeds later.
  cache->planned = plan->messages;
  plan->title = record->Title;
  // The line is keyed by the record's address, not its id, so saves planned before and after a
  // re-key still queue in the same line.
  plan->place = sessionSaves_.Take(record.get());
  return plan;
}

Status SessionService::runSessionSave(const SessionSavePlanPtr& plan) {
  if (!plan || !plan->record) return Ok();
  const sessionRef& record = plan->record;
  // A plan run a second time has no place left in the line.
  bool inLine = plan->place.Held();
  // Call this without the state lock. Earlier saves in the line need that lock to finish, so
  // waiting here while holding it would never end.
  plan->place.Wait();
  // The shared way out on failure. The flag is set before the place is released, so the next save
  // in the line writes its own result after this one and the latest save decides Persisted.
  auto failed = [&](Error err) -> Status {
    ctx_.state().Write([&](StateWriteLock&) { record->Persisted = false; });
    plan->place.Release();
    return Fail(std::move(err));
  };
  // Saved, made current, titled: a load between two of them would read what the next drops.
  auto run = deps_.core->holdReadsDuring(adapter::coreMethod::CoreSaveSessionMessagesRPC);
  // The id may have moved since the plan, by an earlier save's re-key.
  auto [oldID, workspace] = ctx_.state().Read([&](const StateReadLock&) {
    // Both are copied under the lock. If two saves are planned under "t1" and the first is
    // answered with "s9", the second reads "s9" here and does not save under the old id.
    return std::pair{record->ID, record->WorkspacePath};
  });
  // The saves in a record's line never overlap, so neither do the uses of its encoder.
  std::shared_ptr<transcriptCache> cache = inLine ? transcriptCacheFor(record) : nullptr;
  // For a plan run again: without a place in the line it could overlap another save, so it must
  // not touch the shared encoder.
  conv::TranscriptEncoder outOfLine;
  // The local share in cache keeps the encoder alive until the end of the save, even if
  // transcriptCacheFor drops its entry meanwhile.
  const auto& encoded = (cache ? cache->encoder : outOfLine).encode(plan->messages, ctx_.clock());
  auto saved = saveWorkspaceSessionMessagesForSession(workspace, oldID, encoded);
  if (!saved) return failed(saved.error());
  std::string id = oldID;
  // A blank answer or the same id leaves things as they are. An answer of " s9 " for "t1" is
  // trimmed to "s9" and leads to a re-key.
  if (std::string newID = trimSpace(*saved); !newID.empty() && newID != oldID) {
    ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      // Only the record as stored under the old id moves; a deleted one stays gone.
      if (ensureSessionByIDLocked(lk, oldID) == record) rekeySessionLocked(lk, oldID, newID, record);
    });
    // The calls below address kyn-core, which now knows the session by this id, so it is used even
    // when the record was no longer stored and nothing was re-keyed.
    id = newID;
  }
  // The messages have reached kyn-core by now, yet a failure here or in the rename still counts as
  // a failed save, and Persisted becomes false.
  if (auto st = deps_.setWorkspaceCurrentSession(workspace, id); !st) return failed(st.error());
  // Sends the title as planned. A title changed since then goes out with a later plan.
  if (auto st = renameWorkspaceSessionRPC(workspace, id, plan->title); !st) return failed(st.error());
  ctx_.state().Write([&](StateWriteLock&) { record->Persisted = true; });
  plan->place.Release();
  return Ok();
}

// A small list in order of use: a hit moves to the back and the front is dropped when the list is
// full. With A, B, C, D kept, asking for B gives A, C, D, B, and asking for E then drops A. It is
// called with the state lock held while planning, so it must never take that lock while holding
// cachesMu_.
std::shared_ptr<SessionService::transcriptCache> SessionService::transcriptCacheFor(const sessionRef& record) {
  // A cache holds its transcript's encoding: only the sessions in use keep one.
  constexpr size_t kKept = 4;
  MutexLock lk(cachesMu_);
  // The list holds its records weakly, so it does not keep a deleted session alive. Entries whose
  // record is gone leave before they can take up one of the slots.
  std::erase_if(caches_, [](const auto& e) { return e.first.expired(); });
  auto it = std::find_if(caches_.begin(), caches_.end(), [&](const auto& e) { return e.first.lock() == record; });
  std::pair<std::weak_ptr<conv::sessionState>, std::shared_ptr<transcriptCache>> entry;
  if (it != caches_.end()) {
    entry = std::move(*it);
    caches_.erase(it);
  } else {
    entry = {record, std::make_shared<transcriptCache>()};
    // A save still using the dropped cache holds its own share. If that session is planned again
    // it starts with a fresh cache and an empty earlier snapshot.
    if (caches_.size() >= kKept) caches_.erase(caches_.begin());
  }
  caches_.push_back(entry);
  return entry.second;
}

// A null record gives a null plan, which runSessionSave answers with Ok.
Status SessionService::persistSession(const sessionRef& record) {
  auto plan =
      ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) { return planSessionSaveLocked(lk, record); });
  return runSessionSave(plan);
}

Status SessionService::runSessionSaveOrNotify(const SessionSavePlanPtr& plan, const std::string& title) {
  auto st = runSessionSave(plan);
  if (!st)
    ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      ctx_.pushNotificationLocked(lk, title, st.error().Message(), "danger");
    });
  return st;
}

// The plan is made now, under the caller's lock, so it holds the transcript as the caller left it.
// The plan also keeps the record alive until the save has run.
void SessionService::persistSessionAfterLocked(StateWriteLock& lk, const sessionRef& record, const char* logEvent)
    KYN_REQUIRES(lk) {
  auto plan = planSessionSaveLocked(lk, record);
  if (!plan) return;
  std::string event = logEvent;
  lk.After([this, plan, event] {
    if (auto st = runSessionSave(plan); !st) {
      // Read at the time of the failure, since a re-key may have changed the id after the plan was
      // made.
      std::string id = ctx_.state().Read([&](const StateReadLock&) { return plan->record->ID; });
      log::Warn(event, {{"session", id}, {"error", st.error().Message()}});
    }
  });
}

Result<std::string> SessionService::saveWorkspaceSessionMessagesForSession(
    const Id& workspace, const std::string& sessionID, const std::vector<adapter::SessionMessage>& messages) {
  return saveWorkspaceSessionMessagesRPC(workspace, sessionID, messages);
}

// These four hold session ids. They are handed over together under one hold of the lock, so no
// reader finds the old id in one and the new id in another.
void SessionService::rekeySessionLocked(StateWriteLock& lk, const std::string& oldID, const std::string& newID,
                                        const sessionRef& record) KYN_REQUIRES(lk) {
  conv::rekeySession(lk->sessions, lk->currentSessionID, lk->runningConversations, lk->prompts, oldID, newID, record);
}

// A known record of another workspace is not returned: restoreRuntimeSession finds it again and
// answers null. A record without a workspace is adopted there instead.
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
  // Reached only for an id without a record, since a blank workspace accepts any known one. The
  // workspace then has to come from kyn-core's snapshot.
  if (ws.empty()) ws = workspaceForSessionFromSnapshotReadOnly(id, runtimeSnapshotReadOnly());
  if (ws.empty()) return nullptr;
  return restoreRuntimeSession(id, ws);
}

SessionService::sessionRef SessionService::restoreCurrentRuntimeSession(const Id& workspace,
                                                                        const adapter::RuntimeSnapshot* snapshot) {
  std::string id = currentSessionIDForWorkspaceReadOnly(workspace, snapshot);
  if (id.empty()) return nullptr;
  return restoreRuntimeSession(id, workspace, snapshot);
}

// Three outcomes: no record gives null with known false, a record of another workspace gives null
// with known true, and a usable record comes back with known true.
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

SessionService::sessionRef SessionService::restoreRuntimeSession(const Id& sessionID, const Id& workspace,
                                                                 const adapter::RuntimeSnapshot* snapshot) {
  const std::string& id = sessionID;
  if (id.empty()) return nullptr;
  std::string ws = workspace;
  bool known = false;
  sessionRef s = ctx_.state().Write([&](StateWriteLock& lk)
                                        KYN_REQUIRES(lk) { return adoptKnownSessionLocked(lk, id, ws, known); });
  // Returns null for a record of another workspace. Going on would look up an id that already has
  // its record.
  if (known) return s;
  if (ws.empty() && snapshot)
    ws = workspaceForSessionFromSnapshotReadOnly(id, *snapshot);
  else if (ws.empty())
    ws = workspaceForSessionFromSnapshotReadOnly(id, runtimeSnapshotReadOnly());
  // The last resort when neither the caller nor the snapshot names a workspace.
  if (ws.empty()) ws = activeWorkspaceValue();
  auto listed = listWorkspaceSessionsReadOnly(ws);
  if (!listed) return nullptr;
  auto it = std::find_if(listed->begin(), listed->end(), [&](const adapter::SessionMeta& m) { return m.ID == id; });
  if (it == listed->end()) return nullptr;
  return restoreRuntimeSessionFromMeta(ws, *it);
}

SessionService::restoredSessions SessionService::restoreSessionsFromRuntime(const Id& workspace) {
  auto listed = listWorkspaceSessionsReadOnly(workspace);
  // A failed listing and an empty one look the same to the caller: a blank id and listed false.
  if (!listed || listed->empty()) return {};
  std::string current = trimSpace(currentSessionIDForWorkspaceReadOnly(workspace));
  // Results are ignored, so one session that cannot be loaded does not stop the others. The
  // returned current id may therefore have no record.
  for (const auto& meta : *listed) restoreRuntimeSessionFromMeta(workspace, meta);
  return {current.empty() ? listed->front().ID : current, true};
}

// Looks for the record twice, before the load and again before storing, because the load runs
// without the lock and another caller may restore the same session meanwhile.
SessionService::sessionRef SessionService::restoreRuntimeSessionFromMeta(const Id& workspace,
                                                                         const adapter::SessionMeta& meta) {
  std::string id = trimSpace(meta.ID);
  std::string ws = workspace;
  if (id.empty()) return nullptr;
  // Unlike adoptKnownSessionLocked, this returns a known record whatever its workspace, and fills
  // in the workspace only when it is blank.
  auto adoptKnown = [&](StateWriteLock& lk) KYN_REQUIRES(lk) -> sessionRef {
    sessionRef s = ensureSessionByIDLocked(lk, id);
    if (s && s->WorkspacePath.empty()) s->WorkspacePath = ws;
    return s;
  };
  if (sessionRef s = ctx_.state().Write(adoptKnown)) return s;

  // Built outside the lock: nobody else sees the record before it is stored.
  auto loaded = loadWorkspaceSessionMessagesReadOnly(ws, id);
  // A record without its messages must not be stored: it would look empty, and
  // pruneEmptySessionsLocked could then delete the session from kyn-core.
  if (!loaded) return nullptr;
  auto s = std::make_shared<conv::sessionState>();
  s->ID = id;
  s->Title = firstNonEmptyString({meta.Title, meta.Preview, "历史会话"});
  s->WorkspacePath = ws;
  s->Messages = conv::chatMessagesFromRuntime(*loaded);
  s->Persisted = true;
  s->UpdatedAt = meta.SavedAt;
  // Asked here because it may call kyn-core, which must not happen under the lock taken below.
  auto pendingRecording = pendingRecordingApprovals(*s);

  return ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) -> sessionRef {
    // Restored meanwhile by another caller: theirs is the record.
    // Called by name: the lock analysis loses the token through an operator call.
    if (sessionRef other = adoptKnown.operator()(lk)) return other;
    // From here on other threads can reach the record, so the repairs below stay under the same
    // lock.
    lk->sessions[id] = s;
    // The ids of the approvals that got their card back. They are exempt from the interrupted
    // repair and spared from the cancel.
    std::set<std::string> live = deps_.restorePermissionPrompts(lk, *s, pendingRecording);
    bool changed = conv::normalizeInterruptedAssistantMessagesExcept(s->Messages, ctx_.t("conversation.interrupted"),
                                                                     live, ctx_.clock());
    // A permission request that belongs to no reply would wait in kyn-core for ever.
    bool orphaned = std::any_of(pendingRecording.begin(), pendingRecording.end(),
                                [&](const auto& a) { return !live.contains(trimSpace(a.ApprovalID)); });
    // With "a1" and "a2" pending and only "a1" rebuilt, "a2" is orphaned: the cancel runs, spares
    // "a1" and turns down "a2".
    if (changed || orphaned) cancelPendingApprovalsForSessionLocked(lk, id, live);
    // Orphans alone leave the transcript as it was loaded, so only a repaired one is saved back.
    if (changed) persistSessionAfterLocked(lk, s, "bridge.session.normalize_interrupted.persist_failed");
    return s;
  });
}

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
  // Spares a call to kyn-core for each restored session that has nothing to do with recording.
  if (!involved) return {};
  auto pending = listPendingApprovalsRPC(record.ID);
  if (!pending) {
    log::Warn("recording.permission.restore_failed", {{"session", record.ID}, {"error", pending.error().Message()}});
    // A failed listing counts as nothing pending, so the restore itself still goes through.
    return {};
  }
  std::vector<coreapi::PendingApprovalItem> out;
  for (const auto& a : pending->Approvals)
    if (a.ToolName == "recording_prepare" && !trimSpace(a.ApprovalID).empty()) out.push_back(a);
  return out;
}

// Works in two halves: the cards leave the state now, under the caller's lock, and kyn-core is
// told once it is released.
void SessionService::cancelPendingApprovalsForSessionLocked(StateWriteLock& lk, const Id& sessionID,
                                                            const std::set<std::string>& spared) KYN_REQUIRES(lk) {
  std::string id = sessionID;
  if (id.empty()) return;
  // Permission cards stay whether or not their approval is in spared, which matters only for the
  // half that runs later.
  std::erase_if(lk->prompts, [&](const auto& entry) {
    const auto& card = entry.second.Card;
    return card.SessionID == id && card.Kind != "system_permission";
  });
  // Captures copies, because the caller's arguments may be gone by the time this runs.
  lk.After([this, id, spared] {
    auto pending = listPendingApprovalsRPC(id);
    if (!pending) {
      log::Warn("bridge.session.cancel_pending_approvals.list_failed",
                {{"session", id}, {"error", pending.error().Message()}});
      return;
    }
    for (const auto& a : pending->Approvals) {
      // Ids are compared trimmed, as the spared set holds them, while the answer below sends the
      // id as kyn-core gave it.
      if (trimSpace(a.ApprovalID).empty() || spared.contains(trimSpace(a.ApprovalID))) continue;
      if (auto st = respondApprovalDecisionRPC(a.ApprovalID, "cancel"); !st) {
        log::Warn("bridge.session.cancel_pending_approvals.respond_failed",
                  {{"session", id}, {"approval_id", a.ApprovalID}, {"error", st.error().Message()}});
      }
    }
  });
}

// Counts cards of any kind, permission requests included, so any open card keeps a session from
// being pruned.
int64_t SessionService::pendingPromptCountLocked(const StateReadLock& lk, std::string_view sessionID) const
    KYN_REQUIRES_SHARED(lk) {
  std::string_view id = TrimAscii(sessionID);  // as an Id trims, without a copy per watchdog poll
  if (id.empty()) return 0;
  return std::count_if(lk->prompts.begin(), lk->prompts.end(),
                       [&](const auto& entry) { return entry.second.Card.SessionID == id; });
}

// Works in two passes under the lock: the first picks the record to keep for each workspace, the
// second collects the other idle, empty ones. The deletes in kyn-core follow after the lock, and
// memory is updated last.
void SessionService::pruneEmptySessionsLocked(StateWriteLock& lk) KYN_REQUIRES(lk) {
  std::string current = lk->currentSessionID;
  // One record kept per workspace: the current session there, else the newest.
  std::map<std::string, sessionRef> kept;
  std::set<std::string> currentChosen;
  for (const auto& [id, s] : lk->sessions) {
    if (!s) continue;
    std::string key = workspacePathKey(s->WorkspacePath.str());
    // Once the current session holds the place, a newer one must not take it. With current "a" at
    // 10 and "b" at 20 in one workspace, "a" is kept whichever is seen first.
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
    // An empty transcript is not enough: a session that is running, wants attention or has an open
    // prompt is still in use.
    if (s->Running || s->NeedsAttention || !s->Messages.empty()) continue;
    if (lk->runningConversations.contains(id) || pendingPromptCountLocked(lk, id) > 0) continue;
    doomed.push_back({s, s->ID, s->WorkspacePath});
  }
  if (doomed.empty()) return;
  lk.After([this, doomed] {
    std::vector<sessionRef> deleted;
    for (const auto& d : doomed) {
      auto st = deleteWorkspaceSessionRPC(d.workspace, d.id);
      // A session kyn-core no longer has counts as deleted, so its record goes from memory too.
      // After other failures the record stays, and a later prune can try again.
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
        // The id is read again and the entry compared by identity, since the lock was free during
        // the deletes: another record now stored under that id is left alone.
        if (ensureSessionByIDLocked(lk, s->ID) == s) lk->sessions.erase(s->ID);
      }
    });
  });
}

bool SessionService::sessionPlanMode(const Id& sessionID) const {
  const std::string& id = sessionID;
  if (id.empty()) return false;
  return ctx_.state().Read([&](const StateReadLock& lk) {
    auto it = lk->sessionPlanOn.find(id);
    return it != lk->sessionPlanOn.end() && it->second;
  });
}

// Switching off erases the entry, so the map does not grow with sessions that left plan mode, and
// sessionPlanMode reads a missing entry as off.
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

}  // namespace kyn::app
