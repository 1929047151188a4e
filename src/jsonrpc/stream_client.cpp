#include "jsonrpc/stream_client.h"

namespace kyn::jsonrpc {

namespace {
std::string keyOf(const RequestID& id) {
  std::string s = id.String();
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}
}  // namespace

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
  closeWithError(ErrClosedPipe);
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id())
      reader_.detach();
    else
      reader_.join();
  }
}

void StreamClient::Slot::put(Result<Response> v) {
  std::lock_guard lk(mu);
  if (!value) value = std::move(v);
  cv.notify_all();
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
  reader_ = std::thread([this] { readLoop(life_); });
  return Ok();
}

Status StreamClient::Call(const Context& ctx, std::string_view method, const Params& params, RawMessage* result) {
  int64_t id = nextID_.fetch_add(1) + 1;
  auto req = KYN_TRY(NewRequest(NumberID(id), method, params));
  auto resp = KYN_TRY(Do(ctx, req));
  KYN_TRY(resp.Validate());
  if (resp.Error) return Fail(NewRPCError(resp.Error)->ToError());
  if (result) *result = std::move(resp.Result);
  return Ok();
}

Result<Response> StreamClient::Do(const Context& ctxIn, const Request& request) {
  if (!stream_) return Fail("jsonrpc stream client is nil");
  if (!started_.load()) return Fail("jsonrpc stream client is not started");
  Context ctx = ctxIn ? ctxIn : Context::Background();
  KYN_TRY(request.Validate());
  std::string key = keyOf(request.ID);
  auto slot = std::make_shared<Slot>();
  KYN_TRY(addPending(key, slot));
  if (auto st = stream_->WriteMessage(request); !st) {
    removePending(key);
    return Fail(st.error());
  }
  uint64_t watch = ctx.OnDone([slot] {
    std::lock_guard lk(slot->mu);
    slot->cv.notify_all();
  });
  std::unique_lock lk(slot->mu);
  slot->cv.wait(lk, [&] { return slot->value.has_value() || ctx.Done(); });
  lk.unlock();
  ctx.RemoveOnDone(watch);
  lk.lock();
  if (slot->value) return std::move(*slot->value);
  lk.unlock();
  removePending(key);
  return Fail(ctx.Err().error());
}

Status StreamClient::Close() {
  return Fail(closeWithError(ErrClosedPipe));
}

std::optional<kyn::Error> StreamClient::Err() const {
  std::shared_lock lk(errMu_);
  return err_;
}

kyn::Error StreamClient::closedError() const {
  std::shared_lock lk(errMu_);
  return err_ ? *err_ : ErrClosedPipe;
}

Status StreamClient::addPending(const std::string& key, std::shared_ptr<Slot> slot) {
  if (key.empty()) return Fail("jsonrpc request id is required");
  std::lock_guard lk(pendingMu_);
  if (closing_) return Fail(closedError());
  pending_[key] = std::move(slot);
  return Ok();
}

void StreamClient::removePending(const std::string& key) {
  std::lock_guard lk(pendingMu_);
  pending_.erase(key);
}

void StreamClient::dispatchResponse(Response r) {
  std::string key = keyOf(r.ID);
  if (key.empty()) return;
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lk(pendingMu_);
    auto it = pending_.find(key);
    if (it == pending_.end()) return;  // caller gave up, or not one of ours
    slot = std::move(it->second);
    pending_.erase(it);
  }
  slot->put(std::move(r));
}

kyn::Error StreamClient::closeWithError(std::optional<kyn::Error> err) {
  std::call_once(closeOnce_, [&] {
    {
      std::unique_lock lk(errMu_);
      err_ = err ? *err : ErrEOF;
    }
    std::map<std::string, std::shared_ptr<Slot>> waiting;
    {
      std::lock_guard lk(pendingMu_);
      closing_ = true;
      waiting.swap(pending_);
    }
    kyn::Error e = closedError();
    for (auto& [key, slot] : waiting) slot->put(Fail(e));
    done_.Cancel();
    if (stream_) (void)stream_->Close();
    if (started_.load()) life_.RemoveOnDone(lifeWatch_.load());
  });
  return closedError();
}

void StreamClient::readLoop(Context ctx) {
  while (true) {
    auto msg = stream_->ReadMessage();
    if (!msg.Err) {
      kyn::Error e = msg.Err.error();
      if (ctx.Done()) e = ctx.Err().error();
      closeWithError(e);
      return;
    }
    switch (msg.Message->Kind) {
      case MessageKind::Response:
        if (msg.Message->Response) dispatchResponse(std::move(*msg.Message->Response));
        break;
      case MessageKind::Notification:
        if (msg.Message->Notification && notificationHandler_)
          (void)notificationHandler_(ctx, *msg.Message->Notification);
        break;
      case MessageKind::Request:
        break;  // the peer's requests are never answered
    }
  }
}

}  // namespace kyn::jsonrpc
