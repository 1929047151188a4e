// The in-memory session store in front of kyn-core: lookup, ensure, create,
// persist with re-key, restore with repair, prune, plan flags and the selection file.

#include <algorithm>
#include <filesystem>

#include "app/bridge_service.h"
#include "app/bridge_shared.h"
#include "app/chat_service.h"
#include "app/path_text.h"
#include "app/session_repair.h"
#include "app/session_title.h"
#include "app/transcript_codec.h"
#include "app/workspace_cards.h"
#include "base/files.h"
#include "base/log.h"

namespace kyn::app {

namespace {

// Keeps session records in a map from trimmed ID to shared record and turns to the runtime for
// what the map lacks. A miss leads to listing the workspace's sessions, loading the messages,
// storing the record and repairing replies that were cut off, which may save the session again. A
// save can hand back a different ID, and the record is then rekeyed. Methods with Locked in their
// names take no lock and rely on the caller holding stateMu; findOrRestoreSession and the plan
// mode pair take it themselves, so they must be called without it.
bool newerSession(const conv::sessionState& a, const conv::sessionState& b) {
  if (a.UpdatedAt != b.UpdatedAt) return a.UpdatedAt > b.UpdatedAt;
  // Equal times fall to the smaller ID, so the winner does not depend on the order in which
  // records are visited.
  return a.ID < b.ID;
}

bool isRecordingTool(std::string_view name) {
  return name.starts_with("recording_");
}

}  // namespace

// The function-local static is built on first use and lives until the program ends, so the
// reference can be kept.
const Error& errSessionNotFound() {
  static const Error err("file does not exist");
  return err;
}

// Looks in the store only and gives null for a blank or unknown ID. The returned pointer keeps the
// record alive after it is erased, but its fields are still guarded by the caller's lock.
BridgeService::sessionRef BridgeService::ensureSessionByIDLocked(const std::string& id) const {
  std::string key = trimSpace(id);
  if (key.empty()) return nullptr;
  auto it = sessions.find(key);
  return it == sessions.end() ? nullptr : it->second;
}

Status BridgeService::withSessionLocked(const std::string& id,
                                        const std::function<Status(conv::sessionState&)>& action) {
  // An empty action succeeds before the lookup, so even an unknown ID gives Ok here.
  if (!action) return Ok();
  sessionRef s = ensureSessionByIDLocked(id);
  if (!s) return Fail(errSessionNotFound());
  return action(*s);
}

// Tries the current session, the runtime's current one and the latest one, and creates a session
// only when all three fail. With no workspace at all it returns success holding a null pointer, so
// callers must test the pointer as well as the result.
Result<BridgeService::sessionRef> BridgeService::ensureActiveSessionLockedWithError(const std::string& workspace) {
  std::string ws = trimSpace(workspace);
  if (ws.empty()) ws = trimSpace(activeWorkspace);
  if (ws.empty()) {
    currentSessionID.clear();
    return sessionRef{};
  }
  // Set before the search, so the workspace stays switched even if creating a session fails.
  activeWorkspace = ws;
  if (sessionRef cur = ensureSessionByIDLocked(currentSessionID); cur && sameWorkspacePath(cur->WorkspacePath, ws)) {
    return cur;
  }
  if (sessionRef s = restoreCurrentRuntimeSessionLocked(ws)) {
    currentSessionID = s->ID;
    return s;
  }
  if (sessionRef s = latestSessionForWorkspaceLocked(ws)) {
    currentSessionID = s->ID;
    return s;
  }
  auto created = createWorkspaceSessionLocked(ws, "新对话", "silent");
  if (!created) {
    currentSessionID.clear();
    return Fail(created.error());
  }
  return *created;
}

// A blank workspace matches every record in the store and skips the runtime. For a named one, the
// runtime listing is consulted only when the store has no record there, so a newer session known
// only to the runtime does not displace a stored one.
BridgeService::sessionRef BridgeService::latestSessionForWorkspaceLocked(const std::string& workspace) {
  std::string ws = trimSpace(workspace);
  sessionRef best;
  for (const auto& [id, s] : sessions) {
    if (!s || (!ws.empty() && !sameWorkspacePath(s->WorkspacePath, ws))) continue;
    if (!best || newerSession(*s, *best)) best = s;
  }
  if (best || ws.empty()) return best;
  auto listed = listWorkspaceSessionsReadOnly(ws);
  if (!listed || listed->empty()) return nullptr;
  const adapter::SessionMeta* latest = nullptr;
  for (const auto& m : *listed) {
    // Same rule as newerSession: of b and a, both saved at 100, a is chosen.
    if (!latest || m.SavedAt > latest->SavedAt || (m.SavedAt == latest->SavedAt && m.ID < latest->ID)) latest = &m;
  }
  return restoreRuntimeSessionLocked(latest->ID, ws);
}

// The runtime creates the session first because it supplies the ID that keys the record.
Result<BridgeService::sessionRef> BridgeService::createWorkspaceSessionLocked(const std::string& workspace,
                                                                              const std::string& title,
                                                                              const std::string& noticeMode) {
  (void)noticeMode;
  adapter::SessionMeta meta = KYN_TRY(createWorkspaceSessionRPC(workspace, title, {}));
  std::string id = trimSpace(meta.ID);
  // A record under a blank key could never be found again.
  if (id.empty()) return Fail("session/create returned no session id");
  sessionRef s = restoreRuntimeSessionLocked(id, workspace);
  // Restoring can fail, for instance when the listing or the message load fails. A record without
  // messages is then built from the returned metadata, marked persisted because the runtime
  // already has the session.
  if (!s) {
    s = std::make_shared<conv::sessionState>();
    s->ID = id;
    s->Title = fallbackText(meta.Title, "新对话");
    s->WorkspacePath = workspace;
    s->Persisted = true;
    s->UpdatedAt = meta.SavedAt;
    sessions[id] = s;
  }
  // Memory and the selection file are updated before the two runtime calls, whose outcome does not
  // change what is returned.
  currentSessionID = s->ID;
  activeWorkspace = workspace;
  persistWorkspaceAndSession(workspace, s->ID);
  tryCoreRPC("remember-workspace", workspace, "", [&] { return rememberWorkspaceRPC(workspace, "foreground"); });
  tryCoreRPC("set-current-session", workspace, s->ID, [&] { return setWorkspaceCurrentSessionRPC(workspace, s->ID); });
  return s;
}

// Saves in three steps: messages, current session, title. Persisted becomes true only after all
// three succeed, so a failed rename leaves it false although the messages were already saved.
Status BridgeService::persistSessionLocked(const sessionRef& record) {
  if (!record) return Ok();
  std::string oldID = trimSpace(record->ID);
  auto encoded = conv::sessionMessagesFromChatMessages(record->Messages, clock());
  auto saved = saveWorkspaceSessionMessagesForSession(record->WorkspacePath, record->ID, encoded);
  if (!saved) {
    record->Persisted = false;
    return Fail(saved.error());
  }
  // The later calls send record->ID, so a changed ID must be in place before them. If s1 is saved
  // and s9 comes back, the record moves from s1 to s9 first.
  if (std::string newID = trimSpace(*saved); !newID.empty() && newID != oldID) {
    rekeySessionLocked(oldID, newID, record);
  }
  if (auto st = setWorkspaceCurrentSessionRPC(record->WorkspacePath, record->ID); !st) {
    record->Persisted = false;
    return st;
  }
  if (auto st = renameWorkspaceSessionRPC(record->WorkspacePath, record->ID, record->Title); !st) {
    record->Persisted = false;
    return st;
  }
  record->Persisted = true;
  return Ok();
}

// The failure is both shown to the user and returned, so a caller need not notify again.
Status BridgeService::persistSessionOrNotifyLocked(const sessionRef& record, const std::string& title) {
  auto st = persistSessionLocked(record);
  if (!st) pushNotificationLocked(title, st.error().Message(), "danger");
  return st;
}

Result<std::string> BridgeService::saveWorkspaceSessionMessagesForSession(
    const std::string& workspace, const std::string& sessionID, const std::vector<adapter::SessionMessage>& messages) {
  return saveWorkspaceSessionMessagesRPC(workspace, sessionID, messages);
}

// The session ID is also used by the selection, the running conversations and the prompts, so they
// are handed over together with the map.
void BridgeService::rekeySessionLocked(const std::string& oldID, const std::string& newID, const sessionRef& record) {
  conv::rekeySession(sessions, currentSessionID, runningConversations, prompts, oldID, newID, record);
}

// A record found under a different workspace than the one named is not returned; the restore step
// refuses it too.
BridgeService::sessionRef BridgeService::findOrRestoreSession(const std::string& workspace,
                                                              const std::string& sessionID) {
  std::string id = trimSpace(sessionID);
  if (id.empty()) return nullptr;
  std::string ws = trimSpace(workspace);
  {
    // The shared lock ends before the snapshot is read and the exclusive lock taken. Another
    // thread may add the record in between, which is harmless because restoreRuntimeSessionLocked
    // looks in the store again before loading.
    std::shared_lock lk(stateMu);
    sessionRef s = ensureSessionByIDLocked(id);
    if (s && (ws.empty() || sameWorkspacePath(s->WorkspacePath, ws))) return s;
  }
  if (ws.empty()) ws = workspaceForSessionFromSnapshotReadOnly(id, runtimeSnapshotReadOnly());
  if (ws.empty()) return nullptr;
  std::unique_lock lk(stateMu);
  return restoreRuntimeSessionLocked(id, ws);
}

BridgeService::sessionRef BridgeService::restoreCurrentRuntimeSessionLocked(const std::string& workspace) {
  std::string id = currentSessionIDForWorkspaceReadOnly(workspace);
  if (trimSpace(id).empty()) return nullptr;
  return restoreRuntimeSessionLocked(id, workspace);
}

// Answers from the store if it can; otherwise it needs a workspace to list, taken from the
// argument, then the runtime snapshot, then the active workspace.
BridgeService::sessionRef BridgeService::restoreRuntimeSessionLocked(const std::string& sessionID,
                                                                     const std::string& workspace) {
  std::string id = trimSpace(sessionID);
  if (id.empty()) return nullptr;
  std::string ws = trimSpace(workspace);
  if (sessionRef s = ensureSessionByIDLocked(id)) {
    // A record without a workspace belongs to none yet: it takes the one named.
    if (trimSpace(s->WorkspacePath).empty()) {
      s->WorkspacePath = ws;
    } else if (!ws.empty() && !sameWorkspacePath(s->WorkspacePath, ws)) {
      // A session is not moved between workspaces: s1 stored under /a gives null when asked for
      // under /b, while a blank workspace accepts it.
      return nullptr;
    }
    return s;
  }
  if (ws.empty()) ws = workspaceForSessionFromSnapshotReadOnly(id, runtimeSnapshotReadOnly());
  if (ws.empty()) ws = trimSpace(activeWorkspace);
  auto listed = listWorkspaceSessionsReadOnly(ws);
  if (!listed) return nullptr;
  auto it = std::find_if(listed->begin(), listed->end(), [&](const adapter::SessionMeta& m) { return m.ID == id; });
  if (it == listed->end()) return nullptr;
  return restoreRuntimeSessionFromMetaLocked(ws, *it);
}

// Returns the ID to select and whether the listing held anything. The runtime's current session is
// preferred, else the first listed. A record that fails to load is skipped without changing that
// answer.
BridgeService::restoredSessions BridgeService::restoreSessionsFromRuntimeLocked(const std::string& workspace) {
  auto listed = listWorkspaceSessionsReadOnly(workspace);
  if (!listed || listed->empty()) return {};
  std::string current = trimSpace(currentSessionIDForWorkspaceReadOnly(workspace));
  for (const auto& meta : *listed) restoreRuntimeSessionFromMetaLocked(workspace, meta);
  return {current.empty() ? listed->front().ID : current, true};
}

BridgeService::sessionRef BridgeService::restoreRuntimeSessionFromMetaLocked(const std::string& workspace,
                                                                             const adapter::SessionMeta& meta) {
  std::string id = trimSpace(meta.ID);
  std::string ws = trimSpace(workspace);
  if (id.empty()) return nullptr;
  // A stored record is returned without reloading, so messages held in memory are not overwritten
  // by the saved ones.
  if (sessionRef s = ensureSessionByIDLocked(id)) {
    if (trimSpace(s->WorkspacePath).empty()) s->WorkspacePath = ws;
    return s;
  }
  auto loaded = loadWorkspaceSessionMessagesReadOnly(ws, id);
  // Nothing is stored on a failed load, so a later call can try again.
  if (!loaded) return nullptr;
  auto s = std::make_shared<conv::sessionState>();
  s->ID = id;
  s->Title = firstNonEmptyString({meta.Title, meta.Preview, "历史会话"});
  s->WorkspacePath = ws;
  s->Messages = conv::chatMessagesFromRuntime(*loaded, clock());
  s->Persisted = true;
  s->UpdatedAt = meta.SavedAt;
  // The record enters the map before the repair below, because persisting it may rekey it there.
  sessions[id] = s;

  // Approvals still waiting in the runtime must be known before the repair, which takes them as
  // exceptions; otherwise a live permission request could be treated as interrupted.
  std::set<std::string> live = restoreRecordingPermissionPromptsLocked(s);
  if (conv::normalizeInterruptedAssistantMessagesExcept(s->Messages, t("conversation.interrupted"), live, clock())) {
    cancelPendingApprovalsForSessionLocked(id);
    // A failed save is only logged: the repaired record stays usable in memory with Persisted
    // false.
    if (auto st = persistSessionLocked(s); !st) {
      log::Warn("bridge.session.normalize_interrupted.persist_failed",
                {{"session", s->ID}, {"error", st.error().Message()}});
    }
  }
  return s;
}

// Returns the IDs of recording approvals the runtime still holds open and rebuilds any missing
// prompt cards for them. The set is empty when the runtime cannot be asked.
std::set<std::string> BridgeService::restoreRecordingPermissionPromptsLocked(const sessionRef& record) {
  std::set<std::string> live;
  if (!record) return live;
  // The runtime is asked only if the transcript shows a recording tool or a pending system
  // permission, which spares other sessions the call.
  bool involved = false;
  for (const auto& m : record->Messages) {
    for (const auto& item : m.Items) {
      if (isRecordingTool(item.ToolName) ||
          (item.Approval && item.Approval->Kind == "system_permission" && item.Approval->State == "pending")) {
        involved = true;
      }
    }
  }
  if (!involved) return live;
  auto pending = listPendingApprovalsRPC(record->ID);
  if (!pending) {
    log::Warn("recording.permission.restore_failed", {{"session", record->ID}, {"error", pending.error().Message()}});
    return live;
  }
  for (const auto& a : pending->Approvals) {
    std::string approvalID = trimSpace(a.ApprovalID);
    if (a.ToolName != "recording_prepare" || approvalID.empty()) continue;
    // Added before the check for an existing card, so an approval whose card is already present
    // still counts as live.
    live.insert(approvalID);
    if (prompts.contains(approvalID)) continue;
    std::string assistantID;
    for (const auto& m : record->Messages) {
      for (const auto& item : m.Items) {
        // The search does not stop at a match, so the last message carrying the approval wins;
        // with no match the ID stays empty.
        if (item.Approval && trimSpace(item.Approval->ApprovalID) == approvalID) assistantID = m.ID;
      }
    }
    conv::promptState p;
    p.Card.ID = approvalID;
    p.Card.Kind = "system_permission";
    p.Card.Title = t("recording.permission.title");
    p.Card.Message = t("recording.permission.message");
    p.Card.SessionID = record->ID;
    p.Card.AssistantMessageID = assistantID;
    p.Card.WorkspacePath = record->WorkspacePath;
    p.Card.Status = "pending";
    p.Card.CreatedAt = FormatRFC3339(localTime(Time::FromUnix(clock().Now().Unix(), 0)));
    p.AssistantMessageID = assistantID;
    p.Source = "system-permission";
    prompts[approvalID] = std::move(p);
  }
  return live;
}

// Clears the session's prompt cards, then answers its open approvals in the runtime with cancel.
// System permission cards and recording_prepare approvals are spared in both halves, since those
// requests may still be live.
void BridgeService::cancelPendingApprovalsForSessionLocked(const std::string& sessionID) {
  std::string id = trimSpace(sessionID);
  if (id.empty()) return;
  // The cards go first and stay gone even if listing the approvals fails.
  std::erase_if(prompts, [&](const auto& entry) {
    const auto& card = entry.second.Card;
    return trimSpace(card.SessionID) == id && card.Kind != "system_permission";
  });
  auto pending = listPendingApprovalsRPC(id);
  if (!pending) {
    log::Warn("bridge.session.cancel_pending_approvals.list_failed",
              {{"session", id}, {"error", pending.error().Message()}});
    return;
  }
  for (const auto& a : pending->Approvals) {
    if (a.ToolName == "recording_prepare" || trimSpace(a.ApprovalID).empty()) continue;
    // A failed answer is logged and the loop goes on, so one bad approval does not hold up the
    // others.
    if (auto st = respondApprovalDecisionRPC(a.ApprovalID, "cancel"); !st) {
      log::Warn("bridge.session.cancel_pending_approvals.respond_failed",
                {{"session", id}, {"approval_id", a.ApprovalID}, {"error", st.error().Message()}});
    }
  }
}

// Counts cards whatever their status, system permissions included.
int64_t BridgeService::pendingPromptCountLocked(const std::string& sessionID) const {
  std::string id = trimSpace(sessionID);
  if (id.empty()) return 0;
  return std::count_if(prompts.begin(), prompts.end(),
                       [&](const auto& entry) { return trimSpace(entry.second.Card.SessionID) == id; });
}

// Works in three passes: choose the record to keep per workspace, collect idle empty ones, then
// delete them.
void BridgeService::pruneEmptySessionsLocked() {
  std::string current = trimSpace(currentSessionID);
  // One record kept per workspace: the current session there, else the newest.
  std::map<std::string, sessionRef> kept;
  // Stops a newer record from displacing the current one. With current s1 updated at 10 and s2 at
  // 20 in one workspace, s1 replaces s2 if visited second, and s2 is skipped if s1 came first.
  std::set<std::string> currentChosen;
  for (const auto& [id, s] : sessions) {
    if (!s) continue;
    std::string key = workspacePathKey(s->WorkspacePath);
    if (currentChosen.contains(key)) continue;
    if (s->ID == current) {
      kept[key] = s;
      currentChosen.insert(key);
      continue;
    }
    auto it = kept.find(key);
    if (it == kept.end() || newerSession(*s, *it->second)) kept[key] = s;
  }
  // Collected first because erasing from the map inside the loop would invalidate its iterator.
  std::vector<sessionRef> doomed;
  for (const auto& [id, s] : sessions) {
    if (!s || s->ID == current) continue;
    auto k = kept.find(workspacePathKey(s->WorkspacePath));
    if (k != kept.end() && k->second == s) continue;
    if (s->Running || s->NeedsAttention || !s->Messages.empty()) continue;
    // A session with no messages yet may still have a conversation running or a prompt open, so
    // both rule out deletion.
    if (runningConversations.contains(id) || pendingPromptCountLocked(id) > 0) continue;
    doomed.push_back(s);
  }
  for (const auto& s : doomed) {
    auto st = deleteWorkspaceSessionRPC(s->WorkspacePath, s->ID);
    // An error that deleteSessionTolerable accepts counts as deleted; after any other the record
    // stays in the store.
    if (!st && !deleteSessionTolerable(&st.error())) {
      log::Warn("bridge.session.prune_empty.delete_failed",
                {{"session", s->ID}, {"workspace", s->WorkspacePath}, {"error", st.error().Message()}});
      continue;
    }
    log::Info("bridge.session.prune_empty", {{"session", s->ID}, {"workspace", s->WorkspacePath}});
    sessions.erase(s->ID);
  }
}

bool BridgeService::sessionPlanMode(const std::string& sessionID) const {
  std::string id = trimSpace(sessionID);
  if (id.empty()) return false;
  std::shared_lock lk(stateMu);
  auto it = sessionPlanOn.find(id);
  return it != sessionPlanOn.end() && it->second;
}

void BridgeService::setSessionPlanMode(const std::string& sessionID, bool on) {
  std::string id = trimSpace(sessionID);
  if (id.empty()) return;
  std::unique_lock lk(stateMu);
  if (on) {
    sessionPlanOn[id] = true;
  } else {
    // Erasing rather than storing false keeps only enabled sessions in the map; a missing entry
    // reads as off.
    sessionPlanOn.erase(id);
  }
}

void BridgeService::persistWorkspaceAndSession(const std::string& workspace, const std::string& sessionID) {
  std::string config = configPathReadOnly();
  std::string ws = trimSpace(workspace);
  if (config.empty() || ws.empty()) return;
  // The suffix is appended to the whole config path: /x/app.toml gives
  // /x/app.toml.desktop-state.json.
  std::string path = config + ".desktop-state.json";
  Json record{{"last_workspace", ws}, {"last_session", trimSpace(sessionID)}};
  std::string bytes = record.dump(2);
  // Identical content is not rewritten, so selecting the same session again costs one read.
  if (auto old = ReadFile(path); old && *old == bytes) return;
  // The modes limit directory and file to their owner. The write runs only if the directory step
  // succeeded, and a failure is logged without reaching the caller.
  Status st = MakeDirs(std::filesystem::path(path).parent_path().string(), 0700);
  if (st) st = WriteFileAtomic(path, bytes, 0600);
  if (!st) log::Warn("bridge.workspace.selection.write_failed", {{"path", path}, {"error", st.error().Message()}});
}

}  // namespace kyn::app
