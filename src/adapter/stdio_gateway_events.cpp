// Event subscriptions and turn streams.

#include <memory>
#include <mutex>

#include "adapter/stdio_gateway.h"
#include "adapter/stdio_gateway_call.h"
#include "adapter/turn_stream.h"
#include "coreapi/text.h"
#include "coreapi/turn.h"

namespace kyn::adapter {

using coreapi::Trim;

namespace {

// Wraps `fn` so that its work runs once, whichever thread calls it first.
std::function<void()> once(std::function<void()> fn) {
  // The flag is shared because std::once_flag can be neither copied nor moved, while std::function
  // needs a target it can copy. Copies of the returned function use the same flag, so calling two
  // of them still runs fn once. fn must not call its own wrapper, or it would wait for itself.
  auto flag = std::make_shared<std::once_flag>();
  return [flag, fn = std::move(fn)] { std::call_once(*flag, fn); };
}

}  // namespace

Result<StdioGateway::turnSubscription> StdioGateway::subscribeTurnEvents(const Context& ctx,
                                                                         const runtimeJSONRPCEventFilter& filter,
                                                                         int64_t queueSize) {
  if (auto st = client_->ensureStarted(ctx); !st) return Fail(st.error());
  renewGlobalEventSubscriptionIfRelaunched();
  // The request client first: if a relaunch slips in between, its closed link fails
  // the subscribe instead of pairing a live client with a dead exit signal.
  auto rpc = client_->currentClient();
  Context done = client_->Done();
  if (!rpc) return Fail("stdio client not started");

  // The local queue exists before kyn-core is asked, so events that arrive ahead of the answer
  // already find a subscriber.
  auto local = events_->Subscribe(ctx, filter, queueSize);
  coreapi::EventSubscribeRequest req;
  req.EventTypes = filter.EventTypes;
  req.SessionID = filter.SessionID;
  req.TurnID = filter.TurnID;
  req.AgentID = filter.AgentID;
  jsonrpc::RawMessage raw;
  auto st = rpc->Call(ctx, coreMethod::CoreSubscribeEventsRPC, paramsOf(req), &raw);
  auto res =
      st ? decodeResult<coreapi::EventSubscribeResult>(raw) : Result<coreapi::EventSubscribeResult>(Fail(st.error()));
  if (!res) {
    // A failed call and an undecodable answer both end here. Without the cancel the local
    // subscription would stay behind with nobody to read it.
    local.Cancel();
    return Fail(res.error());
  }
  std::string id = res->Effective();
  auto cancelLocal = local.Cancel;
  turnSubscription sub;
  sub.rpc = rpc;
  sub.sub.events = local.Events;
  sub.sub.done = done;
  // Keeps the client it subscribed with, because the id means something only to the process that
  // issued it. The call uses a fresh context, as the subscriber's own may be cancelled by then.
  // Without an id just the local side is cancelled.
  sub.sub.unsubscribe = once([cancelLocal, rpc, id] {
    cancelLocal();
    if (!id.empty())
      (void)rpc->Call(rpcCtx(), coreMethod::EventUnsubscribe, paramsOf(coreapi::EventUnsubscribeRequest{id}), nullptr);
  });
  return sub;
}

Result<EventSubscription> StdioGateway::CoreSubscribeEventsRPC(const Context& ctx, const std::string& sessionID,
                                                               const std::string& turnID, const std::string& agentID,
                                                               int64_t queueSize) {
  if (!client_ || !events_) return Fail("stdio gateway is not started");
  runtimeJSONRPCEventFilter filter{{}, Trim(sessionID), Trim(turnID), Trim(agentID)};
  // The event types are derived from the ids, so the filter is built with trimmed ids first and
  // completed here.
  filter.EventTypes = runtimeRPCSubscriptionEventTypes(filter);

  // With no id to narrow it, the caller gets a local queue of its own but shares the gateway's
  // global subscription. Each successful retain is matched by one release, which the once wrapper
  // guarantees even if the caller unsubscribes twice.
  if (filter.SessionID.empty() && filter.TurnID.empty() && filter.AgentID.empty()) {
    auto local = events_->Subscribe(ctx, filter, queueSize);
    if (auto st = retainGlobalEventSubscription(ctx, filter.EventTypes); !st) {
      local.Cancel();
      return Fail(st.error());
    }
    // The unsubscribe function may outlive the gateway. A strong pointer would keep the gateway
    // alive for as long as a subscriber holds the function; with the weak one, a gateway already
    // gone needs no release.
    std::weak_ptr<StdioGateway> weak = weak_from_this();
    auto cancelLocal = local.Cancel;
    return EventSubscription{local.Events, once([cancelLocal, weak] {
                               cancelLocal();
                               if (auto self = weak.lock()) self->releaseGlobalEventSubscription();
                             })};
  }

  auto sub = subscribeTurnEvents(ctx, filter, queueSize);
  if (!sub) return Fail(sub.error());
  return EventSubscription{sub->sub.events, sub->sub.unsubscribe};
}

Result<TurnStream> StdioGateway::coreTurnStreamRPC(const Context& ctx, const std::string& sessionID,
                                                   const std::string& turnID, const std::string& method,
                                                   const jsonrpc::Params& params) {
  // Stopped already: a subscription made now would never be released.
  if (ctx.Done()) return Fail(ctx.Err().error());
  // A context of its own lets the stream's subscription be cancelled without touching the caller's
  // context.
  Context streamCtx = ctx.WithCancel();
  runtimeJSONRPCEventFilter filter{{}, sessionID, turnID, ""};
  auto sub = subscribeTurnEvents(streamCtx, filter, kTurnStreamQueueSize);
  if (!sub) {
    streamCtx.Cancel();
    return Fail(sub.error());
  }
  // Sent through the request client of the process the subscription lives in.
  auto rpc = sub->rpc;
  // Defined after the subscription is in place and handed to runTurnStream, so the turn's first
  // events have a subscriber. It holds copies of what it needs and does not depend on this call's
  // locals.
  turnStartOperation start = [rpc, method, params](const Context& c) -> Result<coreapi::Turn> {
    jsonrpc::RawMessage raw;
    if (auto st = rpc->Call(c, method, params, &raw); !st) return Fail(st.error());
    return decodeResult<coreapi::Turn>(raw);
  };
  auto events = runTurnStream(ctx, streamCtx, sub->sub, {sessionID, turnID, method}, std::move(start));
  Time now = Time::NowUTC();
  // This turn is made up here from our ids and the current time; kyn-core's own answer is decoded
  // in start.
  return TurnStream{events, coreapi::Turn{turnID, sessionID, "running", now, now}};
}

Result<TurnStream> StdioGateway::CoreStartTurnStreamWithRequestRPC(const Context& ctx,
                                                                   const coreapi::StartTurnRequest& req) {
  if (!client_ || !events_) return Fail("stdio gateway is not started");
  coreapi::StartTurnRequest r = req;
  r.SessionID = Trim(r.SessionID);
  r.TurnID = Trim(r.TurnID);
  // Our own id lets the subscription name a turn kyn-core has not made yet.
  if (r.TurnID.empty()) r.TurnID = stdioNewTurnID();
  r.ImagePaths = stdioCompactStringSlice(r.ImagePaths);
  r.Attachments = stdioCompactCoreAPIAttachments(r.Attachments);
  // The same trimmed ids go into the filter and the params. If they differed, the stream would
  // wait for events of another turn.
  return coreTurnStreamRPC(ctx, r.SessionID, r.TurnID, std::string(coreMethod::CoreStartTurnStreamWithRequestRPC),
                           paramsOf(r));
}

Result<TurnStream> StdioGateway::CoreResumeTurnStreamRPC(const Context& ctx, const std::string& sessionID,
                                                         const std::string& turnID) {
  if (!client_ || !events_) return Fail("stdio gateway is not started");
  coreapi::TurnRef ref{Trim(sessionID), Trim(turnID)};
  if (ref.TurnID.empty()) ref.TurnID = stdioNewTurnID();
  return coreTurnStreamRPC(ctx, ref.SessionID, ref.TurnID, std::string(coreMethod::CoreResumeTurnStreamRPC),
                           paramsOf(ref));
}

}  // namespace kyn::adapter
