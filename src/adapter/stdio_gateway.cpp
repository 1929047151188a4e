// The gateway's frame: construction, the request path shared by every operation, the
// configuration path, the operations not offered over this transport, and the shared
// global event subscription.

#include "adapter/stdio_gateway.h"

#include <filesystem>

#include "adapter/stdio_gateway_call.h"
#include "base/env.h"
#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"
#include "coreapi/text.h"
#include "coreapi/turn.h"

namespace kyn::adapter {

const Error stdioNotImplementedError{"stdio gateway: method not implemented in external transport prototype"};

namespace {
constexpr std::chrono::seconds kGlobalEventRenewBackoff{5};
}  // namespace

Context rpcCtx() {
  return Context::Background().WithTimeout(kGatewayContextlessTimeout);
}

std::shared_ptr<StdioGateway> NewStdioGateway(std::shared_ptr<StdioClient> client,
                                              std::map<std::string, std::string> clientEnv) {
  return std::shared_ptr<StdioGateway>(new StdioGateway(std::move(client), std::move(clientEnv)));
}

StdioGateway::StdioGateway(std::shared_ptr<StdioClient> client, std::map<std::string, std::string> clientEnv)
    : client_(std::move(client)), clientEnv_(std::move(clientEnv)), events_(newRuntimeJSONRPCEventSink()) {
  if (!client_) return;
  // Whatever kyn-core reports may change what it answers to reads.
  client_->SetNotificationHandler(
      [reads = reads_, handler = events_->Handler()](const Context& ctx, const jsonrpc::Notification& n) {
        Json params = Json::parse(n.Params.bytes, nullptr, false);
        std::string type, session;
        if (params.is_object()) {
          type = params.value("event_type", params.value("type", std::string()));
          if (auto it = params.find("session_id"); it != params.end() && it->is_string()) session = *it;
        }
        reads->ForgetEvent(ReadCache::ClassifyEvent(type), session);
        return handler(ctx, n);
      });
}

// The sink's handler holds it weakly, so the link outliving us is harmless; closing
// the sink ends every subscription still being read.
StdioGateway::~StdioGateway() {
  events_->close();
}

Status StdioGateway::call(const Context& ctx, std::string_view method, const jsonrpc::Params& params,
                          jsonrpc::RawMessage* result, bool* sent) {
  if (!client_) return Fail("stdio gateway is not started");
  if (sent) *sent = true;
  if (globalEventHeld_.load()) {
    // Relaunch first (as Call would), so the global subscription is back in place
    // before this request reaches the new process.
    if (auto st = client_->ensureStarted(ctx); !st) return st;
    renewGlobalEventSubscriptionIfRelaunched();
  }
  if (!keepReads_.load()) return client_->Call(ctx, method, params, result);
  auto encoded = params.Encode();
  if (!encoded) return client_->Call(ctx, method, params, result);
  const ReadCache::Rule rule = ReadCache::Classify(method, encoded->bytes);
  if (rule.kind == ReadCache::Kind::Passed) return client_->Call(ctx, method, params, result);
  if (rule.kind == ReadCache::Kind::Change || !result) {
    if (auto last = reads_->Repeats(rule, encoded->bytes, client_->RestartGeneration())) {
      // kyn-core holds this already, unless it exited: the one started next may not.
      if (rule.unsent && client_->CoreFailure().empty()) {
        if (sent) *sent = false;
        if (result) *result = std::move(*last);
        return Ok();
      }
      return client_->Call(ctx, method, params, result);
    }
    // What kyn-core answered, written back unchanged: it moves nothing, unless something
    // else changed it before the write landed.
    ReadCache::Rule moves = rule;
    std::optional<uint64_t> held;
    if (!rule.readBack.empty()) held = reads_->Holding(rule.readBack, encoded->bytes);
    if (held) moves.groups = moves.forgets = 0;
    // A change on its way: reads that answer before it lands are not kept either.
    const uint64_t change = reads_->Changing(moves.groups);
    const uint64_t epoch = reads_->Forget(moves);
    jsonrpc::RawMessage answer;
    Status st = client_->Call(ctx, method, params, result ? result : &answer);
    if (st && held && !reads_->Unmoved(rule.readBack, *held)) reads_->Forget(rule);
    if (st)
      reads_->Took(moves, encoded->bytes, result ? *result : answer, epoch);
    else
      reads_->Forget(rule);
    // Only now, when what it drops is dropped for good, may the reads it held go out.
    reads_->Changed(change);
    return st;
  }
  // A stalled kyn-core may never answer the change: the read then fails on its own.
  if (!client_->NotResponding()) reads_->AwaitChanges(static_cast<ReadCache::Group>(rule.groups), ctx);
  ReadCache::Ticket ticket;
  auto answer = reads_->Find(method, encoded->bytes, client_->RestartGeneration(), ticket);
  if (!answer && ticket.follow) {
    // The read on its way may be the one a stalled kyn-core holds: asking fails at once.
    if (client_->NotResponding()) return client_->Call(ctx, method, params, result);
    answer = ReadCache::Await(ticket, ctx);
    if (!answer) KYN_TRY(ctx.Err());
  }
  if (answer) {
    if (!*answer) return Fail(answer->error());
    *result = std::move(**answer);
    return Ok();
  }
  Status st = client_->Call(ctx, method, params, result);
  if (st)
    reads_->Store(ticket, *result);
  else if (jsonrpc::AsRPCError(st.error()))
    reads_->Store(ticket, Fail(st.error()));
  else
    reads_->Abandon(ticket);
  return st;
}

uint64_t StdioGateway::BeginChangeRun(std::string_view method) {
  return reads_->Changing(ReadCache::Classify(method).groups);
}

void StdioGateway::EndChangeRun(uint64_t run) {
  reads_->Changed(run);
}

namespace {

std::string normalPath(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

void StdioGateway::BeginOwnWrite(const std::vector<std::string>& paths) {
  MutexLock lk(ownWritesMu_);
  for (const auto& path : paths) {
    ownWriteBase& base = writing_[normalPath(path)];
    // A second write of the same file under way compares with what was there before the first.
    if (base.writers++ > 0) continue;
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
      base.kind = ownWriteBase::Absent;
    } else if (ec) {
      base.kind = ownWriteBase::Other;
    } else if (std::filesystem::is_directory(status)) {
      base.kind = ownWriteBase::Folder;
    } else if (auto bytes = ReadFile(path)) {
      base.kind = ownWriteBase::File;
      base.bytes = std::move(*bytes);
    } else {
      base.kind = ownWriteBase::Other;
    }
  }
}

void StdioGateway::ForgetReadsAfterOwnWrite(const std::vector<std::string>& paths) {
  MutexLock lk(ownWritesMu_);
  ReadCache::Rule moved{ReadCache::Kind::Change, 0, {}, 0};
  auto anything = [&] {
    moved.groups = ReadCache::kAll;
    moved.forgets = ReadCache::kAllTold;
  };
  for (const auto& path : paths) {
    std::string key = normalPath(path);
    std::optional<ownWriteBase> base;
    if (auto it = writing_.find(key); it != writing_.end()) {
      base = it->second;
      if (--it->second.writers == 0) writing_.erase(it);
    }
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      // A folder made to hold what we write holds nothing of kyn-core's yet.
      const bool made = base && base->kind == ownWriteBase::Absent && std::filesystem::is_empty(path, ec) && !ec;
      if (!base || (base->kind != ownWriteBase::Folder && !made)) anything();
      ownWrites_.erase(key);
      continue;
    }
    auto bytes = ReadFile(path);
    if (!bytes || !base || (base->kind != ownWriteBase::Absent && base->kind != ownWriteBase::File)) {
      anything();
    } else {
      ReadCache::Rule r = ReadCache::ClassifyDocumentChange(base->bytes, *bytes);
      moved.groups |= r.groups;
      moved.forgets |= r.forgets;
    }
    if (bytes)
      ownWrites_[key] = std::move(*bytes);
    else
      ownWrites_.erase(key);
  }
  // Dropped after the bytes were taken, so that every read kept from here on was
  // answered with the files holding at least those bytes.
  reads_->Forget(moved);
}

void StdioGateway::ForgetReadsAfterFileChange(const std::string& path) {
  MutexLock lk(ownWritesMu_);
  // Our own write under way, or a folder made for it: its end drops what the write moved,
  // whatever else changed the file meanwhile included.
  const std::string changed = normalPath(path);
  for (const auto& [writing, base] : writing_)
    if (writing == changed || (writing.starts_with(changed) && writing[changed.size()] == '/')) return;
  if (auto it = ownWrites_.find(changed); it != ownWrites_.end()) {
    auto bytes = ReadFile(path);
    if (bytes && *bytes == it->second) return;
    // Edited beside us: a later return to the same bytes is a change again.
    ownWrites_.erase(it);
  }
  reads_->ForgetAll();
}

std::string StdioGateway::CoreConfigPath() {
  if (!client_) return "";
  const auto& overrides = clientEnv_;
  // The client's own environment option wins, even with a blank value.
  auto lookup = [&](const std::string& name) {
    if (auto it = overrides.find(name); it != overrides.end()) return coreapi::Trim(it->second);
    return coreapi::Trim(env::GetOr(name));
  };
  if (std::string path = lookup("KYN_CONFIG_PATH"); !path.empty()) return path;
  std::string home = lookup("HOME");
  if (home.empty()) home = lookup("USERPROFILE");
  if (home.empty()) return "";
  return (std::filesystem::path(home) / ".kyn.json").lexically_normal().string();
}

Result<EventQueue> StdioGateway::CoreRunBashStreamRPC(const Context&, const std::string&) {
  return Fail(stdioNotImplementedError);
}

Result<EventQueue> StdioGateway::RunBash(const Context&, const std::string&) {
  return Fail(stdioNotImplementedError);
}

Result<EventQueue> StdioGateway::Invoke(const Context&, const std::string&) {
  return Fail(stdioNotImplementedError);
}

uint64_t StdioGateway::CoreRestartGeneration() {
  return client_ ? client_->RestartGeneration() : 0;
}

std::string StdioGateway::CoreFailure() {
  return client_ ? client_->CoreFailure() : "";
}

CoreLinkStatus StdioGateway::CoreLinkState() {
  if (!client_) return {kCoreLinkFailed, "stdio client not started", {}, 0};
  return client_->LinkStatus();
}

Status StdioGateway::RetryCore() {
  if (!client_) return Fail("stdio client not started");
  return client_->RetryNow();
}

void StdioGateway::SetCoreLinkListener(std::function<void()> listener) {
  if (client_) client_->SetLinkListener(std::move(listener));
}

int64_t StdioGateway::GlobalEventHolders() const {
  MutexLock lk(globalEventMu_);
  return globalEventRefs_;
}

// --- Global event subscription -----------------------------------------------------

Status StdioGateway::subscribeGlobalLocked(const Context& ctx, const std::vector<std::string>& eventTypes) {
  if (auto st = client_->ensureStarted(ctx); !st) return st;
  uint64_t gen = client_->RestartGeneration();
  coreapi::EventSubscribeRequest req;
  req.EventTypes = eventTypes;
  jsonrpc::RawMessage raw;
  if (auto st = client_->Call(ctx, coreMethod::CoreSubscribeEventsRPC, paramsOf(req), &raw); !st) return st;
  auto res = decodeResult<coreapi::EventSubscribeResult>(raw);
  if (!res) return Fail(res.error());
  globalEventSubID_ = res->Effective();
  globalEventTypes_ = eventTypes;
  globalEventGen_.store(gen);
  globalEventHeld_.store(true);
  return Ok();
}

Status StdioGateway::retainGlobalEventSubscription(const Context& ctx, const std::vector<std::string>& eventTypes) {
  // Held across the request so that concurrent first holders make one subscription.
  MutexLock lk(globalEventMu_);
  if (++globalEventRefs_ > 1) return Ok();
  if (auto st = subscribeGlobalLocked(ctx, eventTypes); !st) {
    --globalEventRefs_;
    return st;
  }
  return Ok();
}

void StdioGateway::releaseGlobalEventSubscription() {
  std::string id;
  bool sameProcess = false;
  {
    MutexLock lk(globalEventMu_);
    if (globalEventRefs_ <= 0) return;
    if (--globalEventRefs_ > 0) return;
    id = std::move(globalEventSubID_);
    globalEventSubID_.clear();
    globalEventHeld_.store(false);
    sameProcess = client_ && globalEventGen_.load() == client_->RestartGeneration() && !client_->Done().Done();
  }
  // An id of an exited kyn-core process means nothing to the next one, and is no
  // reason to start it.
  if (id.empty() || !sameProcess) return;
  (void)client_->Call(rpcCtx(), coreMethod::EventUnsubscribe, paramsOf(coreapi::EventUnsubscribeRequest{id}), nullptr);
}

void StdioGateway::renewGlobalEventSubscriptionIfRelaunched() {
  if (!client_ || !globalEventHeld_.load()) return;
  if (client_->RestartGeneration() == globalEventGen_.load()) return;
  auto now = [] { return std::chrono::steady_clock::now().time_since_epoch().count(); };
  if (now() < globalEventRetryAt_.load()) return;
  MutexLock lk(globalEventMu_);
  uint64_t gen = client_->RestartGeneration();
  if (globalEventRefs_ <= 0 || gen == globalEventGen_.load() || now() < globalEventRetryAt_.load()) return;
  if (auto st = subscribeGlobalLocked(rpcCtx(), globalEventTypes_); !st) {
    globalEventRetryAt_.store(now() + std::chrono::nanoseconds(kGlobalEventRenewBackoff).count());
    log::Warn("stdio_gateway.global_events_renew_failed", {{"error", st.error().Message()}});
    return;
  }
  log::Info("stdio_gateway.global_events_renewed", {{"restart_generation", gen}});
}

}  // namespace kyn::adapter
