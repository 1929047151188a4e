// The runtime gateway: construction, the request path shared by every operation and
// the reads it keeps, the shared global event subscription, event and turn streams,
// and the operations that map, trim, check or combine kyn-core's answers. The ones that
// are one request and nothing more are generated from their table entries.

#include "adapter/stdio_gateway.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <type_traits>

#include "adapter/gateway_approvals.h"
#include "adapter/gateway_tools.h"
#include "adapter/mapping_capabilities.h"
#include "adapter/mapping_models.h"
#include "adapter/mapping_plan.h"
#include "adapter/mapping_state.h"
#include "adapter/records_model_context.h"
#include "adapter/stdio_gateway_answers.h"
#include "adapter/stdio_gateway_call.h"
#include "adapter/turn_stream.h"
#include "base/env.h"
#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"
#include "coreapi/approvals.h"
#include "coreapi/browser.h"
#include "coreapi/capabilities.h"
#include "coreapi/capability_requests.h"
#include "coreapi/git.h"
#include "coreapi/model_requests.h"
#include "coreapi/receipts.h"
#include "coreapi/session_requests.h"
#include "coreapi/settings.h"
#include "coreapi/text.h"
#include "coreapi/tools.h"
#include "coreapi/turn.h"
#include "coreapi/usage.h"

namespace kyn::adapter {

using coreapi::Trim;

// Shared by CoreRunBashStreamRPC, RunBash and Invoke, which return it without touching the client,
// so a caller gets a plain failure instead of an event queue.
const Error stdioNotImplementedError{"stdio gateway: method not implemented in external transport prototype"};

namespace {
// Pause after a failed renewal of the global event subscription. Requests made within these five
// seconds skip the renewal and go straight out, so a kyn-core that refuses the subscription does
// not slow each of them.
constexpr std::chrono::seconds kGlobalEventRenewBackoff{5};
}  // namespace

// Context for operations whose signature carries none. The time limit starts at the call, so take
// a new one per request instead of keeping one: a stored context would run out for later requests.
Context rpcCtx() {
  return Context::Background().WithTimeout(kGatewayContextlessTimeout);
}

// The gateway has to live in a shared_ptr, because CoreSubscribeEventsRPC calls weak_from_this to
// let a subscription outlast the gateway. An instance held another way would give an empty weak
// pointer, and its global holders would not be released.
std::shared_ptr<StdioGateway> NewStdioGateway(std::shared_ptr<StdioClient> client,
                                              std::map<std::string, std::string> clientEnv) {
  return std::shared_ptr<StdioGateway>(new StdioGateway(std::move(client), std::move(clientEnv)));
}

// A null client is accepted: the gateway then exists but call and the stream operations fail with
// an error. The notification handler captures the read cache and the sink's handler, not this, so
// a notification that arrives late does not reach into the gateway.
StdioGateway::StdioGateway(std::shared_ptr<StdioClient> client, std::map<std::string, std::string> clientEnv)
    : client_(std::move(client)), clientEnv_(std::move(clientEnv)), events_(newRuntimeJSONRPCEventSink()) {
  if (!client_) return;
  // Whatever kyn-core reports may change what it answers to reads.
  client_->SetNotificationHandler(
      [reads = reads_, handler = events_->Handler()](const Context& ctx, const jsonrpc::Notification& n) {
        // Parsed with exceptions off: malformed params become a discarded value, which is not an
        // object. Type and session then stay empty, and the notification is still classified and
        // passed on.
        Json params = Json::parse(n.Params.bytes, nullptr, false);
        std::string type, session;
        if (params.is_object()) {
          // "event_type" wins and "type" is the fallback, so {"event_type":"a","type":"b"} is
          // classified as "a".
          type = params.value("event_type", params.value("type", std::string()));
          if (auto it = params.find("session_id"); it != params.end() && it->is_string()) session = *it;
        }
        // Reads are dropped before the event is handed on. A listener that reacts by reading again
        // would otherwise be given the answer from before the event.
        reads->ForgetEvent(ReadCache::ClassifyEvent(type), session);
        return handler(ctx, n);
      });
}

// The sink's handler holds it weakly, so the link outliving us is harmless; closing
// the sink ends every subscription still being read.
StdioGateway::~StdioGateway() {
  events_->close();
}

// The common request path. A Passed request goes straight to the client; a change first drops the
// reads it may affect and records its answer; a read is served from the cache, joined to an
// identical read under way, or sent and stored. `result` may be null when the caller does not want
// the answer, and `sent`, if given, tells whether the request was handed to the client or answered
// from an earlier identical change.
Status StdioGateway::call(const Context& ctx, std::string_view method, const jsonrpc::Params& params,
                          jsonrpc::RawMessage* result, bool* sent) {
  if (!client_) return Fail("stdio gateway is not started");
  // Set early, so that the one branch answering from an earlier change is the only place that has
  // to turn it back to false.
  if (sent) *sent = true;
  // An atomic flag keeps this free of the subscription mutex for gateways without a global
  // subscription.
  if (globalEventHeld_.load()) {
    // Relaunch first (as Call would), so the global subscription is back in place
    // before this request reaches the new process.
    if (auto st = client_->ensureStarted(ctx); !st) return st;
    renewGlobalEventSubscriptionIfRelaunched();
  }
  // With keeping switched off, no request touches the cache, neither to look up nor to drop.
  if (!keepReads_.load()) return client_->Call(ctx, method, params, result);
  auto encoded = params.Encode();
  // The encoded bytes serve as the cache key. Params that do not encode have no key, so the
  // request goes to the client without the cache.
  if (!encoded) return client_->Call(ctx, method, params, result);
  const ReadCache::Rule rule = ReadCache::Classify(method, encoded->bytes);
  if (rule.kind == ReadCache::Kind::Passed) return client_->Call(ctx, method, params, result);
  // A request without a place for its answer is taken here as well, whatever its kind. Past this
  // branch `result` is therefore known to be non-null and can be written through.
  if (rule.kind == ReadCache::Kind::Change || !result) {
    // The restart generation goes into the comparison so that a change made to an earlier kyn-core
    // process can be told from one made to the present one. A repeat drops no reads, whether it is
    // answered here or sent again.
    if (auto last = reads_->Repeats(rule, encoded->bytes, client_->RestartGeneration())) {
      // kyn-core holds this already, unless it exited: the one started next may not.
      if (rule.unsent && client_->CoreFailure().empty()) {
        // The caller must learn that this answer is an old one: CoreSaveSessionMessagesRPC does
        // not take a title from it.
        if (sent) *sent = false;
        if (result) *result = std::move(*last);
        return Ok();
      }
      return client_->Call(ctx, method, params, result);
    }
    // What kyn-core answered, written back unchanged: it moves nothing, unless something
    // else changed it before the write landed.
    ReadCache::Rule moves = rule;
    // Set when the cache already holds, under rule.readBack, the same content this change writes.
    // The value is kept to check after the call that the content has not moved meanwhile.
    std::optional<uint64_t> held;
    if (!rule.readBack.empty()) held = reads_->Holding(rule.readBack, encoded->bytes);
    // With both masks at zero, the steps below mark no group as changing and forget no group. The
    // original `rule` stays intact for the cases where the write turns out to matter after all.
    if (held) moves.groups = moves.forgets = 0;
    // A change on its way: reads that answer before it lands are not kept either.
    const uint64_t change = reads_->Changing(moves.groups);
    // Forgetting comes before the request is sent, and the epoch it returns is handed to Took with
    // the answer, which ties the record to this point in the cache's history.
    const uint64_t epoch = reads_->Forget(moves);
    jsonrpc::RawMessage answer;
    // The client wants somewhere to put the answer even if the caller does not, because Took
    // records it for later repeats.
    Status st = client_->Call(ctx, method, params, result ? result : &answer);
    // The write was assumed to move nothing, but the content it was compared with changed while it
    // was under way. What reads answer may then have moved, so the full rule applies now.
    if (st && held && !reads_->Unmoved(rule.readBack, *held)) reads_->Forget(rule);
    // A failure does not prove that the change was not made: it may have landed before the link
    // broke. That is why the failure branch drops reads by the full rule, not by the reduced
    // `moves`.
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
  // Filled by Find and used to settle this read afterwards. With `follow` set, an identical read
  // is already on its way and this one waits for it instead of sending a second request.
  ReadCache::Ticket ticket;
  auto answer = reads_->Find(method, encoded->bytes, client_->RestartGeneration(), ticket);
  if (!answer && ticket.follow) {
    // The read on its way may be the one a stalled kyn-core holds: asking fails at once.
    if (client_->NotResponding()) return client_->Call(ctx, method, params, result);
    // No answer here has two causes. If our own context has ended, its error is returned;
    // otherwise the read we followed brought nothing usable, and we go on to ask ourselves.
    answer = ReadCache::Await(ticket, ctx);
    if (!answer) KYN_TRY(ctx.Err());
  }
  if (answer) {
    // A kept answer can also be a failure that kyn-core gave, and it is returned as that same
    // failure.
    if (!*answer) return Fail(answer->error());
    *result = std::move(**answer);
    return Ok();
  }
  // The ticket is settled on each outcome, since other readers may be following it. An error that
  // kyn-core itself answered is stored like a result; a broken link or an expired context says
  // nothing about the question, so the ticket is abandoned and nothing is kept.
  Status st = client_->Call(ctx, method, params, result);
  if (st)
    reads_->Store(ticket, *result);
  else if (jsonrpc::AsRPCError(st.error()))
    reads_->Store(ticket, Fail(st.error()));
  else
    reads_->Abandon(ticket);
  return st;
}

// Marks the groups that `method` changes as changing for the length of a run of requests, beyond
// the marking call does for a single one. The returned number must go to EndChangeRun, or reads of
// those groups keep waiting for a change that does not end.
uint64_t StdioGateway::BeginChangeRun(std::string_view method) {
  return reads_->Changing(ReadCache::Classify(method).groups);
}

void StdioGateway::EndChangeRun(uint64_t run) {
  reads_->Changed(run);
}

namespace {

// Purely textual, so it also works for files that do not exist yet: "/a/./b/../c" becomes "/a/c".
// Symbolic links are not resolved, so two names for one file stay two keys.
std::string normalPath(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

// Call before writing, and pair it with ForgetReadsAfterOwnWrite for the same paths once the write
// is over, failed or not. What is on disk now is recorded as the base the later call compares
// with, and the entry also tells ForgetReadsAfterFileChange that a write is under way.
void StdioGateway::BeginOwnWrite(const std::vector<std::string>& paths) {
  MutexLock lk(ownWritesMu_);
  for (const auto& path : paths) {
    // operator[] makes the entry on first use. The counter in it decides how long it stays: with
    // two overlapping writers it goes 1, 2, 1, 0 and is erased at 0.
    ownWriteBase& base = writing_[normalPath(path)];
    // A second write of the same file under way compares with what was there before the first.
    if (base.writers++ > 0) continue;
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // Tested before `ec`, because the status of a missing path can come with an error code set,
    // and a missing file is an ordinary starting point here, not a failure.
    if (status.type() == std::filesystem::file_type::not_found) {
      base.kind = ownWriteBase::Absent;
    } else if (ec) {
      // Something is there but cannot be examined. Other has no content to compare with, so the
      // end of the write drops all reads.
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

// Ends what BeginOwnWrite began. For each path the content before and after is compared, and the
// union of what those differences affect is dropped in one go at the end. When a path cannot be
// compared, everything is dropped instead.
void StdioGateway::ForgetReadsAfterOwnWrite(const std::vector<std::string>& paths) {
  MutexLock lk(ownWritesMu_);
  // Starts with nothing to forget. The loop only adds bits, so once one path has called for
  // everything, later paths cannot narrow it again.
  ReadCache::Rule moved{ReadCache::Kind::Change, 0, {}, 0};
  auto anything = [&] {
    moved.groups = ReadCache::kAll;
    moved.forgets = ReadCache::kAllTold;
  };
  for (const auto& path : paths) {
    std::string key = normalPath(path);
    std::optional<ownWriteBase> base;
    // The base is copied before the entry may be erased. While another writer is still busy the
    // entry stays, so that writer compares with the same original content.
    if (auto it = writing_.find(key); it != writing_.end()) {
      base = it->second;
      if (--it->second.writers == 0) writing_.erase(it);
    }
    std::error_code ec;
    // A folder has no bytes to compare. It is harmless if it was a folder before, or if it was
    // absent and is still empty; a folder that replaced a file, or appeared with content in it,
    // drops everything.
    if (std::filesystem::is_directory(path, ec)) {
      // A folder made to hold what we write holds nothing of kyn-core's yet.
      const bool made = base && base->kind == ownWriteBase::Absent && std::filesystem::is_empty(path, ec) && !ec;
      if (!base || (base->kind != ownWriteBase::Folder && !made)) anything();
      ownWrites_.erase(key);
      continue;
    }
    auto bytes = ReadFile(path);
    // A file that was absent is compared as well, as a change from no content. An unreadable file,
    // a path without a base, or a base that was a folder or unknown leaves nothing to compare.
    if (!bytes || !base || (base->kind != ownWriteBase::Absent && base->kind != ownWriteBase::File)) {
      anything();
    } else {
      ReadCache::Rule r = ReadCache::ClassifyDocumentChange(base->bytes, *bytes);
      moved.groups |= r.groups;
      moved.forgets |= r.forgets;
    }
    // Remembered so that ForgetReadsAfterFileChange can recognise the report of this write when it
    // comes in later. If the file cannot be read, an older record would be misleading and is
    // removed.
    if (bytes)
      ownWrites_[key] = std::move(*bytes);
    else
      ownWrites_.erase(key);
  }
  // Dropped after the bytes were taken, so that every read kept from here on was
  // answered with the files holding at least those bytes.
  reads_->Forget(moved);
}

// Handles a report that a file changed on disk. Reports caused by our own writes are filtered out,
// because ForgetReadsAfterOwnWrite drops just what such a write affects; a change from elsewhere
// drops all reads.
void StdioGateway::ForgetReadsAfterFileChange(const std::string& path) {
  MutexLock lk(ownWritesMu_);
  // Our own write under way, or a folder made for it: its end drops what the write moved,
  // whatever else changed the file meanwhile included.
  const std::string changed = normalPath(path);
  // Matches the path itself or a folder above it. The test for '/' keeps siblings apart: "/a/b"
  // matches a write to "/a/b/c.json" but not one to "/a/bc.json". Equality is tested first, so the
  // index is within the longer string.
  for (const auto& [writing, base] : writing_)
    if (writing == changed || (writing.starts_with(changed) && writing[changed.size()] == '/')) return;
  // The file still holds the bytes we wrote last, so this is our own write being reported and the
  // reads dropped then need not be dropped again.
  if (auto it = ownWrites_.find(changed); it != ownWrites_.end()) {
    auto bytes = ReadFile(path);
    if (bytes && *bytes == it->second) return;
    // Edited beside us: a later return to the same bytes is a change again.
    ownWrites_.erase(it);
  }
  reads_->ForgetAll();
}

// Works out where kyn-core looks for its configuration: KYN_CONFIG_PATH, else .kyn.json in the
// home folder. Returns an empty string when there is no client or no home folder is known.
std::string StdioGateway::CoreConfigPath() {
  if (!client_) return "";
  const auto& overrides = clientEnv_;
  // The client's own environment option wins, even with a blank value.
  auto lookup = [&](const std::string& name) {
    // Presence decides, not content. If the client's options hold KYN_CONFIG_PATH as "  ", the
    // result is empty even when our own environment has a path, and the search goes on to HOME.
    if (auto it = overrides.find(name); it != overrides.end()) return coreapi::Trim(it->second);
    return coreapi::Trim(env::GetOr(name));
  };
  if (std::string path = lookup("KYN_CONFIG_PATH"); !path.empty()) return path;
  std::string home = lookup("HOME");
  // HOME is usually unset on Windows, where USERPROFILE names the user's folder.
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

// Tells one kyn-core process from the next. Zero stands for a gateway without a client.
uint64_t StdioGateway::CoreRestartGeneration() {
  return client_ ? client_->RestartGeneration() : 0;
}

std::string StdioGateway::CoreFailure() {
  return client_ ? client_->CoreFailure() : "";
}

// A missing client is reported as a failed link with a reason, so that a status display needs no
// separate case for it.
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

// Counts the holders sharing the one global subscription, not the subscriptions at kyn-core.
int64_t StdioGateway::GlobalEventHolders() const {
  MutexLock lk(globalEventMu_);
  return globalEventRefs_;
}

// --- Global event subscription -----------------------------------------------------

Status StdioGateway::subscribeGlobalLocked(const Context& ctx, const std::vector<std::string>& eventTypes) {
  // Runs with globalEventMu_ held by both callers. Requests go through client_->Call and not
  // through call, which could lead back into the renewal and take the same mutex again.
  if (auto st = client_->ensureStarted(ctx); !st) return st;
  // Read before subscribing. If kyn-core is relaunched in between, the stored generation is the
  // older one, the next comparison fails and the subscription is made again; reading it afterwards
  // could hide the loss.
  uint64_t gen = client_->RestartGeneration();
  coreapi::EventSubscribeRequest req;
  req.EventTypes = eventTypes;
  jsonrpc::RawMessage raw;
  if (auto st = client_->Call(ctx, coreMethod::CoreSubscribeEventsRPC, paramsOf(req), &raw); !st) return st;
  auto res = decodeResult<coreapi::EventSubscribeResult>(raw);
  if (!res) return Fail(res.error());
  // State is written once the answer has decoded, so a failed attempt leaves the former id, types
  // and generation in place. The held flag comes last, so that a thread seeing it set also finds
  // the generation stored.
  globalEventSubID_ = res->Effective();
  globalEventTypes_ = eventTypes;
  globalEventGen_.store(gen);
  globalEventHeld_.store(true);
  return Ok();
}

Status StdioGateway::retainGlobalEventSubscription(const Context& ctx, const std::vector<std::string>& eventTypes) {
  // Held across the request so that concurrent first holders make one subscription.
  MutexLock lk(globalEventMu_);
  // Later holders share the subscription the first one made, and their eventTypes are not looked
  // at. This works because the global filter, which names no session, turn or agent, gives the
  // same types each time.
  if (++globalEventRefs_ > 1) return Ok();
  if (auto st = subscribeGlobalLocked(ctx, eventTypes); !st) {
    // Taken back so that the next holder counts as the first again and retries the subscription.
    --globalEventRefs_;
    return st;
  }
  return Ok();
}

// Gives up one hold; the last one ends the subscription at kyn-core. The state is taken out under
// the mutex and the request is sent after it is unlocked, so a slow kyn-core does not block new
// holders.
void StdioGateway::releaseGlobalEventSubscription() {
  std::string id;
  bool sameProcess = false;
  {
    MutexLock lk(globalEventMu_);
    // A release without a hold is ignored, which keeps the count from going negative and a later
    // first holder from being mistaken for a second.
    if (globalEventRefs_ <= 0) return;
    if (--globalEventRefs_ > 0) return;
    id = std::move(globalEventSubID_);
    // A string that was moved from has an unspecified value, so it is emptied explicitly.
    globalEventSubID_.clear();
    globalEventHeld_.store(false);
    // The id is of use only if the process that issued it is the current one and has not exited.
    sameProcess = client_ && globalEventGen_.load() == client_->RestartGeneration() && !client_->Done().Done();
  }
  // An id of an exited kyn-core process means nothing to the next one, and is no
  // reason to start it.
  if (id.empty() || !sameProcess) return;
  (void)client_->Call(rpcCtx(), coreMethod::EventUnsubscribe, paramsOf(coreapi::EventUnsubscribeRequest{id}), nullptr);
}

// Makes the global subscription again after kyn-core was relaunched, since the new process knows
// nothing of the old one's subscriptions. Called ahead of requests, so the usual case must stay
// cheap: the first three tests use atomics and take no lock.
void StdioGateway::renewGlobalEventSubscriptionIfRelaunched() {
  if (!client_ || !globalEventHeld_.load()) return;
  if (client_->RestartGeneration() == globalEventGen_.load()) return;
  auto now = [] { return std::chrono::steady_clock::now().time_since_epoch().count(); };
  if (now() < globalEventRetryAt_.load()) return;
  MutexLock lk(globalEventMu_);
  uint64_t gen = client_->RestartGeneration();
  // Tested again under the mutex, as another thread may have renewed, failed or released while
  // this one waited. If two requests notice a move from generation 3 to 4, the first subscribes
  // and stores 4, and the second finds 4 here and leaves.
  if (globalEventRefs_ <= 0 || gen == globalEventGen_.load() || now() < globalEventRetryAt_.load()) return;
  // Uses its own time limit, not the context of the request that happened to notice the relaunch:
  // the subscription belongs to all holders.
  if (auto st = subscribeGlobalLocked(rpcCtx(), globalEventTypes_); !st) {
    // Both sides are steady_clock tick counts. Adding 5,000,000,000 for five seconds relies on a
    // tick being one nanosecond. The failure is logged and not returned, so the request that
    // triggered the renewal still goes out.
    globalEventRetryAt_.store(now() + std::chrono::nanoseconds(kGlobalEventRenewBackoff).count());
    log::Warn("stdio_gateway.global_events_renew_failed", {{"error", st.error().Message()}});
    return;
  }
  log::Info("stdio_gateway.global_events_renewed", {{"restart_generation", gen}});
}

// Raw requests: params bytes go out undecoded (left out when empty), and the result
// comes back as the bytes kyn-core sent.

Result<jsonrpc::RawMessage> StdioGateway::callRaw(const Context& ctx, const std::string& method,
                                                  const jsonrpc::RawMessage& params) {
  // Goes through call, not directly to the client, so raw requests drop, share and reuse reads
  // like typed ones.
  jsonrpc::RawMessage result;
  if (auto st = call(ctx, method, jsonrpc::Params(params), &result); !st) return Fail(st.error());
  return result;
}

Result<jsonrpc::RawMessage> StdioGateway::CoreToolExecuteRPC(const Context& ctx, const jsonrpc::RawMessage& params) {
  return callRaw(ctx, std::string(coreMethod::CoreToolExecuteRPC), params);
}

// Generated operations: the params record is built from the arguments and sent through
// call, and kyn-core's answer is read as the table entry says.

namespace {

// An entry's params: none, a JSON value sent unchanged, or a record.
jsonrpc::Params paramsFrom() {
  return {};
}
// Being a non-template, this overload is preferred for a Json argument; without it the template
// below would treat the value as a record and pass it to paramsOf.
jsonrpc::Params paramsFrom(const Json& value) {
  return jsonrpc::Params(value);
}
template <class T>
jsonrpc::Params paramsFrom(const T& record) {
  return paramsOf(record);
}

// The kyn-core record a mapping function reads.
template <class F>
struct mappedFrom;
// Takes the input type out of a pointer to a mapping function: for `Out f(const In&)` it is In. A
// lambda or a function taking its argument by value does not match, and its entry does not
// compile.
template <class Out, class In>
struct mappedFrom<Out (*)(const In&)> {
  using type = In;
};

}  // namespace

// The common body of the generated operations. `How` is resolved at compile time, so an entry
// instantiates only the branch it names, and a combination that makes no sense stops the build
// instead of failing at run time.
template <class R, StdioAnswer How, class Map>
R StdioGateway::request(const Context& ctx, std::string_view method, const jsonrpc::Params& params, Map map) {
  if constexpr (How == StdioAnswer::Decoded) {
    return callInto<typename R::value_type>(ctx, method, params);
  } else if constexpr (How == StdioAnswer::Mapped) {
    // The type to decode is deduced from the mapping function, so a table entry does not have to
    // name it and the two cannot disagree.
    auto answer = callInto<typename mappedFrom<Map>::type>(ctx, method, params);
    if (!answer) return Fail(answer.error());
    return map(*answer);
  } else {
    static_assert(std::is_same_v<R, Status>, "only a Status answer is read other than decoded or mapped");
    if constexpr (How == StdioAnswer::Unread) {
      // No place for the answer is passed, so what kyn-core sends back is not decoded and cannot
      // turn a success into a failure.
      return call(ctx, method, params, nullptr);
    } else if constexpr (How == StdioAnswer::AnyObject) {
      return discardObject(callInto<Json>(ctx, method, params));
    } else if constexpr (How == StdioAnswer::AckWarns) {
      return acceptAck(method, callInto<Json>(ctx, method, params));
    } else {
      static_assert(How == StdioAnswer::Ack);
      // The answer has to decode as an Ack, but its content is not looked at.
      auto ack = callInto<coreapi::Ack>(ctx, method, params);
      if (!ack) return Fail(ack.error());
      return Ok();
    }
  }
}

// Entries with a method, an answer and a params record (and, for a Mapped answer, the
// mapping function) get a body; the rest are written out in this file.
#define KYN_STDIO_REQUEST(R, NAME, PARAMS, ARGS, ...) \
  __VA_OPT__(KYN_STDIO_REQUEST_OF_METHOD(R, NAME, PARAMS, __VA_ARGS__))
// Second step of the expansion. __VA_OPT__ yields nothing when no arguments are left, so an entry
// that stops after METHOD produces no body. METHOD is dropped here, because the body finds the
// method as coreMethod::NAME.
#define KYN_STDIO_REQUEST_OF_METHOD(R, NAME, PARAMS, METHOD, ...) \
  __VA_OPT__(KYN_STDIO_REQUEST_BODY(R, NAME, PARAMS, __VA_ARGS__))
// PARAMS and RECORD arrive with their parentheses: PARAMS is the whole parameter list and must
// call its context `ctx`, and RECORD becomes the argument list of paramsFrom, so `()` selects the
// overload without params. Remaining arguments, such as a mapping function, are appended to the
// call.
#define KYN_STDIO_REQUEST_BODY(R, NAME, PARAMS, HOW, RECORD, ...)                                             \
  R StdioGateway::NAME PARAMS {                                                                               \
    return request<R, StdioAnswer::HOW>(ctx, coreMethod::NAME, paramsFrom RECORD __VA_OPT__(, ) __VA_ARGS__); \
  }
// Expands the table into the definitions. An operation needs either a complete entry or a body
// written by hand: having both would define it twice.
KYN_GATEWAY_ALL_OPS(KYN_STDIO_REQUEST)
#undef KYN_STDIO_REQUEST_BODY
#undef KYN_STDIO_REQUEST_OF_METHOD
#undef KYN_STDIO_REQUEST

// --- Event subscriptions and turn streams ------------------------------------------

namespace {

// Wraps `fn` so that its work runs once, whichever thread calls it first.
std::function<void()> once(std::function<void()> fn) {
  // The flag is shared because std::function needs a copyable callable and a once_flag cannot be
  // copied. Copies of the returned function therefore count as one, and a second caller waits
  // until the first has finished the work.
  auto flag = std::make_shared<std::once_flag>();
  return [flag, fn = std::move(fn)] { std::call_once(*flag, fn); };
}

}  // namespace

Result<StdioGateway::turnSubscription> StdioGateway::subscribeTurnEvents(const Context& ctx,
                                                                         const runtimeJSONRPCEventFilter& filter,
                                                                         int64_t queueSize) {
  if (auto st = client_->ensureStarted(ctx); !st) return Fail(st.error());
  // The subscribe below bypasses call, so the renewal that call would do is done here.
  renewGlobalEventSubscriptionIfRelaunched();
  // The request client first: if a relaunch slips in between, its closed link fails
  // the subscribe instead of pairing a live client with a dead exit signal.
  auto rpc = client_->currentClient();
  Context done = client_->Done();
  if (!rpc) return Fail("stdio client not started");

  // The local queue is opened before kyn-core is asked, so events sent right after it accepts
  // already have somewhere to go.
  auto local = events_->Subscribe(ctx, filter, queueSize);
  coreapi::EventSubscribeRequest req;
  req.EventTypes = filter.EventTypes;
  req.SessionID = filter.SessionID;
  req.TurnID = filter.TurnID;
  req.AgentID = filter.AgentID;
  jsonrpc::RawMessage raw;
  auto st = rpc->Call(ctx, coreMethod::CoreSubscribeEventsRPC, paramsOf(req), &raw);
  // A failed request and an answer that does not decode are folded into one result, so that the
  // cleanup below covers both.
  auto res =
      st ? decodeResult<coreapi::EventSubscribeResult>(raw) : Result<coreapi::EventSubscribeResult>(Fail(st.error()));
  if (!res) {
    // Without this the sink would go on queueing events for a subscriber that was never returned.
    local.Cancel();
    return Fail(res.error());
  }
  std::string id = res->Effective();
  auto cancelLocal = local.Cancel;
  turnSubscription sub;
  sub.rpc = rpc;
  sub.sub.events = local.Events;
  sub.sub.done = done;
  // Stops the local queue first, then tells kyn-core. The captured `rpc` belongs to the process
  // that issued the id, so a later process is not sent an id it does not know, and rpcCtx is used
  // because the caller's context may have ended by then.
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
  // Trimmed, so ids made of spaces count as absent and lead to the shared global subscription.
  runtimeJSONRPCEventFilter filter{{}, Trim(sessionID), Trim(turnID), Trim(agentID)};
  filter.EventTypes = runtimeRPCSubscriptionEventTypes(filter);

  // Without any id the caller wants all events, and such callers share one subscription at
  // kyn-core through the holder count, each with a local queue of its own.
  if (filter.SessionID.empty() && filter.TurnID.empty() && filter.AgentID.empty()) {
    auto local = events_->Subscribe(ctx, filter, queueSize);
    if (auto st = retainGlobalEventSubscription(ctx, filter.EventTypes); !st) {
      local.Cancel();
      return Fail(st.error());
    }
    // Held weakly so that an open subscription does not keep the gateway alive. If the gateway is
    // gone, cancelling ends the local queue and skips the release.
    std::weak_ptr<StdioGateway> weak = weak_from_this();
    auto cancelLocal = local.Cancel;
    // `once` matters for the count: a second unsubscribe would otherwise give up a hold that
    // belongs to someone else.
    return EventSubscription{local.Events, once([cancelLocal, weak] {
                               cancelLocal();
                               if (auto self = weak.lock()) self->releaseGlobalEventSubscription();
                             })};
  }

  // With at least one id, the caller gets its own subscription at kyn-core, filtered there as well
  // as locally.
  auto sub = subscribeTurnEvents(ctx, filter, queueSize);
  if (!sub) return Fail(sub.error());
  return EventSubscription{sub->sub.events, sub->sub.unsubscribe};
}

Result<TurnStream> StdioGateway::coreTurnStreamRPC(const Context& ctx, const std::string& sessionID,
                                                   const std::string& turnID, const std::string& method,
                                                   const jsonrpc::Params& params) {
  // Stopped already: a subscription made now would never be released.
  if (ctx.Done()) return Fail(ctx.Err().error());
  // A child context, so the stream can be ended on its own while the caller's context goes on.
  Context streamCtx = ctx.WithCancel();
  runtimeJSONRPCEventFilter filter{{}, sessionID, turnID, ""};
  auto sub = subscribeTurnEvents(streamCtx, filter, kTurnStreamQueueSize);
  if (!sub) {
    streamCtx.Cancel();
    return Fail(sub.error());
  }
  // Sent through the request client of the process the subscription lives in.
  auto rpc = sub->rpc;
  // Only prepared here and handed to runTurnStream. The subscription already exists by then, so
  // the first events of the turn are not missed. Captures are copies, so the operation does not
  // depend on the arguments of this call.
  turnStartOperation start = [rpc, method, params](const Context& c) -> Result<coreapi::Turn> {
    jsonrpc::RawMessage raw;
    if (auto st = rpc->Call(c, method, params, &raw); !st) return Fail(st.error());
    return decodeResult<coreapi::Turn>(raw);
  };
  auto events = runTurnStream(ctx, streamCtx, sub->sub, {sessionID, turnID, method}, std::move(start));
  Time now = Time::NowUTC();
  // This turn is made up locally so the caller has ids at once: state "running", with the present
  // time for both timestamps. The turn kyn-core answers is the result of `start`.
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
  // The filter and the params carry the same trimmed ids. If they differed, the subscription would
  // wait for a turn other than the one started.
  return coreTurnStreamRPC(ctx, r.SessionID, r.TurnID, std::string(coreMethod::CoreStartTurnStreamWithRequestRPC),
                           paramsOf(r));
}

Result<TurnStream> StdioGateway::CoreResumeTurnStreamRPC(const Context& ctx, const std::string& sessionID,
                                                         const std::string& turnID) {
  if (!client_ || !events_) return Fail("stdio gateway is not started");
  coreapi::TurnRef ref{Trim(sessionID), Trim(turnID)};
  // As when starting a turn, an id is chosen here if none was given, so that the filter can name
  // it.
  if (ref.TurnID.empty()) ref.TurnID = stdioNewTurnID();
  return coreTurnStreamRPC(ctx, ref.SessionID, ref.TurnID, std::string(coreMethod::CoreResumeTurnStreamRPC),
                           paramsOf(ref));
}

// --- Core state and modes ----------------------------------------------------------

Result<RuntimeSnapshot> StdioGateway::CoreRuntimeSnapshotRPC(const Context& ctx) {
  auto snap = CoreStateSnapshotRPC(ctx);
  if (!snap) return Fail(snap.error());
  return runtimeSnapshotFromCoreAPI(*snap);
}

Result<coreapi::ModeSnapshot> StdioGateway::CoreModeSnapshotRPC(const Context& ctx) {
  auto modes = callInto<coreapi::ModeSnapshot>(ctx, coreMethod::CoreModeSnapshotRPC);
  if (!modes) return modes;
  // Builds a fresh record with the three modes trimmed, so callers can compare them directly.
  return coreapi::ModeSnapshot{Trim(modes->ExecutionMode), Trim(modes->SandboxMode), Trim(modes->ReasoningLevel)};
}

// --- Sessions ----------------------------------------------------------------------

Result<std::vector<coreapi::Session>> StdioGateway::CoreListArchivedSessionsRPC(const Context& ctx) {
  // Asks for GUI sessions with an empty first member. The answer is filtered again below, so the
  // result does not depend on kyn-core leaving out sessions that are not archived.
  auto all = callInto<std::vector<coreapi::Session>>(ctx, coreMethod::CoreListArchivedSessionsRPC,
                                                     paramsOf(coreapi::ListSessionsRequest{"", kSourceGUI, true}));
  if (!all) return all;
  std::vector<coreapi::Session> archived;
  archived.reserve(all->size());
  for (auto& s : *all) {
    // Only the boolean counts; a text "true" is someone else's convention.
    if (s.Metadata.is_object() && s.Metadata.contains("archived") && s.Metadata["archived"].is_boolean() &&
        s.Metadata["archived"].get<bool>())
      archived.push_back(std::move(s));
  }
  return archived;
}

Result<SessionMeta> StdioGateway::CoreCreateSessionRPC(const Context& ctx, const std::string& workspace,
                                                       const std::string& title, const std::string& source,
                                                       const std::vector<SessionMessage>& messages) {
  coreapi::CreateSessionRequest req{Trim(workspace), Trim(title), coreAPISessionMessages(messages), Json()};
  // Metadata stays a JSON null unless a source remains after trimming, so a blank source is not
  // recorded as one.
  if (std::string src = Trim(source); !src.empty()) req.Metadata = Json{{"source", src}};
  auto session = callInto<coreapi::Session>(ctx, coreMethod::CoreCreateSessionRPC, paramsOf(req));
  if (!session) return Fail(session.error());
  return sessionMetaFromCoreAPI(*session);
}

Status StdioGateway::coreSetSessionMetaRPC(const Context& ctx, std::string_view method, const std::string& sessionID,
                                           const char* key, std::optional<Json> value) {
  // Sets one metadata key of a session, or clears it when `value` is empty. A blank id fails here
  // without a request. The answer must decode as a session, though nothing in it is used.
  std::string id = Trim(sessionID);
  if (id.empty()) return Fail("session id is required");
  auto session =
      callInto<coreapi::Session>(ctx, method, paramsOf(coreapi::SetSessionMetaRequest{id, "", key, std::move(value)}));
  if (!session) return Fail(session.error());
  return Ok();
}

Status StdioGateway::CoreArchiveSessionRPC(const Context& ctx, const std::string& sessionID, bool archived) {
  // Un-archiving clears the key instead of storing false. CoreListArchivedSessionsRPC counts a
  // boolean true alone, so an absent key reads as not archived.
  return coreSetSessionMetaRPC(ctx, coreMethod::CoreArchiveSessionRPC, sessionID, "archived",
                               archived ? std::optional<Json>(true) : std::nullopt);
}

Status StdioGateway::CoreSetSessionSandboxModeRPC(const Context& ctx, const std::string& sessionID,
                                                  const std::string& mode) {
  // Written as a JSON string by the JSON writer, so any character in the mode stays
  // valid JSON. "workspace" is kyn-core's default and clears the key.
  std::string m = Trim(mode);
  // " workspace " is trimmed, matches the default and leaves this empty, which clears the key;
  // "custom" is sent as the JSON text "custom".
  std::optional<Json> value;
  if (!m.empty() && m != "workspace") value = Json(m);
  return coreSetSessionMetaRPC(ctx, coreMethod::CoreSetSessionSandboxModeRPC, sessionID, "sandbox_mode",
                               std::move(value));
}

Result<std::vector<SessionMessage>> StdioGateway::CoreLoadSessionMessagesRPC(const Context& ctx,
                                                                             const std::string& workspace,
                                                                             const std::string& sessionID) {
  auto messages = callInto<std::vector<coreapi::SessionMessage>>(
      ctx, coreMethod::CoreLoadSessionMessagesRPC,
      paramsOf(coreapi::LoadSessionMessagesRequest{Trim(sessionID), Trim(workspace)}));
  if (!messages) return Fail(messages.error());
  return sessionMessagesFromCoreAPI(std::move(*messages));
}

Result<SessionMeta> StdioGateway::CoreSaveSessionMessagesRPC(const Context& ctx, const std::string& workspace,
                                                             const std::string& sessionID,
                                                             const std::vector<SessionMessage>& messages) {
  // Saves in three steps: receipts are carried over from the stored transcript, the result is
  // sent, and the title in the answer is noted so that a rename to the same title can be
  // recognised as a repeat.
  coreapi::SaveSessionMessagesRequest req{Trim(sessionID), Trim(workspace), coreAPISessionMessages(messages)};
  // Handed to PreserveProjectedToolReceipts, which can use it to load the stored messages. It
  // captures this and a reference-free request, and is used within this call only.
  auto loader = [this](
                    const Context& c,
                    const coreapi::LoadSessionMessagesRequest& load) -> Result<std::vector<coreapi::SessionMessage>> {
    return callInto<std::vector<coreapi::SessionMessage>>(c, coreMethod::CoreLoadSessionMessagesRPC, paramsOf(load));
  };
  // If the receipts cannot be carried over, nothing is saved, so the stored transcript is not
  // overwritten with one that lacks them.
  auto preserved = coreapi::PreserveProjectedToolReceipts(ctx, std::move(req), loader);
  if (!preserved) return Fail(preserved.error());
  // kyn-core may title a session from its transcript: the title is unknown until the
  // save's answer names it, and then the rename that follows each save need not go out.
  const ReadCache::Rule titled{ReadCache::Kind::Change, 0, "title", 0};
  // Drops the remembered title before the save goes out. The rule has no groups and no forgets, so
  // other reads stay. The epoch goes to Took below, to tie the title to this save.
  const uint64_t epoch = keepReads_.load() ? reads_->Forget(titled) : 0;
  jsonrpc::RawMessage raw;
  bool sent = true;
  KYN_TRY(call(ctx, coreMethod::CoreSaveSessionMessagesRPC,
               jsonrpc::Params(coreapi::EncodeConsuming(std::move(*preserved))), &raw, &sent));
  auto session = decodeResult<coreapi::Session>(raw);
  if (!session) return Fail(session.error());
  // An answer kept from an earlier save may name a title renamed since.
  const Json& meta = session->Metadata;
  // A title is taken only from an answer to a request that was really sent, and only if it is
  // text.
  if (keepReads_.load() && sent && meta.is_object() && meta.contains("title") && meta["title"].is_string()) {
    std::string id = Trim(session->ID);
    if (id.empty()) id = Trim(sessionID);
    // The rename is built and encoded here because call compares encoded bytes. If the save of
    // session "s1" answers the title "Notes", a following rename of "s1" to "Notes" in the same
    // workspace has the same bytes and is seen as a repeat.
    auto rename = paramsOf(coreapi::RenameSessionRequest{id, Trim(workspace), meta["title"].get<std::string>()});
    if (auto encoded = rename.Encode()) reads_->Took(titled, encoded->bytes, raw, epoch);
  }
  return sessionMetaFromCoreAPI(*session);
}

Result<std::string> StdioGateway::ResolveSessionWorkspace(const std::string& sessionID) {
  // There is no direct request for this, so the session list is fetched and searched. The id is
  // compared exactly, without trimming.
  auto sessions = CoreListSessionsRPC(rpcCtx(), "");
  if (!sessions) return Fail(sessions.error());
  for (const auto& s : *sessions)
    if (s.ID == sessionID) return s.WorkspaceRoot;
  return Fail("session not found");
}

// --- Workspaces --------------------------------------------------------------------

Result<std::string> StdioGateway::CoreResolveForegroundWorkspaceRPC(const Context& ctx, const std::string& preferred) {
  auto path = callInto<std::string>(ctx, coreMethod::CoreResolveForegroundWorkspaceRPC,
                                    paramsOf(coreapi::ResolveForegroundWorkspaceRequest{Trim(preferred)}));
  if (!path) return path;
  return Trim(*path);
}

Result<std::string> StdioGateway::coreWorkspacePathRPC(const Context& ctx, std::string_view method) {
  // Shared by the default and the last workspace, which differ in the method alone and send no
  // params.
  auto path = callInto<std::string>(ctx, method);
  if (!path) return path;
  return Trim(*path);
}

Result<std::string> StdioGateway::CoreDefaultWorkspaceRPC(const Context& ctx) {
  return coreWorkspacePathRPC(ctx, coreMethod::CoreDefaultWorkspaceRPC);
}

Result<std::string> StdioGateway::CoreLastWorkspaceRPC(const Context& ctx) {
  return coreWorkspacePathRPC(ctx, coreMethod::CoreLastWorkspaceRPC);
}

namespace {

// A list of texts: anything but an array of texts does not decode.
Result<std::vector<std::string>> textList(const Result<Json>& answer) {
  if (!answer) return Fail(answer.error());
  std::vector<std::string> out;
  // A JSON null is read as an empty list, not as an error.
  if (answer->is_null()) return out;
  if (!answer->is_array()) return Fail("decode result: expected a JSON array, got " + std::string(answer->type_name()));
  out.reserve(answer->size());
  for (const auto& e : *answer) {
    // One wrong element fails the whole list: ["a", 1] gives an error and not the list "a", so a
    // caller does not mistake part of an answer for the whole.
    if (!e.is_string())
      return Fail("decode result: expected a JSON text in the list, got " + std::string(e.type_name()));
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace

// --- Approvals and permissions -----------------------------------------------------

Status StdioGateway::CoreRespondApprovalRPC(const Context& ctx, const std::string& approvalID,
                                            const coreapi::ApprovalDecision& decision) {
  return CoreRespondApprovalWithReasonRPC(ctx, approvalID, decision, "");
}

void StdioGateway::ResolveConfirmation(const std::string& approvalID, const coreapi::ApprovalDecision& decision) {
  // The caller cannot act on a failure, but it must not go unseen.
  if (auto st = CoreRespondApprovalRPC(rpcCtx(), approvalID, decision); !st)
    log::Warn("stdio_gateway.resolve_confirmation_failed",
              {{"approval_id", Trim(approvalID)}, {"error", st.error().Message()}});
}

// --- Plan, memory and review -------------------------------------------------------

Result<PendingReview> StdioGateway::CorePendingReviewRPC(const Context& ctx) {
  auto review = callInto<coreapi::PendingReview>(ctx, coreMethod::CorePendingReviewRPC);
  if (!review) return Fail(review.error());
  // HasDiff is taken as kyn-core reports it and not derived from the trimmed text.
  return adapter::PendingReview{Trim(review->Path), Trim(review->Diff), review->HasDiff};
}

// --- Context, diagnostics and cost -------------------------------------------------

Result<std::vector<std::string>> StdioGateway::CoreLSPDiagnosticsRPC(const Context& ctx) {
  return textList(callInto<Json>(ctx, coreMethod::CoreLSPDiagnosticsRPC));
}

Result<std::vector<std::string>> StdioGateway::CoreContextPreviewRPC(const Context& ctx) {
  return textList(callInto<Json>(ctx, coreMethod::CoreContextPreviewRPC));
}

Result<ContextStats> StdioGateway::CoreContextStatsRPC(const Context& ctx) {
  auto stats = callInto<coreapi::ContextStats>(ctx, coreMethod::CoreContextStatsRPC);
  if (!stats) return Fail(stats.error());
  return adapter::ContextStats{stats->MessageCount, stats->Estimated};
}

Result<std::string> StdioGateway::CoreCostSummaryRPC(const Context& ctx) {
  auto res = callInto<coreapi::TextResult>(ctx, coreMethod::CoreCostSummaryRPC);
  if (!res) return Fail(res.error());
  return Trim(res->Text);
}

// --- Refinement of a draft ---------------------------------------------------------

Result<std::string> StdioGateway::CoreRefineInputRPC(const Context& ctx, const std::string& draft) {
  // The draft goes out exactly as typed; only the refined text is trimmed.
  auto res =
      callInto<coreapi::TextResult>(ctx, coreMethod::CoreRefineInputRPC, paramsOf(coreapi::RefineInputRequest{draft}));
  if (!res) return Fail(res.error());
  return Trim(res->Text);
}

// --- Language servers --------------------------------------------------------------

Result<std::string> StdioGateway::coreLSPActionRPC(const Context& ctx, std::string_view method,
                                                   const std::string& language) {
  // Common to detecting, starting and installing a language server: the language is trimmed, and
  // the message for the user comes back trimmed.
  auto res = callInto<coreapi::MessageResult>(ctx, method, paramsOf(coreapi::LSPLanguageRequest{Trim(language)}));
  if (!res) return Fail(res.error());
  return Trim(res->Message);
}

Result<std::string> StdioGateway::CoreDetectLSPRPC(const Context& ctx, const std::string& language) {
  return coreLSPActionRPC(ctx, coreMethod::CoreDetectLSPRPC, language);
}

Result<std::string> StdioGateway::CoreStartLSPRPC(const Context& ctx, const std::string& language) {
  return coreLSPActionRPC(ctx, coreMethod::CoreStartLSPRPC, language);
}

Result<std::string> StdioGateway::CoreInstallLSPRPC(const Context& ctx, const std::string& language) {
  return coreLSPActionRPC(ctx, coreMethod::CoreInstallLSPRPC, language);
}

// --- Usage and versions ------------------------------------------------------------

Result<int64_t> StdioGateway::CoreClearVersionsRPC(const Context& ctx) {
  auto res = callInto<coreapi::CountResult>(ctx, coreMethod::CoreClearVersionsRPC);
  if (!res) return Fail(res.error());
  return res->Count;
}

// --- Settings ----------------------------------------------------------------------

Result<GUISettings> StdioGateway::CoreGetSettingsRPC(const Context& ctx) {
  // A view of the full settings, so there is no request of its own to keep in step with them.
  auto settings = CoreGetFullSettingsRPC(ctx);
  if (!settings) return Fail(settings.error());
  return guiSettingsFromCoreAPI(*settings);
}

// --- Models --------------------------------------------------------------------------

Result<ModelContextSnapshot> StdioGateway::CoreModelContextRPC(const Context& ctx, const ModelContextRequest& req) {
  auto snap = callInto<coreapi::ModelContextSnapshot>(
      ctx, coreMethod::CoreModelContextRPC,
      paramsOf(coreapi::ModelContextRequest{Trim(req.WorkspaceRoot), Trim(req.SessionID)}));
  if (!snap) return Fail(snap.error());
  return modelContextFromCoreAPI(*snap);
}

// --- Remote workspaces -------------------------------------------------------------

Result<std::optional<RemoteRepoState>> StdioGateway::CoreCurrentRemoteRepoRPC(const Context& ctx) {
  auto cur = callInto<coreapi::CurrentRemoteRepoResult>(ctx, coreMethod::CoreCurrentRemoteRepoRPC);
  if (!cur) return Fail(cur.error());
  // No open remote repository is a success with an empty optional. Callers can thus tell it from a
  // request that failed.
  if (!cur->OK) return std::optional<RemoteRepoState>();
  return std::optional<RemoteRepoState>(remoteRepoStateFromCoreAPI(cur->State));
}

// This and the next two are the forms for callers without a context; they run under rpcCtx's time
// limit.
Result<RemoteWorkspace> StdioGateway::OpenRemoteWorkspace(const std::string& idOrPath) {
  return CoreOpenRemoteWorkspaceRPC(rpcCtx(), idOrPath);
}

Status StdioGateway::ForgetRemoteWorkspace(const std::string& idOrPath) {
  return CoreForgetRemoteWorkspaceRPC(rpcCtx(), idOrPath);
}

Status StdioGateway::ClearRemoteWorkspaceCache(const std::string& idOrPath) {
  return CoreClearRemoteWorkspaceCacheRPC(rpcCtx(), idOrPath);
}

// --- Worktrees ---------------------------------------------------------------------

Result<Worktree> StdioGateway::CoreCreateWorktreeRPC(const Context& ctx, const std::string& name) {
  // Same members as a listed worktree; copied as sent, spaces included.
  auto wt =
      callInto<coreapi::Worktree>(ctx, coreMethod::CoreCreateWorktreeRPC, jsonrpc::Params(Json{{"name", Trim(name)}}));
  if (!wt) return Fail(wt.error());
  // The fields are copied by position, so their order here must follow the declaration of
  // Worktree.
  return Worktree{wt->Name, wt->Path, wt->Branch, wt->Head, wt->Active, wt->Removable};
}

// --- Insight -----------------------------------------------------------------------

Result<std::string> StdioGateway::CorePredictNextUserMessageRPC(const Context& ctx, const std::string& draft) {
  auto res = callInto<coreapi::PredictNextUserMessageResult>(ctx, coreMethod::CorePredictNextUserMessageRPC,
                                                             paramsOf(coreapi::PredictNextUserMessageRequest{draft}));
  if (!res) return Fail(res.error());
  return Trim(res->Message);
}

// --- Network inspector, background tasks and start-up diagnostics ------------------

Result<coreapi::NetworkListResult> StdioGateway::CoreNetworkListRPC(const Context& ctx, int64_t limit) {
  jsonrpc::Params params;
  // A limit of zero or below sends no params at all and leaves the number to kyn-core, while 50 is
  // sent as a limit of 50.
  if (limit > 0) params = paramsOf(coreapi::NetworkListRequest{limit});
  return callInto<coreapi::NetworkListResult>(ctx, coreMethod::CoreNetworkListRPC, params);
}

Result<int64_t> StdioGateway::CoreNetworkClearRPC(const Context& ctx) {
  auto res = callInto<coreapi::NetworkClearResult>(ctx, coreMethod::CoreNetworkClearRPC);
  if (!res) return Fail(res.error());
  return res->Removed;
}

Result<int64_t> StdioGateway::CoreCleanupTasksRPC(const Context& ctx) {
  auto res = callInto<coreapi::CountResult>(ctx, coreMethod::CoreCleanupTasksRPC);
  if (!res) return Fail(res.error());
  return res->Count;
}

StartupDiagnosticsResult StdioGateway::StartupDiagnostics() {
  auto diag = callInto<StartupDiagnosticsResult>(rpcCtx(), coreMethod::StartupDiagnostics);
  // The return type has no room for an error, so a failure gives a default result, which the
  // caller cannot tell from an empty report.
  if (!diag) return {};
  return *diag;
}

// --- Browser host: params built as JSON objects, members in alphabetical order -----

Status StdioGateway::CoreBrowserHostRegisterRPC(const Context& ctx, const std::string& backend,
                                                const std::optional<std::vector<std::string>>& capabilities) {
  // kyn-core knows one host profile.
  Json params = Json::object();
  params["backend"] = backend;
  // Unknown and none are kept apart: without a value null is sent, while an empty list is sent as
  // [].
  params["capabilities"] = capabilities ? Json(*capabilities) : Json();
  params["profile"] = "default";
  return discardObject(callInto<Json>(ctx, coreMethod::CoreBrowserHostRegisterRPC, jsonrpc::Params(std::move(params))));
}

Status StdioGateway::CoreBrowserHostRespondRPC(const Context& ctx, const std::string& requestID, bool ok,
                                               const Json& result, const std::string& errorText) {
  Json params = Json::object();
  // All four members are sent in both cases, so a success carries its error text too, normally
  // empty, and a failure carries its result.
  params["error"] = errorText;
  params["ok"] = ok;
  params["request_id"] = requestID;
  params["result"] = result;
  return discardObject(callInto<Json>(ctx, coreMethod::CoreBrowserHostRespondRPC, jsonrpc::Params(std::move(params))));
}

// kyn-team's relay: three agent methods and nothing else, so a relayed request can
// never reach the rest of kyn-core.

bool teamMethodAllowed(std::string_view method) {
  // Exact comparison: no trimming, case counts.
  return method == "agent/run" || method == "agent/input" || method == "agent/control";
}

Result<jsonrpc::RawMessage> StdioGateway::CoreTeamRPC(const Context& ctx, const std::string& method,
                                                      const jsonrpc::RawMessage& params) {
  // Checked before anything is sent, on the very string that is then used as the method, so what
  // was tested is what goes out.
  if (!teamMethodAllowed(method)) return Fail(Error(std::string(kTeamMethodNotAllowed)));
  return callRaw(ctx, method, params);
}

}  // namespace kyn::adapter
