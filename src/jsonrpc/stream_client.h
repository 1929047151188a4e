#pragma once
// Many callers over one framed stream: each call gets a fresh numeric id and waits
// for the response with that id. One thread at a time reads: a caller, when the stream
// can be waited on and no one else reads, so its answer needs no hand-off between
// threads; otherwise the reader thread, which routes responses and alone runs the
// notification handler, so notifications keep their order. The first bad frame ends
// the link for everyone.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"
#include "jsonrpc/message.h"
#include "jsonrpc/stream.h"

namespace kyn::jsonrpc {

class StreamClient;
using StreamClientOption = std::function<void(StreamClient&)>;

StreamClientOption WithNotificationHandler(NotificationHandler handler);

class StreamClient : public std::enable_shared_from_this<StreamClient> {
 public:
  ~StreamClient();
  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;

  // `ctx` is the lifetime of the link: when it ends the client closes with its error.
  // It is also what the notification handler receives. Starting twice does nothing.
  Status Start(const Context& ctx = Context::Background());

  // Sends the request and waits for its response. `result`, when given, receives the
  // raw result bytes (empty when the reply had none).
  Status Call(const Context& ctx, std::string_view method, const Params& params = {}, RawMessage* result = nullptr);
  // As Call, decoding the result into `out` (a JSON null clears containers and optionals).
  template <class T>
  Status CallInto(const Context& ctx, std::string_view method, const Params& params, T& out);

  // As Call, ending also at `deadline` with DeadlineExceeded. The caller's own wait
  // keeps the time: no context and no timer is made per call.
  Status CallUntil(const Context& ctx, SteadyTime deadline, std::string_view method, const Params& params = {},
                   RawMessage* result = nullptr);

  Result<Response> Do(const Context& ctx, const Request& request);
  Result<Response> Do(const Context& ctx, const Request& request, std::optional<SteadyTime> deadline);

  // Closes the link; returns the error that closed it (the closed-pipe error, or the
  // one that had closed it before). Never waits for the peer.
  Status Close();

  // Ended by the first close; the recorded error is Err().
  bool Closed() const { return done_.Done(); }
  const Context& DoneContext() const { return done_; }
  std::optional<kyn::Error> Err() const;

 private:
  friend std::shared_ptr<StreamClient> NewStreamClient(std::shared_ptr<Stream>, std::vector<StreamClientOption>);
  friend StreamClientOption WithNotificationHandler(NotificationHandler);
  explicit StreamClient(std::shared_ptr<Stream> stream);

  struct Slot {
    Mutex mu;
    std::condition_variable cv;
    std::optional<Result<Response>> value KYN_GUARDED_BY(mu);
    void put(Result<Response> v);
    bool answered();
  };

  // The reader holds no reference: the destructor closes the stream and joins it. A
  // handler or DoneContext callback may drop the last reference on the reader itself;
  // then the destructor marks `*readerGone_` and the reader returns at once.
  void readLoop(Context ctx);
  Status call(const Context& ctx, std::optional<SteadyTime> deadline, std::string_view method, const Params& params,
              RawMessage* result);
  Status addPending(const std::string& key, std::shared_ptr<Slot> slot);
  void removePending(const std::string& key);
  void dispatchResponse(Response r);
  // Whether the caller may read the stream itself; then it must call releaseRead.
  bool tryRead();
  // Reads until `slot` is answered, `ctx` ends, `deadline` passes, or a frame needs the
  // reader thread (a notification, which it is handed, or a frame too large to wait for).
  void readForAnswer(const Context& ctx, std::optional<SteadyTime> deadline, Slot& slot);
  void releaseRead(std::optional<Notification> handed);
  kyn::Error linkError(kyn::Error e, const Context& life) const;
  kyn::Error closeWithError(std::optional<kyn::Error> err);
  // Ends the link once. Touches nothing of ours after cancelling DoneContext, whose
  // callbacks may destroy this client.
  void closeLink(std::optional<kyn::Error> err);
  kyn::Error closedError() const;
  bool closing_ KYN_GUARDED_BY(pendingMu_) = false;

  std::shared_ptr<Stream> stream_;
  NotificationHandler notificationHandler_;
  std::atomic<int64_t> nextID_{0};
  std::atomic<bool> started_{false};
  Mutex pendingMu_;
  std::map<std::string, std::shared_ptr<Slot>> pending_ KYN_GUARDED_BY(pendingMu_);
  Context done_ = Context::Background().WithCancel();
  std::once_flag closeOnce_;
  mutable SharedMutex errMu_;
  std::optional<kyn::Error> err_ KYN_GUARDED_BY(errMu_);
  Context life_ = Context::Background();
  std::atomic<uint64_t> lifeWatch_{0};
  // Who reads the stream.
  Mutex readMu_;
  std::condition_variable readCv_;  // the reader thread waits here only after a close
  // Set once the stream can be waited on and the link runs; paused while a caller reads.
  std::shared_ptr<SourceWatch> watch_;
  bool callerReads_ KYN_GUARDED_BY(readMu_) = false;
  bool readerReads_ KYN_GUARDED_BY(readMu_) = false;
  bool readerWaits_ KYN_GUARDED_BY(readMu_) = false;  // in watch_->Wait(), woken through readerWake_
  std::optional<Notification> handed_ KYN_GUARDED_BY(readMu_);
  WakeFd readerWake_;
  std::shared_ptr<WakeFd> callerWake_ = std::make_shared<WakeFd>();
  Mutex readerMu_;  // reader_ is set after its thread has started
  std::jthread reader_ KYN_GUARDED_BY(readerMu_);
  bool* readerGone_ = nullptr;  // the reader's own flag; touched only on the reader
};

std::shared_ptr<StreamClient> NewStreamClient(std::shared_ptr<Stream> stream,
                                              std::vector<StreamClientOption> options = {});

// Takes over a thread that its owner cannot join: the owner is being destroyed on that
// very thread (a callback the thread ran dropped the last reference), or must not wait
// for it. The owner has already told the thread to stop; it is joined here once it
// returns, and at the latest when the program exits.
void JoinWhenReturned(std::jthread thread);

// Decodes a result into a typed target; a JSON null clears what can be cleared.
template <class T>
Status DecodeInto(const RawMessage& raw, T& out) {
  if (raw.empty()) return Ok();
  Json j = Json::parse(raw.bytes, nullptr, false);
  if (j.is_discarded()) return Fail("json: invalid result");
  if (j.is_null() && !std::is_same_v<T, Json>) {
    if constexpr (requires { out.reset(); })
      out.reset();
    else if constexpr (requires { out.clear(); })
      out.clear();
    return Ok();
  }
  try {
    out = j.template get<T>();
  } catch (const std::exception& e) {
    return Fail(std::string("json: cannot decode result: ") + e.what());
  }
  return Ok();
}

template <class T>
Status StreamClient::CallInto(const Context& ctx, std::string_view method, const Params& params, T& out) {
  RawMessage raw;
  KYN_TRY(Call(ctx, method, params, &raw));
  return DecodeInto(raw, out);
}

}  // namespace kyn::jsonrpc
