#pragma once
// The session store: records in the state, their saves to kyn-core in order per
// session, restoring from kyn-core, and the session calls to kyn-core.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/core/app_context.h"
#include "app/id/id.h"
#include "app/session/session_save_plan.h"
#include "base/error.h"
#include "base/mutex.h"

namespace kyn::adapter {
struct Attachment;
struct RuntimeSnapshot;
struct SessionMessage;
struct SessionMeta;
struct TurnStream;
}  // namespace kyn::adapter
namespace kyn::coreapi {
struct PendingApprovalItem;
struct PendingApprovalList;
struct Session;
}  // namespace kyn::coreapi

namespace kyn::app {

using sessionRef = std::shared_ptr<conv::sessionState>;

class CoreLink;
struct conversationTurnHandle;
std::vector<adapter::SessionMeta> sessionMetasFromCoreAPI(const std::vector<coreapi::Session>& sessions);
// Trimmed paths of the "image" attachments (any letter case), empty and repeated ones dropped.
std::vector<std::string> imagePathsFromRuntimeAttachments(const std::vector<adapter::Attachment>& attachments);
// The not-found error of session lookups, "file does not exist"; errors::Is finds it.
const Error& errSessionNotFound();
// A delete that kyn-core answers with "already gone" is as good as done.
bool isSessionNotFoundErr(const Error* err);
bool deleteSessionTolerable(const Error* err);
// JSON-RPC's code for invalid params: kyn-core refused "turn/start" before the turn began.
inline constexpr int64_t kInvalidParams = -32602;
// The error is, or wraps, a JSON-RPC error with code -32602.
bool rejectedBeforeTurnStart(const Error& err);

// What the session store asks of its peers: kyn-core's link, and the workspaces, the
// settings and the conversation that build on it.
struct SessionServiceDeps {
  // Every session call goes through it; set-current and saves hold its reads.
  CoreLink* core = nullptr;
  // kyn-core keeps the workspace; scope "foreground" makes it the foreground one.
  std::function<Status(const std::string& workspace, const std::string& scope)> rememberWorkspace;
  std::function<Status(const std::string& workspace, const Id& sessionID)> setWorkspaceCurrentSession;
  // Writes the workspace selection file; a failure is only logged.
  std::function<void(const std::string& workspace, const Id& sessionID)> persistWorkspaceSelection;
  // The sandbox mode the workspace's settings document names, "workspace" when it
  // cannot be read.
  std::function<std::string(const std::string& workspace)> workspaceSandboxMode;
  std::function<Status(const std::string& workspace, const std::string& mode)> applySandboxMode;
  // The "use_memory" flag sent with every turn start.
  std::function<bool()> useMemory;
  // A restored session's screen-recording permission cards, rebuilt under the lock
  // for the approvals kyn-core still holds (`pending`); the approval ids rebuilt.
  std::function<std::set<std::string>(StateWriteLock&, conv::sessionState&,
                                      const std::vector<coreapi::PendingApprovalItem>& pending)>
      restorePermissionPrompts;
};

class SessionService {
 public:
  SessionService(AppContext& ctx, SessionServiceDeps deps) : ctx_(ctx), deps_(std::move(deps)) {}
  SessionService(const SessionService&) = delete;
  SessionService& operator=(const SessionService&) = delete;

  std::string activeWorkspaceValue() const;
  std::string currentSessionValue() const;
  // Records are shared: operations change them in place under the state lock.
  // kyn-core is never called with the lock held: lookups and commits take it, the
  // calls in between run without it. Functions without `Locked` take no lock of the
  // caller's and may call kyn-core.
  using sessionRef = std::shared_ptr<conv::sessionState>;
  // None for a blank id or an id without a record.
  sessionRef ensureSessionByIDLocked(const StateReadLock& lk, const Id& id) const KYN_REQUIRES_SHARED(lk);
  // The shared not-found error ("file does not exist") for a blank or unknown id.
  Status withSessionLocked(StateWriteLock& lk, const std::string& id,
                           const std::function<Status(conv::sessionState&)>& action) KYN_REQUIRES(lk);
  // The current, kyn-core's current, the latest or a new session of the workspace
  // (blank: the active one). A null record with no error when there is no workspace.
  Result<sessionRef> ensureActiveSessionWithError(const Id& workspace);
  // The newest record in memory for the workspace (blank: any).
  sessionRef latestLocalSessionLocked(const StateReadLock& lk, const Id& workspace) const KYN_REQUIRES_SHARED(lk);
  // The newest in memory, else kyn-core's newest restored.
  sessionRef latestSessionForWorkspace(const Id& workspace);
  // Creates in kyn-core, restores or makes the record, makes it current. `noticeMode`
  // ("notify"/"silent") has no effect on the store.
  Result<sessionRef> createWorkspaceSession(const Id& workspace, const std::string& title,
                                            const std::string& noticeMode);
  // Saves. A save is planned under the lock (the transcript and title as they are
  // then, and its place in the session's line) and run without it: the session's
  // earlier saves first, then the whole transcript, a re-key when kyn-core answers
  // with another id, set-current and rename. Any failure leaves Persisted false.
  SessionSavePlanPtr planSessionSaveLocked(StateWriteLock& lk, const sessionRef& record) KYN_REQUIRES(lk);
  Status runSessionSave(const SessionSavePlanPtr& plan);
  // As runSessionSave, and a "danger" notice titled `title` on failure.
  Status runSessionSaveOrNotify(const SessionSavePlanPtr& plan, const std::string& title);
  // Plans and runs at once; the caller holds no lock.
  Status persistSession(const sessionRef& record);
  // Saves once the caller's lock is released; a failure is only logged as `logEvent`.
  void persistSessionAfterLocked(StateWriteLock& lk, const sessionRef& record, const char* logEvent) KYN_REQUIRES(lk);
  // Saves planned and not yet finished, across all sessions.
  size_t pendingSessionSaves() const { return sessionSaves_.Pending(); }
  // The id kyn-core saved the session under. Takes no lock.
  Result<std::string> saveWorkspaceSessionMessagesForSession(const Id& workspace, const std::string& sessionID,
                                                             const std::vector<adapter::SessionMessage>& messages);
  void rekeySessionLocked(StateWriteLock& lk, const std::string& oldID, const std::string& newID,
                          const sessionRef& record) KYN_REQUIRES(lk);
  // The record of the workspace (blank: any), else restored from kyn-core.
  sessionRef findOrRestoreSession(const Id& workspace, const Id& sessionID);
  // `snapshot`: kyn-core's state as the caller read it, instead of asking again.
  sessionRef restoreRuntimeSession(const Id& sessionID, const Id& workspace,
                                   const adapter::RuntimeSnapshot* snapshot = nullptr);
  sessionRef restoreCurrentRuntimeSession(const Id& workspace, const adapter::RuntimeSnapshot* snapshot = nullptr);
  struct restoredSessions {
    Id currentID;           // kyn-core's current, else the first listed
    bool listed = false;    // kyn-core listed at least one session
  };
  restoredSessions restoreSessionsFromRuntime(const Id& workspace);
  sessionRef restoreRuntimeSessionFromMeta(const Id& workspace, const adapter::SessionMeta& meta);
  // A known record that may serve `workspace` (adopting it when it has none); `known`
  // tells a record of another workspace from no record.
  sessionRef adoptKnownSessionLocked(StateWriteLock& lk, const std::string& id, const Id& workspace, bool& known)
      KYN_REQUIRES(lk);
  // The screen-recording permission requests kyn-core holds open for a restored
  // session's transcript; asked only when the transcript involves recording.
  std::vector<coreapi::PendingApprovalItem> pendingRecordingApprovals(const conv::sessionState& record);
  // Drops the session's prompt cards (permission requests excepted) and, after the
  // lock, cancels its pending approvals in kyn-core except the `spared` ones.
  void cancelPendingApprovalsForSessionLocked(StateWriteLock& lk, const Id& sessionID,
                                              const std::set<std::string>& spared = {}) KYN_REQUIRES(lk);
  // Empty sessions go from kyn-core after the lock, and from memory if still empty.
  void pruneEmptySessionsLocked(StateWriteLock& lk) KYN_REQUIRES(lk);
  int64_t pendingPromptCountLocked(const StateReadLock& lk, std::string_view sessionID) const KYN_REQUIRES_SHARED(lk);
  bool sessionPlanMode(const Id& sessionID) const;
  void setSessionPlanMode(const Id& sessionID, bool on);
  // Writes the workspace selection file; a failure is only logged.
  void persistWorkspaceAndSession(const Id& workspace, const std::string& sessionID);
  // Turn start: one re-establish-and-retry unless kyn-core rejected it with -32602.
  Result<conversationTurnHandle> startConversationTurnRPC(const Context& ctx, const Id& sessionID,
                                                          const std::string& input, const Id& turnID,
                                                          const std::vector<adapter::Attachment>& attachments);
  Result<conversationTurnHandle> startResumeConversationTurnRPC(const Context& ctx, const Id& sessionID,
                                                                const Id& turnID);
  Result<adapter::TurnStream> callStartTurnStreamRPC(const Context& ctx, const std::string& sessionID,
                                                     const std::string& input, const std::string& turnID,
                                                     const std::vector<adapter::Attachment>& attachments,
                                                     const std::vector<std::string>& imagePaths);
  // Session id or empty; never fails.
  std::string resolveOrCreateSessionRPC();
  std::string ensureSessionForTurnRPC(const Id& sessionID);
  Result<std::vector<adapter::SessionMeta>> listWorkspaceSessionsReadOnly(const Id& workspace);
  Status resumeWorkspaceSessionRPC(const Id& workspace, const Id& sessionID);
  Result<adapter::SessionMeta> createWorkspaceSessionRPC(const Id& workspace, const std::string& title,
                                                         const std::vector<adapter::SessionMessage>& messages);
  Result<std::string> saveWorkspaceSessionMessagesRPC(const Id& workspace, const Id& sessionID,
                                                      const std::vector<adapter::SessionMessage>& messages);
  Status renameWorkspaceSessionRPC(const Id& workspace, const Id& sessionID, const std::string& title);
  Status deleteWorkspaceSessionRPC(const Id& workspace, const Id& sessionID);
  Status archiveSessionRPC(const Id& sessionID, bool archived);
  Result<std::vector<adapter::SessionMessage>> loadWorkspaceSessionMessagesReadOnly(const Id& workspace,
                                                                                    const Id& sessionID);
  std::vector<SessionCard> loadArchivedSessionCardsReadOnly();
  adapter::RuntimeSnapshot runtimeSnapshotReadOnly();
  std::string currentSessionIDForWorkspaceReadOnly(const Id& workspace,
                                                   const adapter::RuntimeSnapshot* snapshot = nullptr);
  std::string workspaceForSessionFromSnapshotReadOnly(const Id& sessionID, const adapter::RuntimeSnapshot& snapshot);
  std::string resolveSessionWorkspaceReadOnly(const Id& sessionID);
  std::string configPathReadOnly();
  std::string coreConfigPathReadOnly();
  // Approvals of a session, as the store needs them when it cancels.
  Result<coreapi::PendingApprovalList> listPendingApprovalsRPC(const Id& sessionID);
  Status respondApprovalDecisionRPC(const Id& approvalID, const std::string& decision);
  // Sandbox mode in kyn-core: the session's recorded mode,
  // else the default; re-applied once after each relaunch of kyn-core.
  std::string syncSandboxModeForSession(const Id& workspace, const Id& sessionID);
  std::string sessionSandboxModeReadOnly(const Id& sessionID);
  void restoreSandboxAfterCoreRestart();
  std::atomic<uint64_t> sandboxRestoreGen{0};  // kyn-core relaunch last re-applied
  SaveQueue sessionSaves_;

 private:
  // What the saves of one session build on, kept for the few sessions saved last.
  struct transcriptCache {
    conv::TranscriptSnapshot planned;  // the last plan's; under the state lock
    conv::TranscriptEncoder encoder;   // used by the session's save line only
  };
  std::shared_ptr<transcriptCache> transcriptCacheFor(const sessionRef& record);

  AppContext& ctx_;
  SessionServiceDeps deps_;
  Mutex cachesMu_;
  // Most recently used last.
  std::vector<std::pair<std::weak_ptr<conv::sessionState>, std::shared_ptr<transcriptCache>>> caches_
      KYN_GUARDED_BY(cachesMu_);
};

}  // namespace kyn::app
