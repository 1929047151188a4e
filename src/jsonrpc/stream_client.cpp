#include "jsonrpc/stream_client.h"
#include "base/mutex.h"

#include <deque>
#include <vector>

namespace kyn::jsonrpc {

namespace {

// Joins handed-over threads one by one on a worker that ends when none are left; the
// next hand-over joins that worker. Never freed, so a hand-over during exit still finds
// it; the last worker is joined when static objects are destroyed.
class HandOffJoiner {
 public:
  static HandOffJoiner& Get() {
    static HandOffJoiner* j = new HandOffJoiner();
    static const struct Closer {
      ~Closer() { j->close(); }
    } closer;
    return *j;
  }

  void adopt(std::jthread t) {
    std::jthread finished;
    {
      MutexLock lk(mu_);
      if (closed_) {
        // The program is ending and nothing is left to join it.
        late_.push_back(std::move(t));
        return;
      }
      threads_.push_back(std::move(t));
      if (working_) return;
      working_ = true;
      finished = std::move(worker_);  // has left drain() or is about to return
      worker_ = std::jthread([this] { drain(); });
    }
    if (finished.joinable()) finished.join();
  }

 private:
  void drain() {
    MutexLock lk(mu_);
    while (!threads_.empty()) {
      std::jthread t = std::move(threads_.front());
      threads_.pop_front();
      lk.Unlock();
      t.join();
      lk.Lock();
    }
    working_ = false;
  }

  void close() {
    std::jthread last;
    {
      MutexLock lk(mu_);
      closed_ = true;
      last = std::move(worker_);
    }
    if (last.joinable()) last.join();
  }

  Mutex mu_;
  std::deque<std::jthread> threads_;
  std::vector<std::jthread> late_;
  std::jthread worker_;
  bool working_ KYN_GUARDED_BY(mu_) = false;
  bool closed_ KYN_GUARDED_BY(mu_) = false;
};

std::string keyOf(const RequestID& id) {
  std::string s = id.String();
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}
}  // namespace

void JoinWhenReturned(std::jthread thread) {
  if (thread.joinable()) HandOffJoiner::Get().adopt(std::move(thread));
}

StreamClientOption WithNotificationHandler(NotificationHandler handler) {
  return [h = std::move(handler)](StreamClient& c) { c.notificationHandler_ = h; };
}

StreamClient::StreamClient(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

std::shared_ptr<StreamClient> NewStreamClient(std::shared_ptr<Stream> stream, std::vector<StreamClientOption> options) {
  auto c = std::shared_ptr<StreamClient>(new StreamClient(std::move(stream)));
  for (auto& opt : options)
    if (opt) opt(*c);
  return c;
}

StreamClient::~StreamClient() {
  // Closing the stream ends a read in progress.
  closeWithError(ErrClosedPipe);
  std::jthread reader;
  {
    MutexLock lk(readerMu_);
    reader = std::move(reader_);
  }
  if (!reader.joinable()) return;
  if (reader.get_id() != std::this_thread::get_id()) {
    reader.join();
    return;
  }
  // A callback the reader ran dropped the last reference: it returns as soon as that
  // callback does, touching nothing of ours.
  *readerGone_ = true;
  JoinWhenReturned(std::move(reader));
}

void StreamClient::Slot::put(Result<Response> v) {
  {
    MutexLock lk(mu);
    if (!value) value = std::move(v);
  }
  // After unlocking, so that the woken caller does not block on our mutex.
  cv.notify_all();
}

bool StreamClient::Slot::answered() {
  MutexLock lk(mu);
  return value.has_value();
}

Status StreamClient::Start(const Context& ctx) {
  if (!stream_) return Fail("jsonrpc stream client is nil");
  if (started_.exchange(true)) return Ok();
  life_ = ctx ? ctx : Context::Background();
  std::weak_ptr<StreamClient> weak = weak_from_this();
  Context life = life_;
  lifeWatch_ = life_.OnDone([weak, life] {
    if (auto self = weak.lock()) self->closeWithError(life.Err().error());
  });
  if (stream_->CanWait()) {
    // Without a watch every read stays on the reader thread.
    auto watch = stream_->WatchSource(readerWake_.Fd());
    MutexLock lk(readMu_);
    if (watch) watch_ = std::move(*watch);
  }
  MutexLock lk(readerMu_);
  reader_ = std::jthread([this, life = life_] { readLoop(life); });
  return Ok();
}

Status StreamClient::Call(const Context& ctx, std::string_view method, const Params& params, RawMessage* result) {
  return call(ctx, std::nullopt, method, params, result);
}

Status StreamClient::CallUntil(const Context& ctx, SteadyTime deadline, std::string_view method, const Params& params,
                               RawMessage* result) {
  return call(ctx, deadline, method, params, result);
}

Status StreamClient::call(const Context& ctx, std::optional<SteadyTime> deadline, std::string_view method,
                          const Params& params, RawMessage* result) {
  int64_t id = nextID_.fetch_add(1) + 1;
  auto req = KYN_TRY(NewRequest(NumberID(id), method, params));
  auto resp = KYN_TRY(Do(ctx, req, deadline));
  KYN_TRY(resp.Validate());
  if (resp.Error) return Fail(NewRPCError(resp.Error)->ToError());
  if (result) *result = std::move(resp.Result);
  return Ok();
}

Result<Response> StreamClient::Do(const Context& ctx, const Request& request) {
  return Do(ctx, request, std::nullopt);
}

Result<Response> StreamClient::Do(const Context& ctxIn, const Request& request, std::optional<SteadyTime> deadline) {
  if (!stream_) return Fail("jsonrpc stream client is nil");
  if (!started_.load()) return Fail("jsonrpc stream client is not started");
  Context ctx = ctxIn ? ctxIn : Context::Background();
  KYN_TRY(request.Validate());
  std::string key = keyOf(request.ID);
  auto slot = std::make_shared<Slot>();
  KYN_TRY(addPending(key, slot));
  // Before the write, so that no one else can read the answer first.
  bool reading = tryRead();
  if (auto st = stream_->WriteMessage(request); !st) {
    if (reading) releaseRead(std::nullopt);
    removePending(key);
    return Fail(st.error());
  }
  std::shared_ptr<WakeFd> wake = reading ? callerWake_ : nullptr;
  uint64_t watch = ctx.OnDone([slot, wake] {
    {
      MutexLock lk(slot->mu);
      slot->cv.notify_all();
    }
    if (wake) wake->Signal();
  });
  if (reading) readForAnswer(ctx, deadline, *slot);
  MutexLock lk(slot->mu);
  auto answered = [&]() KYN_REQUIRES(slot->mu) { return slot->value.has_value() || ctx.Done(); };
  bool expired = false;
  if (deadline)
    expired = !lk.WaitUntil(slot->cv, *deadline, answered);
  else
    lk.Wait(slot->cv, answered);
  lk.Unlock();
  ctx.RemoveOnDone(watch);
  lk.Lock();
  if (slot->value) return std::move(*slot->value);
  lk.Unlock();
  removePending(key);
  if (expired && !ctx.Done()) return Fail(DeadlineExceeded);
  return Fail(ctx.Err().error());
}

Status StreamClient::Close() {
  return Fail(closeWithError(ErrClosedPipe));
}

std::optional<kyn::Error> StreamClient::Err() const {
  ReaderLock lk(errMu_);
  return err_;
}

kyn::Error StreamClient::closedError() const {
  ReaderLock lk(errMu_);
  return err_ ? *err_ : ErrClosedPipe;
}

Status StreamClient::addPending(const std::string& key, std::shared_ptr<Slot> slot) {
  if (key.empty()) return Fail("jsonrpc request id is required");
  MutexLock lk(pendingMu_);
  if (closing_) return Fail(closedError());
  pending_[key] = std::move(slot);
  return Ok();
}

void StreamClient::removePending(const std::string& key) {
  MutexLock lk(pendingMu_);
  pending_.erase(key);
}

void StreamClient::dispatchResponse(Response r) {
  std::string key = keyOf(r.ID);
  if (key.empty()) return;
  std::shared_ptr<Slot> slot;
  {
    MutexLock lk(pendingMu_);
    auto it = pending_.find(key);
    if (it == pending_.end()) return;  // caller gave up, or not one of ours
    slot = std::move(it->second);
    pending_.erase(it);
  }
  slot->put(std::move(r));
}

kyn::Error StreamClient::closeWithError(std::optional<kyn::Error> err) {
  closeLink(std::move(err));
  return closedError();
}

void StreamClient::closeLink(std::optional<kyn::Error> err) {
  bool first = false;
  std::map<std::string, std::shared_ptr<Slot>> waiting;
  std::call_once(closeOnce_, [&] {
    first = true;
    {
      WriterLock lk(errMu_);
      err_ = err ? *err : ErrEOF;
    }
    {
      MutexLock lk(pendingMu_);
      closing_ = true;
      waiting.swap(pending_);
    }
    if (stream_) (void)stream_->Close();
    if (started_.load()) life_.RemoveOnDone(lifeWatch_.load());
  });
  if (!first) return;
  kyn::Error e = closedError();
  Context done = done_;
  // Done before the waiting calls learn of it: a caller that saw its call fail and
  // then asks Closed() must hear true. Only locals are touched after this.
  done.Cancel();
  for (auto& [key, slot] : waiting) slot->put(Fail(e));
}

kyn::Error StreamClient::linkError(kyn::Error e, const Context& life) const {
  return life.Done() ? life.Err().error() : e;
}

bool StreamClient::tryRead() {
  MutexLock lk(readMu_);
  // A handed-over notification is handled before anything read after it.
  if (!watch_ || callerReads_ || readerReads_ || handed_) return false;
  callerReads_ = true;
  watch_->Pause();
  return true;
}

void StreamClient::releaseRead(std::optional<Notification> handed) {
  bool wake;
  {
    MutexLock lk(readMu_);
    callerReads_ = false;
    // Input already in the pipe ends the reader's wait from here on.
    watch_->Resume();
    if (handed) handed_ = std::move(handed);
    // What is already buffered makes the source no more readable.
    wake = readerWaits_ && (handed_ || stream_->HasBuffered());
  }
  readCv_.notify_one();
  if (wake) readerWake_.Signal();
}

void StreamClient::readForAnswer(const Context& ctx, std::optional<SteadyTime> deadline, Slot& slot) {
  std::optional<Notification> handed;
  while (!slot.answered() && !ctx.Done()) {
    auto ready = stream_->WaitFrame(deadline, callerWake_->Fd());
    if (ready && *ready == Stream::FrameWait::Wake) {
      callerWake_->Drain();
      continue;
    }
    if (ready && *ready != Stream::FrameWait::Ready) break;
    // Ready, or the stream failed and the read says how.
    DecodeResult msg = stream_->ReadMessage();
    if (!msg.Err) {
      closeLink(linkError(msg.Err.error(), life_));
      break;
    }
    if (msg.Message->Kind == MessageKind::Response && msg.Message->Response) {
      dispatchResponse(std::move(*msg.Message->Response));
    } else if (msg.Message->Kind == MessageKind::Notification && msg.Message->Notification && notificationHandler_) {
      handed = std::move(*msg.Message->Notification);
      break;
    }
    // The peer's requests are never answered.
  }
  releaseRead(std::move(handed));
}

void StreamClient::readLoop(Context ctx) {
  bool gone = false;
  readerGone_ = &gone;
  std::shared_ptr<Stream> stream = stream_;
  // The source woke the last wait.
  bool input = false;
  for (;;) {
    std::optional<Notification> note;
    std::shared_ptr<SourceWatch> watch;
    {
      MutexLock lk(readMu_);
      note = std::exchange(handed_, std::nullopt);
      watch = watch_;
      if (!note && watch && (callerReads_ || (!input && !stream->HasBuffered()))) {
        // Waits without holding the stream, so that a caller can read its own answer;
        // while it does, its input does not wake this wait.
        readerWaits_ = true;
        lk.Unlock();
        auto woke = watch->Wait();
        if (woke && *woke == Readiness::Wake) readerWake_.Drain();
        input = !woke || *woke == Readiness::Data;
        lk.Lock();
        readerWaits_ = false;
        // Closed: the caller that reads sees it too and stops.
        if (!woke) lk.Wait(readCv_, [&]() KYN_REQUIRES(readMu_) { return !callerReads_; });
        continue;
      }
      readerReads_ = true;
    }
    input = false;
    if (!note) {
      if (watch) {
        // A caller may have taken the input the wait saw.
        auto ready = stream->WaitFrame(std::chrono::steady_clock::now(), -1);
        if (ready && *ready == Stream::FrameWait::Timeout && !stream->HasBuffered()) {
          MutexLock lk(readMu_);
          readerReads_ = false;
          continue;
        }
      }
      DecodeResult msg = stream->ReadMessage();
      if (!msg.Err) {
        closeLink(linkError(msg.Err.error(), ctx));
        return;
      }
      if (msg.Message->Kind == MessageKind::Response && msg.Message->Response)
        dispatchResponse(std::move(*msg.Message->Response));
      else if (msg.Message->Kind == MessageKind::Notification && msg.Message->Notification)
        note = std::move(*msg.Message->Notification);
      // The peer's requests are never answered.
    }
    if (note && notificationHandler_) {
      // A copy: the handler may drop the last reference, and the client's own copy with it.
      NotificationHandler handler = notificationHandler_;
      (void)handler(ctx, *note);
      if (gone) return;
    }
    MutexLock lk(readMu_);
    readerReads_ = false;
  }
}

}  // namespace kyn::jsonrpc
