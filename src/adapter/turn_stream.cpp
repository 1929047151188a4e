#include "adapter/turn_stream.h"

#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "base/channel.h"
#include "base/time.h"
#include "coreapi/text.h"
#include "jsonrpc/message.h"
#include "jsonrpc/stream_client.h"

namespace kyn::adapter {

namespace {

constexpr std::string_view kConnectionClosed = "kyn-core connection closed before turn completed";

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Event withTurn(Event ev, const turnStreamTarget& desc) {
  ev.SessionID = desc.sessionID;
  ev.TurnID = desc.turnID;
  return ev;
}

// The event that a start answer with a finished status stands for.
Event finishedStartEvent(const std::string& status, const turnStreamTarget& desc) {
  if (equalFold(status, "error") || equalFold(status, "interrupted") || equalFold(status, "cancelled"))
    return withTurn(newAdapterEvent("request.failed", "Error", desc.turnID, status), desc);
  Event ev;
  ev.EventType = "request.completed";
  ev.RequestID = desc.turnID;
  ev.Message = "request completed";
  ev.Payload = Json{{"status", status}};
  ev.Data = Json{{"status", status}};
  return withTurn(std::move(ev), desc);
}

using startResultQueue = Channel<Result<coreapi::Turn>>;

// Waits on the subscription queue, the start answer, the grace timer, the exit of
// kyn-core and the end of the stream context, whichever comes first. Channel has no
// select, so every source other than the queue cancels a per-wait context.
void forwardTurnEvents(Context streamCtx, stdioTurnSubscription sub, EventQueue out,
                       std::shared_ptr<startResultQueue> startResult, Context startReady, turnStreamTarget desc,
                       Duration startGrace) {
  std::optional<Event> pending;
  std::optional<SteadyTime> graceAt;
  bool watchStart = true;

  // False when the stream context ended before the reader took the event.
  auto put = [&](Event ev) { return out->Send(std::move(ev), streamCtx).has_value(); };

  for (;;) {
    Context wake = graceAt ? streamCtx.WithDeadline(*graceAt) : streamCtx.WithCancel();
    uint64_t exitWatch = sub.done.OnDone([wake] { wake.Cancel(); });
    uint64_t startWatch = watchStart ? startReady.OnDone([wake] { wake.Cancel(); }) : 0;
    auto got = sub.events->Recv(wake);
    sub.done.RemoveOnDone(exitWatch);
    if (startWatch) startReady.RemoveOnDone(startWatch);
    wake.Cancel();

    if (got) {
      bool terminal = stdioIsTerminalCoreTurnEvent(*got);
      if (!put(std::move(*got)) || terminal) break;
      continue;
    }
    if (errors::Is(got.error(), ChannelClosed) || streamCtx.Done()) break;

    if (watchStart && startReady.Done()) {
      watchStart = false;
      auto res = startResult->TryRecv();
      if (!res) continue;  // cannot happen: the task sends before it signals
      if (!*res) {
        put(withTurn(newTurnRPCFailedEvent(desc.method, desc.turnID, res->error()), desc));
        break;
      }
      std::string status = coreapi::Trim((*res)->Status);
      if (status.empty() || equalFold(status, "running")) continue;
      pending = finishedStartEvent(status, desc);
      graceAt = std::chrono::steady_clock::now() + startGrace;
      continue;
    }
    if (graceAt && std::chrono::steady_clock::now() >= *graceAt) {
      put(std::move(*pending));
      break;
    }
    if (sub.done.Done()) {
      bool ended = false;
      while (auto ev = sub.events->TryRecv()) {
        bool terminal = stdioIsTerminalCoreTurnEvent(*ev);
        if (!put(std::move(*ev)) || terminal) {
          ended = true;
          break;
        }
      }
      if (!ended) put(withTurn(newAdapterEvent("request.failed", "Error", desc.turnID, kConnectionClosed), desc));
      break;
    }
  }
  streamCtx.Cancel();
  if (sub.unsubscribe) sub.unsubscribe();
  out->Close();
}

}  // namespace

namespace {

// The threads of one turn stream, owned by the queue handed to the reader. Dropping the
// queue ends the stream; the threads are then joined elsewhere, since the forwarder may
// still be unsubscribing from kyn-core and the reader must not wait for that.
struct turnStreamThreads {
  Context streamCtx = Context::Background();
  Context startCtx = Context::Background();
  std::shared_ptr<Channel<Event>> out;
  std::jthread starter, forwarder;

  ~turnStreamThreads() {
    streamCtx.Cancel();
    startCtx.Cancel();
    jsonrpc::JoinWhenReturned(std::move(forwarder));
    jsonrpc::JoinWhenReturned(std::move(starter));
  }
};

}  // namespace

EventQueue runTurnStream(const Context& callerCtx, const Context& streamCtx, stdioTurnSubscription sub,
                         turnStreamTarget desc, turnStartOperation start, Duration startGrace) {
  auto startResult = std::make_shared<startResultQueue>(1);
  Context startReady = Context::Background().WithCancel();
  auto threads = std::make_shared<turnStreamThreads>();
  threads->streamCtx = streamCtx;
  // The start runs under the caller's context: a stream that ends for another reason
  // leaves the request in flight, and its answer is dropped. Only the reader letting
  // go of the stream stops the wait for that answer.
  threads->startCtx = callerCtx.WithCancel();
  threads->out = std::make_shared<Channel<Event>>(kTurnStreamQueueSize);
  threads->starter = std::jthread([startCtx = threads->startCtx, start = std::move(start), startResult, startReady] {
    // The client writes a request even when its context has ended: a start stopped
    // before this thread ran must not reach kyn-core after the stop's interrupt.
    if (startCtx.Done())
      startResult->TrySend(Fail(startCtx.Err().error()));
    else
      startResult->TrySend(start(startCtx));
    startReady.Cancel();
  });
  threads->forwarder = std::jthread(forwardTurnEvents, streamCtx, std::move(sub), threads->out, startResult, startReady,
                                    std::move(desc), startGrace);
  // Shares ownership of the threads, points at their queue.
  return EventQueue(threads, threads->out.get());
}

bool stdioIsTerminalCoreTurnEvent(const Event& ev) {
  std::string kind = NormalizeEventType(ev.Kind());
  return kind == "request.completed" || kind == "request.failed" || kind == "request.done";
}

std::string stdioNewTurnID() {
  return "turn_" + std::to_string(Time::NowUTC().UnixNano());
}

std::vector<std::string> stdioCompactStringSlice(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& s : in) {
    std::string t = coreapi::Trim(s);
    if (t.empty() || !seen.insert(t).second) continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<coreapi::Attachment> stdioCompactCoreAPIAttachments(const std::vector<coreapi::Attachment>& in) {
  std::vector<coreapi::Attachment> out;
  for (const auto& a : in) {
    std::string path = coreapi::Trim(a.Path);
    if (path.empty()) continue;
    out.push_back({coreapi::Trim(a.Name), std::move(path), coreapi::Trim(a.MIME), coreapi::Trim(a.Kind)});
  }
  return out;
}

Event newTurnRPCFailedEvent(std::string_view method, std::string_view turnID, const Error& err) {
  Json data{{"rpc_method", std::string(method)}};
  if (auto rpc = jsonrpc::AsRPCError(err)) data["rpc_code"] = static_cast<int64_t>(rpc->Code);
  return newAdapterEvent("request.failed", "Error", turnID, err.Message(), data);
}

}  // namespace kyn::adapter
