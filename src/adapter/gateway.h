#pragma once
// What the application asks of kyn-core: the runtime gateway interface held by
// BridgeService, and the narrow interfaces found on the same value with a
// dynamic_cast. StdioGateway implements them over the kyn-core link; FakeGateway
// (fake_gateway.h) in process for tests. An operation is added as a line of its
// interface's table (gateway_ops.h), and implemented in StdioGateway.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/core_link_status.h"
#include "adapter/event.h"
#include "adapter/gateway_approvals.h"
#include "adapter/gateway_browser.h"
#include "adapter/gateway_capabilities.h"
#include "adapter/gateway_git.h"
#include "adapter/gateway_models.h"
#include "adapter/gateway_ops.h"
#include "adapter/gateway_tools.h"
#include "adapter/records_state.h"
#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "coreapi/session.h"
#include "coreapi/state.h"
#include "coreapi/turn.h"

namespace kyn::adapter {

// Read side of a bounded event queue; the writer closes it when no more events come.
using EventQueue = std::shared_ptr<Channel<Event>>;

// A live event subscription. Release ends it; calling it again does nothing.
struct EventSubscription {
  EventQueue Events;
  std::function<void()> Release;
};

// A turn being streamed: read Events until the queue closes; the stream releases
// itself. Turn is the placeholder known when the stream was opened.
struct TurnStream {
  EventQueue Events;
  coreapi::Turn Turn;
};

// The operations answered by a stream of events, one entry each (see gateway_ops.h); the
// method is the request that opens the stream. They are not among KYN_GATEWAY_ALL_OPS:
// StdioGateway writes them out (stdio_gateway.cpp) and FakeGateway feeds them
// from queues the test holds, not from scripts.
#define KYN_GATEWAY_EVENTS_OPS(OP)                                                                             \
  /* Blank session, turn and agent make the shared global subscription. The caller must call Release */        \
  /* when it stops reading. */                                                                                 \
  OP(Result<EventSubscription>, CoreSubscribeEventsRPC,                                                        \
     (const Context& ctx, const std::string& sessionID, const std::string& turnID, const std::string& agentID, \
      int64_t queueSize),                                                                                      \
     (sessionID, turnID, agentID, queueSize), "event/subscribe")
// A turn stream's queue always ends with a terminal event or closes.
#define KYN_GATEWAY_START_TURN_OPS(OP)                      \
  OP(Result<TurnStream>, CoreStartTurnStreamWithRequestRPC, \
     (const Context& ctx, const coreapi::StartTurnRequest& req), (req), "turn/start")
#define KYN_GATEWAY_RESUME_TURN_OPS(OP)                                                                  \
  OP(Result<TurnStream>, CoreResumeTurnStreamRPC,                                                        \
     (const Context& ctx, const std::string& sessionID, const std::string& turnID), (sessionID, turnID), \
     "turn/resume")
#define KYN_GATEWAY_STREAM_OPS(OP) \
  KYN_GATEWAY_EVENTS_OPS(OP)       \
  KYN_GATEWAY_START_TURN_OPS(OP)   \
  KYN_GATEWAY_RESUME_TURN_OPS(OP)

class bridgeRuntimeGatewayRequestTurnStreamer {
 public:
  virtual ~bridgeRuntimeGatewayRequestTurnStreamer() = default;
  KYN_GATEWAY_START_TURN_OPS(KYN_GATEWAY_PURE)
};

class bridgeRuntimeGatewayResumeTurnStreamer {
 public:
  virtual ~bridgeRuntimeGatewayResumeTurnStreamer() = default;
  KYN_GATEWAY_RESUME_TURN_OPS(KYN_GATEWAY_PURE)
};

// Restart generation of the kyn-core child: grows by one at each relaunch.
class bridgeRuntimeGatewayRestartGeneration {
 public:
  virtual ~bridgeRuntimeGatewayRestartGeneration() = default;
  virtual uint64_t CoreRestartGeneration() = 0;
};

// Why the kyn-core child serves no calls (it exited, its link failed, or it could not
// be started) until the next call relaunches it; empty while it runs.
class bridgeRuntimeGatewayCoreHealth {
 public:
  virtual ~bridgeRuntimeGatewayCoreHealth() = default;
  virtual std::string CoreFailure() = 0;
  // What the page shows of the link: connected, not responding, or failed and why.
  virtual CoreLinkStatus CoreLinkState() = 0;
  // Starts an exited kyn-core again now, whatever pause its failures had earned.
  virtual Status RetryCore() = 0;
  // Called on any thread when CoreLinkState may have changed.
  virtual void SetCoreLinkListener(std::function<void()> listener) = 0;
};

// A gateway that keeps kyn-core's answers to reads: told of changes kyn-core does not
// report itself (a file it reads, written or edited beside it).
class bridgeRuntimeGatewayReadCache {
 public:
  virtual ~bridgeRuntimeGatewayReadCache() = default;
  // We are about to write these files (or make these folders): notes what each holds, and
  // until ForgetReadsAfterOwnWrite the watcher's word of them, or of a folder made to
  // hold them, waits for it.
  virtual void BeginOwnWrite(const std::vector<std::string>& paths) = 0;
  // We wrote these files: drops the kept reads that what changed in them since
  // BeginOwnWrite can move (every one, for a file not begun), and notes what each holds.
  virtual void ForgetReadsAfterOwnWrite(const std::vector<std::string>& paths) = 0;
  // The watcher saw `path` change: drops every kept read unless the file still holds
  // what our own last write of it left, for which they were dropped already.
  virtual void ForgetReadsAfterFileChange(const std::string& path) = 0;
  // A run of our own requests begins that changes what `method` changes: until it ends,
  // reads on other threads of that wait, rather than be asked between two of its
  // requests and thrown away by the next. Gives what EndChangeRun takes.
  virtual uint64_t BeginChangeRun(std::string_view method) = 0;
  virtual void EndChangeRun(uint64_t run) = 0;
};

// The operations of modelConnectionsGateway, one entry each (see gateway_ops.h).
#define KYN_GATEWAY_MODEL_CONNECTIONS_OPS(OP)                                                                        \
  /* Raw call: params sent unchanged, result returned unparsed. */                                                   \
  OP(Result<Json>, CoreModelConnectionsRPC, (const Context& ctx, const Json& params), (params), "model/connections", \
     Decoded, (params))

class modelConnectionsGateway {
 public:
  virtual ~modelConnectionsGateway() = default;

  KYN_GATEWAY_MODEL_CONNECTIONS_OPS(KYN_GATEWAY_PURE)
};

// The operations of bridgeRuntimeGateway, one entry each (see gateway_ops.h).
#define KYN_GATEWAY_CORE_OPS(OP)                                                                                       \
  /* Not offered over the kyn-core link: always the not-implemented error. */                                          \
  OP(Result<EventQueue>, CoreRunBashStreamRPC, (const Context& ctx, const std::string& command), (command))            \
  OP(Result<EventQueue>, RunBash, (const Context& ctx, const std::string& command), (command))                         \
  OP(Result<EventQueue>, Invoke, (const Context& ctx, const std::string& input), (input))                              \
  /* Core state and modes. */                                                                                          \
  OP(Result<coreapi::StateSnapshot>, CoreStateSnapshotRPC, (const Context& ctx), (), "state/snapshot", Decoded,        \
     (coreapi::StateSnapshotRequest{kSourceGUI}))                                                                      \
  OP(Result<RuntimeSnapshot>, CoreRuntimeSnapshotRPC, (const Context& ctx), ())                                        \
  OP(Result<coreapi::ModeSnapshot>, CoreModeSnapshotRPC, (const Context& ctx), (), "runtime/modes/get")                \
  OP(Status, CoreSetSandboxModeRPC, (const Context& ctx, const std::string& mode), (mode), "runtime/sandbox_mode/set", \
     Ack, (coreapi::SetModeRequest{Trim(mode)}))                                                                       \
  OP(Status, CoreSetApprovalModeRPC, (const Context& ctx, const std::string& mode), (mode),                            \
     "permission/approval_mode/set", Ack, (coreapi::SetModeRequest{Trim(mode)}))                                       \
  OP(Status, CoreSetReasoningLevelRPC, (const Context& ctx, const std::string& level), (level),                        \
     "runtime/reasoning_level/set", Ack, (coreapi::SetModeRequest{Trim(level)}))                                       \
  /* Sessions. */                                                                                                      \
  OP(Result<std::vector<coreapi::Session>>, CoreListSessionsRPC, (const Context& ctx, const std::string& workspace),   \
     (workspace), "session/list", Decoded, (coreapi::ListSessionsRequest{Trim(workspace), kSourceGUI, false}))         \
  OP(Result<std::vector<coreapi::Session>>, CoreListArchivedSessionsRPC, (const Context& ctx), (), "session/list")     \
  OP(Result<SessionMeta>, CoreCreateSessionRPC,                                                                        \
     (const Context& ctx, const std::string& workspace, const std::string& title, const std::string& source,           \
      const std::vector<SessionMessage>& messages),                                                                    \
     (workspace, title, source, messages), "session/create")                                                           \
  OP(Status, CoreDeleteSessionRPC, (const Context& ctx, const std::string& workspace, const std::string& sessionID),   \
     (workspace, sessionID), "session/delete", Ack, (coreapi::DeleteSessionRequest{Trim(sessionID), Trim(workspace)})) \
  OP(Result<SessionMeta>, CoreRenameSessionRPC,                                                                        \
     (const Context& ctx, const std::string& workspace, const std::string& sessionID, const std::string& title),       \
     (workspace, sessionID, title), "session/rename", Mapped,                                                          \
     (coreapi::RenameSessionRequest{Trim(sessionID), Trim(workspace), Trim(title)}), sessionMetaFromCoreAPI)           \
  OP(Status, CoreArchiveSessionRPC, (const Context& ctx, const std::string& sessionID, bool archived),                 \
     (sessionID, archived), "session/set_meta")                                                                        \
  OP(Status, CoreSetSessionSandboxModeRPC,                                                                             \
     (const Context& ctx, const std::string& sessionID, const std::string& mode), (sessionID, mode),                   \
     "session/set_meta")                                                                                               \
  OP(Result<std::vector<SessionMessage>>, CoreLoadSessionMessagesRPC,                                                  \
     (const Context& ctx, const std::string& workspace, const std::string& sessionID), (workspace, sessionID),         \
     "session/messages/load")                                                                                          \
  OP(Result<SessionMeta>, CoreSaveSessionMessagesRPC,                                                                  \
     (const Context& ctx, const std::string& workspace, const std::string& sessionID,                                  \
      const std::vector<SessionMessage>& messages),                                                                    \
     (workspace, sessionID, messages), "session/messages/save")                                                        \
  OP(Result<SessionMeta>, CoreCurrentSessionRPC, (const Context& ctx, const std::string& workspace), (workspace),      \
     "session/current", Mapped, (coreapi::CurrentSessionRequest{Trim(workspace)}), sessionMetaFromCoreAPI)             \
  OP(Result<SessionMeta>, CoreResumeSessionRPC,                                                                        \
     (const Context& ctx, const std::string& workspace, const std::string& sessionID), (workspace, sessionID),         \
     "session/resume", Mapped, (coreapi::ResumeSessionRequest{Trim(sessionID), Trim(workspace)}),                      \
     sessionMetaFromCoreAPI)                                                                                           \
  OP(Status, CoreSetCurrentSessionRPC,                                                                                 \
     (const Context& ctx, const std::string& workspace, const std::string& sessionID), (workspace, sessionID),         \
     "session/set_current", Ack, (coreapi::SetCurrentSessionRequest{Trim(sessionID), Trim(workspace)}))                \
  /* Own 60-second deadline. */                                                                                        \
  OP(Result<std::string>, ResolveSessionWorkspace, (const std::string& sessionID), (sessionID))                        \
  /* Workspaces. */                                                                                                    \
  OP(Result<std::string>, CoreResolveForegroundWorkspaceRPC, (const Context& ctx, const std::string& preferred),       \
     (preferred), "workspace/resolve_foreground")                                                                      \
  OP(Result<std::string>, CoreDefaultWorkspaceRPC, (const Context& ctx), (), "workspace/default")                      \
  OP(Result<std::string>, CoreLastWorkspaceRPC, (const Context& ctx), (), "workspace/last")                            \
  OP(Status, CoreAddWorkspaceRPC, (const Context& ctx, const std::string& path), (path), "workspace/add", Ack,         \
     (coreapi::WorkspacePathRequest{Trim(path)}))                                                                      \
  OP(Status, CoreRemoveWorkspaceRPC, (const Context& ctx, const std::string& path), (path), "workspace/remove", Ack,   \
     (coreapi::WorkspacePathRequest{Trim(path)}))                                                                      \
  OP(Status, CoreUseWorkspaceRPC, (const Context& ctx, const std::string& path), (path), "workspace/use", Ack,         \
     (coreapi::WorkspacePathRequest{Trim(path)}))                                                                      \
  OP(Status, CoreTrustWorkspaceRPC, (const Context& ctx, const std::string& path), (path), "workspace/trust", Ack,     \
     (coreapi::WorkspacePathRequest{Trim(path)}))                                                                      \
  OP(Status, CoreRememberWorkspaceRPC, (const Context& ctx, const std::string& path, bool foreground),                 \
     (path, foreground), "workspace/remember", Ack, (coreapi::RememberWorkspaceRequest{Trim(path), foreground}))       \
  /* Turn interruption: the turn's stream ends on the terminal event kyn-core then sends. */                           \
  OP(Status, CoreInterruptTurnRPC, (const Context& ctx, const std::string& sessionID, const std::string& turnID),      \
     (sessionID, turnID), "turn/interrupt", Unread, (coreapi::TurnRef{Trim(sessionID), Trim(turnID)}))

// The operation families of gateway_<family>.h are part of this interface.
class bridgeRuntimeGateway : public bridgeRuntimeGatewayBrowser,
                             public bridgeRuntimeGatewayModels,
                             public bridgeRuntimeGatewayCapabilities,
                             public bridgeRuntimeGatewayApprovals,
                             public bridgeRuntimeGatewayGit,
                             public bridgeRuntimeGatewayTools {
 public:
  virtual ~bridgeRuntimeGateway() = default;

  KYN_GATEWAY_CORE_OPS(KYN_GATEWAY_PURE)

  // Configuration.
  virtual std::string CoreConfigPath() = 0;
  // Event subscriptions and turn streams (also the two narrow streamer interfaces).
  KYN_GATEWAY_STREAM_OPS(KYN_GATEWAY_PURE)
};

}  // namespace kyn::adapter
