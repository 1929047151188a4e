#pragma once
// The forwarding side of a turn stream: events of one turn from its subscription to
// the reader's queue, ending always with a terminal event or a closed queue, also
// when kyn-core rejects the start, answers with a finished turn, or exits.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/event.h"
#include "adapter/gateway.h"
#include "base/context.h"
#include "base/error.h"
#include "coreapi/attachment.h"
#include "coreapi/turn.h"

namespace kyn::adapter {

inline constexpr int64_t kTurnStreamQueueSize = 64;
// How long a start answer that already reports a finished turn waits for kyn-core's
// own terminal event before the stream makes one.
inline constexpr std::chrono::milliseconds kTurnStartGrace{250};

// One filtered subscription as a turn stream holds it.
struct stdioTurnSubscription {
  EventQueue events;
  // Releases the local subscription and the one in kyn-core; runs its work once.
  std::function<void()> unsubscribe;
  // Closed when the kyn-core process the subscription was made in exits.
  Context done = Context::Background();
};

// Sends the start (or resume) request; runs on its own thread with the caller's context.
using turnStartOperation = std::function<Result<coreapi::Turn>(const Context& ctx)>;

struct turnStreamTarget {
  std::string sessionID;
  std::string turnID;
  std::string method;  // "turn/start" or "turn/resume", named in failure events
};

// Starts the start task and the forwarding task and returns the output queue at once.
// `streamCtx` must be cancellable; the forwarding task cancels it when it ends. The
// queue owns both tasks: once the last reference to it goes, the stream ends as if
// `streamCtx` were cancelled, the wait for the start answer is given up, and both
// threads are joined. `startGrace` is kTurnStartGrace except in tests.
EventQueue runTurnStream(const Context& callerCtx, const Context& streamCtx, stdioTurnSubscription sub,
                         turnStreamTarget desc, turnStartOperation start, Duration startGrace = kTurnStartGrace);

bool stdioIsTerminalCoreTurnEvent(const Event& ev);
// "turn_" and the Unix time in nanoseconds.
std::string stdioNewTurnID();
// Trimmed, blanks and repeats dropped, order of first appearance kept.
std::vector<std::string> stdioCompactStringSlice(const std::vector<std::string>& in);
// Attachments with a blank path dropped, the others trimmed; repeats kept.
std::vector<coreapi::Attachment> stdioCompactCoreAPIAttachments(const std::vector<coreapi::Attachment>& in);
// The failure event of a start or resume request that failed; carries "rpc_method"
// and, for an error reply of kyn-core, "rpc_code".
Event newTurnRPCFailedEvent(std::string_view method, std::string_view turnID, const Error& err);

}  // namespace kyn::adapter
