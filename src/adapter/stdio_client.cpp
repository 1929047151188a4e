/*
 * Runs one kyn-core child at a time and carries JSON-RPC calls over its pipes. A call passes from
 * StdioClient::Call through ensureStarted, which relaunches an exited child once its pause is
 * over, to the stdioRPCClient of the current process, which frames it over a streamAdapter.
 * Threads per process pump its log, watch its link and wait for its exit; the exit watcher records
 * the failure and the relaunch pause that later calls and LinkStatus read. State is shared under
 * mu_, while waits on the child, listener calls and requests themselves run without it.
 */
#include "adapter/stdio_client.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "base/env.h"
#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/text.h"
#include "base/utf8.h"

namespace kyn::adapter {

namespace {

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsAsciiSpace(s[b])) ++b;
  while (e > b && IsAsciiSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Guards only the pointer to the resolver: resolveCoreBinary copies it out and calls the copy
// unlocked, so a slow lookup does not block SetResolveBinary.
Mutex gResolveMu;
ResolveBinaryFunc gResolve KYN_GUARDED_BY(gResolveMu);

// An error the link ends with when kyn-core's output simply stopped.
bool endOfOutput(const std::optional<Error>& err) {
  // No error counts as a plain end too. watchExit uses this to choose between telling the exit
  // status and telling the link's own error.
  return !err || errors::Is(*err, jsonrpc::ErrEOF) || errors::Is(*err, jsonrpc::ErrClosedPipe);
}

// The pause before the relaunch that follows `shortRuns` failed starts in a row.
std::chrono::nanoseconds relaunchPause(int shortRuns) {
  // The first failed start costs no pause. After that it doubles: 2 gives 1 s, 3 gives 2 s, 7
  // gives 32 s, and 8 would give 64 s but is held to 60 s.
  if (shortRuns <= 1) return {};
  // The exponent stops at 16, so a long row of failures cannot shift past the width of the integer
  // before the maximum is applied.
  auto pause = kStdioRelaunchPauseFirst * (int64_t{1} << std::min(shortRuns - 2, 16));
  return std::min<std::chrono::nanoseconds>(pause, kStdioRelaunchPauseMax);
}

}  // namespace

// The end of what one kyn-core wrote to its standard error.
struct StdioClient::logTail {
  static constexpr size_t kKeep = 8192;
  Mutex mu;
  std::string bytes KYN_GUARDED_BY(mu);
  bool cut KYN_GUARDED_BY(mu) = false;  // the first line kept lost its start

  // Called by the log pump while LinkStatus may be reading lines(), hence the lock of its own.
  // With 8000 bytes held and 500 added, the oldest 308 go and 8192 stay.
  void add(std::string_view data) {
    MutexLock lk(mu);
    bytes.append(data);
    if (bytes.size() > kKeep) {
      bytes.erase(0, bytes.size() - kKeep);
      cut = true;
    }
  }
  std::vector<std::string> lines() {
    MutexLock lk(mu);
    std::vector<std::string> out;
    size_t pos = 0;
    // Once bytes were dropped the text may begin in mid-line, so reading starts after the first
    // newline. If there is no newline left, no line is returned.
    if (cut) {
      size_t nl = bytes.find('\n');
      pos = nl == std::string::npos ? bytes.size() : nl + 1;
    }
    while (pos < bytes.size()) {
      size_t nl = bytes.find('\n', pos);
      std::string line = bytes.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? bytes.size() : nl + 1;
      // The trimmed copy only decides whether the line is blank; the line itself keeps its
      // indentation. Passing this test also means it is not empty, which back() below requires.
      if (trim(line).empty()) continue;
      if (line.back() == '\r') line.pop_back();
      out.push_back(utf8::ToValid(line));
    }
    // The newest lines are the ones kept: of 20 lines the first 8 are erased and 12 remain.
    if (out.size() > kStdioLogTailLines) out.erase(out.begin(), out.end() - kStdioLogTailLines);
    return out;
  }
};

void SetResolveBinary(ResolveBinaryFunc fn) {
  MutexLock lk(gResolveMu);
  gResolve = std::move(fn);
}

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (auto t : texts) {
    std::string v = trim(t);
    if (!v.empty()) return v;
  }
  return {};
}

std::vector<std::string> mergeStdioEnv(const std::vector<std::string>& base,
                                       const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out = base;
  if (overrides.empty()) return out;
  // Maps each upper-cased name to its position in `out`. A later duplicate overwrites the earlier
  // position, so {"Path=a", "PATH=b"} with the override path=c becomes {"Path=a", "path=c"}.
  // Entries without '=' are passed through and cannot be overridden.
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < out.size(); ++i) {
    auto eq = out[i].find('=');
    if (eq != std::string::npos) index[AsciiUpper(out[i].substr(0, eq))] = i;
  }
  for (const auto& [name, value] : overrides) {
    std::string entry = name + "=" + value;
    auto key = AsciiUpper(name);
    if (auto it = index.find(key); it != index.end()) {
      out[it->second] = entry;
    } else {
      // An appended name is indexed as well, so two overrides that differ only in case end as one
      // entry, with the later in map order winning.
      index[key] = out.size();
      out.push_back(entry);
    }
  }
  return out;
}

// ---- streamAdapter

streamAdapter::streamAdapter(std::shared_ptr<jsonrpc::Reader> reader, std::shared_ptr<jsonrpc::Writer> writer,
                             std::shared_ptr<jsonrpc::Closer> writerCloser, std::shared_ptr<jsonrpc::Closer> closer)
    : reader_(std::move(reader)),
      writer_(std::move(writer)),
      writerCloser_(std::move(writerCloser)),
      closer_(std::move(closer)) {
  // Null when the reader offers no waiting. CanWait then says false, and WaitReadable and Watch
  // fail instead of blocking.
  waiter_ = std::dynamic_pointer_cast<jsonrpc::ReadWaiter>(reader_);
}

Result<jsonrpc::Readiness> streamAdapter::WaitReadable(std::optional<SteadyTime> deadline, int wakeFd) {
  if (!waiter_) return Fail("kyn-core output cannot be waited for");
  return waiter_->WaitReadable(deadline, wakeFd);
}

Result<std::shared_ptr<jsonrpc::SourceWatch>> streamAdapter::Watch(int wakeFd) {
  if (!waiter_) return Fail("kyn-core output cannot be waited for");
  return waiter_->Watch(wakeFd);
}

Result<size_t> streamAdapter::Read(char* buf, size_t n) {
  // A missing end reports a closed pipe, which endOfOutput takes for an ordinary end of output
  // rather than a link failure.
  if (!reader_) return Fail(jsonrpc::ErrClosedPipe);
  return reader_->Read(buf, n);
}

Status streamAdapter::Write(std::string_view data) {
  if (!writer_) return Fail(jsonrpc::ErrClosedPipe);
  return writer_->Write(data);
}

Status streamAdapter::Close() {
  Status a = writerCloser_ ? writerCloser_->Close() : Ok();
  Status b = closer_ ? closer_->Close() : Ok();
  // Both ends are closed even when the first close fails; the first error is the one returned.
  return a ? b : a;
}

// ---- stdioRPCClient

Status stdioRPCClient::Start(const Context& ctx) {
  MutexLock lk(mu_);
  if (started_) return Ok();
  auto stream = jsonrpc::NewStream(stream_, stream_);
  // The callback captures the handler slot and not `this`, so a notification still being delivered
  // never reaches into a client that is going away.
  auto sc = jsonrpc::NewStreamClient(
      stream, {jsonrpc::WithNotificationHandler([slot = handler_](const Context& c, const jsonrpc::Notification& n) {
        jsonrpc::NotificationHandler h;
        {
          // The handler is copied under the slot's lock and run without it, so
          // SetNotificationHandler can be called from within a handler, and a slow handler does
          // not hold up a replacement.
          MutexLock lk(slot->mu);
          h = slot->handler;
        }
        return h ? h(c, n) : Ok();
      })});
  // Stored before the start is tried, so that close() also ends a stream client whose Start
  // failed. started_ is set only on success.
  sc_ = sc;
  linkDone_ = sc->DoneContext();
  KYN_TRY(sc->Start(ctx));
  started_ = true;
  return Ok();
}

void stdioRPCClient::SetNotificationHandler(jsonrpc::NotificationHandler handler) {
  MutexLock lk(handler_->mu);
  handler_->handler = std::move(handler);
}

Status stdioRPCClient::Call(const Context& ctxIn, std::string_view method, const jsonrpc::Params& params,
                            jsonrpc::RawMessage* result) {
  std::shared_ptr<jsonrpc::StreamClient> sc;
  {
    MutexLock lk(mu_);
    sc = sc_;
  }
  // True before Start and again after close(), so a call that arrives once the link was closed
  // gets this error too.
  if (!sc) return Fail("stdio rpc client not started");
  Context ctx = ctxIn ? ctxIn : Context::Background();
  // Only a context without a deadline gets the 30-second default; a caller's own deadline stands,
  // even a longer one. A null context is treated as Background.
  if (!ctx.Deadline())
    return sc->CallUntil(ctx, std::chrono::steady_clock::now() + kStdioDefaultCallTimeout, method, params, result);
  return sc->Call(ctx, method, params, result);
}

void stdioRPCClient::close() {
  std::shared_ptr<jsonrpc::StreamClient> sc;
  {
    MutexLock lk(mu_);
    // Taken out under the lock but closed outside it, because closing joins the reader and may
    // take time. A second close() finds nothing and returns.
    sc = std::move(sc_);
    sc_.reset();
  }
  if (!sc) return;
  (void)sc->Close();
  MutexLock lk(mu_);
  // Keeps the link's last error, since LinkErr can no longer ask sc_.
  closedErr_ = sc->Err();
}

std::optional<Error> stdioRPCClient::LinkErr() {
  MutexLock lk(mu_);
  return sc_ ? sc_->Err() : closedErr_;
}

Context stdioRPCClient::LinkDone() {
  MutexLock lk(mu_);
  return linkDone_;
}

// ---- StdioClient

StdioClient::StdioClient(StdioClientOptions options, Clock& clock) : opts_(std::move(options)), clock_(clock) {}

std::shared_ptr<StdioClient> NewStdioClient(StdioClientOptions options, Clock& clock) {
  return std::shared_ptr<StdioClient>(new StdioClient(std::move(options), clock));
}

StdioClient::~StdioClient() {
  // Close ends every process, so every watcher returns: its wait is over, the link it
  // drains is closed.
  (void)Close();
  std::vector<std::jthread> watchers;
  {
    // The watchers lock mu_ themselves, so they are moved out first and joined with the lock
    // released; joining under it would deadlock.
    MutexLock lk(mu_);
    watchers.swap(watchers_);
  }
  // A log pump may still wait on a descendant of kyn-core that holds its standard error.
  for (auto& t : watchers) t.request_stop();
  for (auto& t : watchers) {
    // A callback of the exit a watcher reports dropped the last reference: that
    // watcher touches nothing of ours any more.
    if (t.get_id() == std::this_thread::get_id())
      jsonrpc::JoinWhenReturned(std::move(t));
    else if (t.joinable())
      t.join();
  }
}

Status StdioClient::Start(const Context&) {
  MutexLock lk(mu_);
  if (closed_) return Fail("stdio client closed");
  // cmdMade_ is set only after the binary was resolved, so Start may be tried again after a failed
  // lookup.
  if (cmdMade_) return Fail("stdio client already started");
  auto st = startProcessLocked();
  if (!st) {
    failure_ = st.error().Message();
    failureReason_ = CoreFailureReason(st.error());
  }
  return st;
}

// Reads only opts_, which never changes after construction, so it needs nothing from mu_ although
// its caller holds it. A CorePath that is not blank wins over AppServerPath.
Result<sidecar::Resolved> StdioClient::resolveCoreBinary() {
  sidecar::ResolveOptions o;
  o.CorePath = firstNonEmpty({opts_.CorePath, opts_.AppServerPath});
  o.ManifestPath = opts_.ManifestPath;
  o.BinDir = opts_.CoreBinDir;
  o.VerifyChecksum = opts_.VerifyChecksum;
  o.RequireSignature = opts_.RequireSignature;
  o.PublicKeyPath = opts_.PublicKeyPath;
  o.AllowDevelopmentPlaceholder = opts_.AllowDevPlaceholder;
  ResolveBinaryFunc fn;
  {
    MutexLock lk(gResolveMu);
    fn = gResolve;
  }
  return fn ? fn(o) : sidecar::ResolveBinary(o);
}

// Builds the overrides that mergeStdioEnv lays over our own environment. With workspace "/p" and
// nothing else set, the mode is "workspace", network is allowed and the store is "/p/.kyn/core".
// Without a workspace the mode is "read-only", and no store is set unless StoreDir names one.
std::map<std::string, std::string> StdioClient::derivedEnv() const {
  std::map<std::string, std::string> env;
  env["KYN_MODEL_PROVIDER"] = "";
  std::string workspace = trim(opts_.Workspace);
  if (!workspace.empty()) {
    env["KYN_WORKSPACE_ROOT"] = workspace;
    env["KYN_SANDBOX_WORKSPACE_ROOT"] = workspace;
  }
  std::string mode = trim(opts_.SandboxMode);
  if (mode.empty()) mode = workspace.empty() ? "read-only" : "workspace";
  env["KYN_SANDBOX_MODE"] = mode;
  if (mode == "workspace" || mode == "workspace_write") env["KYN_SANDBOX_ALLOW_NETWORK"] = "true";
  std::string store = trim(opts_.StoreDir);
  if (store.empty() && !workspace.empty()) store = workspace + "/.kyn/core";
  if (!store.empty()) env["KYN_CORE_STORE_DIR"] = store;
  // Applied last, so the caller's variables replace derived ones of the same name. Blank names are
  // skipped; values are taken untrimmed.
  for (const auto& [name, value] : opts_.Env) {
    std::string n = trim(name);
    if (!n.empty()) env[n] = value;
  }
  return env;
}

// Resolves, spawns, opens the link and starts the watchers, in that order and wholly under mu_.
// Watchers that need mu_ therefore wait until the new state is complete.
Status StdioClient::startProcessLocked() {
  auto resolved = resolveCoreBinary();
  if (!resolved) return Fail(resolved.error().Wrap("resolve kyn-core sidecar").WithCode(kCoreResolveFailedCode));
  resolvedBinary_ = {resolved->Path, resolved->ManifestPath, resolved->Source, resolved->Target};

  ProcessOptions po;
  po.argv.push_back(resolved->Path);
  po.argv.push_back("--stdio");
  po.argv.insert(po.argv.end(), opts_.ExtraArgs.begin(), opts_.ExtraArgs.end());
  po.env = mergeStdioEnv(env::Environ(), derivedEnv());
  po.stdinSetup = StdioSetup::Pipe();
  po.stdoutSetup = StdioSetup::Pipe();
  // Discarded by default. It becomes a pipe below only once the log file is open, so there is
  // never a pipe that nobody empties, which would block kyn-core when full.
  po.stderrSetup = StdioSetup::Null();
  po.dieWithParent = true;  // kyn-core must never outlive a crashed kyn-gui
  std::string logDir = trim(opts_.CoreLogDir);
  if (!logDir.empty()) {
    std::string dir = logDir + "/core";
    // kyn-core may log what the user typed: owner-only.
    (void)MakeDirs(dir, 0700);
    std::string path = dir + "/kyn-core.log";
    // kyn-core's standard error passes through us, so its log is limited and rotated as ours are.
    if (!coreLog_) {
      log::RotatingFileOptions lo;
      lo.path = path;
      if (opts_.CoreLogMaxBytes > 0) lo.maxBytes = opts_.CoreLogMaxBytes;
      lo.mode = 0600;
      lo.clock = &clock_;
      coreLog_ = std::make_shared<log::RotatingFile>(lo);
    }
    if (auto st = coreLog_->Open(); st) {
      po.stderrSetup = StdioSetup::Pipe();
    } else {
      log::Warn("stdio_client.core_log_open_failed", {{"path", path}, {"error", st.error().Message()}});
    }
  }
  cmdMade_ = true;
  // A write to a kyn-core that has just exited must fail, not kill us.
  IgnoreSigpipe();
  // A child that dies with us is forked from a thread that lives as long as we do, so
  // a start from a short-lived caller's thread does not tie kyn-core to that thread.
  auto proc = Process::Start(po);
  if (!proc) return Fail(proc.error().Wrap("stdio client start"));
  std::shared_ptr<Process> p = std::move(*proc);
  cmd_ = p;
  // watchExit measures the length of the run from here to decide whether it counts as a failed
  // start.
  startedAt_ = clock_.Steady();
  // A new tail for each process keeps its lines apart from those of the last failure, which
  // failedTail_ still holds for LinkStatus.
  tail_ = std::make_shared<logTail>();
  if (po.stderrSetup.kind == StdioSetup::Kind::Pipe) {
    // The descriptor is taken here, in the capture, and not on the new thread; pumpLog then owns
    // and closes it.
    watchers_.emplace_back([this, fd = p->TakeStderr(), out = coreLog_, tail = tail_](std::stop_token stop) {
      pumpLog(std::move(stop), fd, out, tail);
    });
  }

  auto in = std::make_shared<jsonrpc::FdEnd>(UniqueFd(p->TakeStdin()));
  auto out = std::make_shared<jsonrpc::FdEnd>(UniqueFd(p->TakeStdout()));
  // The child's stdin is both the writer and the first end to be closed, its stdout the reader and
  // the second.
  stream_ = std::make_shared<streamAdapter>(out, in, in, out);
  client_ = std::make_shared<stdioRPCClient>(stream_);
  // Set before the link starts, so a notification sent right at launch finds its handler.
  client_->SetNotificationHandler(notificationHandler_);
  if (auto st = client_->Start(Context::Background()); !st) {
    // The exit watcher is made only further down, so a child whose link could not start has to be
    // ended here.
    p->Kill();
    return Fail(st.error().Wrap("stdio client stream start"));
  }
  // Each watcher gets its own process, link and done context by value. A relaunch replaces the
  // members, and a late watcher must still act on the process it was made for.
  watchers_.emplace_back([p, done = done_, client = client_, tail = tail_, this] { watchExit(p, done, client, tail); });
  watchers_.emplace_back([p, client = client_, this] { endOnDeadLink(p, client); });
  // The failure stays until the new kyn-core answers, so one that dies at start is never
  // shown as connected.
  return Ok();
}

void StdioClient::pumpLog(std::stop_token stop, int fd, std::shared_ptr<log::RotatingFile> out,
                          std::shared_ptr<logTail> tail) {
  UniqueFd in(fd);
  std::string buf(64 * 1024, '\0');
  while (!stop.stop_requested()) {
    pollfd pfd{in.Get(), POLLIN, 0};
    // The 200 ms limit lets the loop notice a stop request even when a descendant keeps the pipe
    // open and writes nothing.
    int ready = ::poll(&pfd, 1, 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = ::read(in.Get(), buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero is the end of kyn-core's standard error; any read error other than the two retried
    // above also ends the pump.
    if (n <= 0) break;
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    tail->add(chunk);
    if (out) (void)out->WriteRecord(chunk);
  }
  // Its last lines may complete the reason of a failure already told.
  if (!stop.stop_requested()) notifyLink();
}

// A link that fails while kyn-core lives on (a bad frame, its output closed) leaves
// nothing to talk to: kyn-core is ended as Close would, and its exit relaunches it.
void StdioClient::endOnDeadLink(std::shared_ptr<Process> proc, std::shared_ptr<stdioRPCClient> client) {
  // Always ends: at the latest the exit watcher or Close closes the link, and a closed
  // link has closed kyn-core's input.
  client->LinkDone().Wait();
  // An ordinary exit ends the link as well, so kyn-core first gets half a second to go by itself;
  // watchExit then tells the outcome.
  if (proc->WaitFor(kStdioCloseGrace)) return;
  {
    MutexLock lk(mu_);
    if (closed_) return;  // Close ends it
  }
  auto err = client->LinkErr();
  log::Warn("stdio_client.link_failed", {{"error", err ? err->Message() : "closed"}});
  // Killing is enough to bring about the relaunch: it wakes watchExit, which marks the process as
  // exited for the next call.
  proc->Kill();
  (void)proc->WaitFor(kStdioCloseKillWait);
}

void StdioClient::watchExit(std::shared_ptr<Process> proc, Context done, std::shared_ptr<stdioRPCClient> client,
                            std::shared_ptr<logTail> tail) {
  // Blocks for the whole life of the process. All that follows is the record of its end: first the
  // state under mu_, then the signal, then the listener.
  ExitStatus st = proc->Wait();
  // The reader owns kyn-core's output until it ends, so replies written just before the
  // exit still reach their callers; a descendant holding the pipe open only delays this.
  (void)client->LinkDone().WaitFor(kStdioExitDrain);
  // Read before close() below, so it tells what ended the link and not that we cut it.
  auto linkErr = client->LinkErr();
  {
    MutexLock lk(mu_);
    cmdProcessState_ = st;
    exited_ = true;
    failure_ =
        endOfOutput(linkErr) ? "kyn-core exited: " + st.Describe() : "kyn-core link failed: " + linkErr->Message();
    failureReason_ = endOfOutput(linkErr) ? kCoreFailureExited : "";
    failedTail_ = std::move(tail);
    auto now = clock_.Steady();
    // Only the length of the run counts, not the exit code: 29 s adds one to the row, 30 s resets
    // it to 0. The first short run allows a relaunch at once, the second after 1 s.
    shortRuns_ = now - startedAt_ < kStdioStayedUp ? shortRuns_ + 1 : 0;
    relaunchAt_ = now + relaunchPause(shortRuns_);
    // A process that is gone is reported as failed, not as stalled, and a leftover sign would make
    // Call refuse the next one.
    notResponding_ = false;
  }
  // Cancelled after the state is written, so whoever wakes on Done() already finds the exit status
  // and the failure.
  done.Cancel();
  client->close();
  log::Warn("stdio_client.process_exited", {{"will_reconnect_on_next_call", true}});
  notifyLink();
}

Status StdioClient::ensureStarted(const Context&) {
  bool closed, exited;
  {
    MutexLock lk(mu_);
    closed = closed_;
    exited = exited_;
  }
  if (closed) return Fail("stdio client closed");
  // Also the answer before any Start; Call then fails because there is no client.
  if (!exited) return Ok();
  std::string failure;
  SteadyPoint at;
  {
    MutexLock lk(mu_);
    failure = failure_;
    at = relaunchAt_;
  }
  // The pause is not waited out here: the caller gets an error at once, carrying the earlier
  // failure, and may call again later.
  if (clock_.Steady() < at) return Fail(Error("kyn-core relaunch paused after: " + failure, kCoreRelaunchPausedCode));
  return restart();
}

std::shared_ptr<stdioRPCClient> StdioClient::currentClient() {
  MutexLock lk(mu_);
  return client_;
}

Status StdioClient::Call(const Context& ctx, std::string_view method, const jsonrpc::Params& params,
                         jsonrpc::RawMessage* result) {
  KYN_TRY(ensureStarted(ctx));
  auto client = currentClient();
  if (!client) return Fail("stdio client not started");
  std::multiset<SteadyPoint>::iterator sent;
  {
    MutexLock lk(mu_);
    // Calls already wait for a stalled kyn-core; this one would only wait as long.
    if (notResponding_) return Fail(Error("kyn-core is not responding", kCoreNotRespondingCode));
    sent = callStarted();
  }
  auto st = client->Call(ctx, method, params, result);
  // An error reply from kyn-core is still an answer and proves it alive; a timeout or a broken
  // link does not.
  callEnded(sent, st.has_value() || jsonrpc::AsRPCError(st.error()).has_value(), client);
  return st;
}

std::multiset<StdioClient::SteadyPoint>::iterator StdioClient::callStarted() {
  // A multiset, because calls may be sent at the same instant. Its iterators survive other
  // insertions and erasures, so each call can hold on to its own entry.
  auto it = inFlight_.insert(clock_.Steady());
  armStallCheckLocked();
  return it;
}

void StdioClient::callEnded(std::multiset<SteadyPoint>::iterator it, bool answered,
                            const std::shared_ptr<stdioRPCClient>& c) {
  bool changed = false;
  {
    MutexLock lk(mu_);
    // Erased by iterator and not by value, which would also remove other calls sent at the same
    // instant.
    inFlight_.erase(it);
    if (answered) {
      lastHeard_ = clock_.Steady();
      // The first answer of a new kyn-core proves the link.
      if (c == client_ && !exited_ && !failure_.empty()) {
        failure_.clear();
        failureReason_.clear();
        changed = true;
      }
    }
    // The update stands first in the condition so that it runs even when `changed` is already
    // true.
    changed = updateRespondingLocked() || changed;
  }
  if (changed) notifyLink();
}

// Any notification moves lastHeard_ forward, so calls sent earlier no longer count towards a
// stall, though they remain in flight.
void StdioClient::heard() {
  bool changed = false;
  {
    MutexLock lk(mu_);
    lastHeard_ = clock_.Steady();
    changed = updateRespondingLocked();
  }
  if (changed) notifyLink();
}

bool StdioClient::updateRespondingLocked() {
  // The oldest call sent since kyn-core was last heard.
  auto waiting = inFlight_.lower_bound(lastHeard_);
  // With calls sent at 0 s and 3 s and kyn-core heard at 2 s, only the second counts, and the
  // stall is declared at 8 s.
  bool stalled = waiting != inFlight_.end() && clock_.Steady() - *waiting >= kStdioNotResponding;
  if (waiting == inFlight_.end()) {
    stallCheck_.Stop();
    stallCheck_ = Timer();
  } else if (!stalled) {
    armStallCheckLocked();
  }
  // Returning false on no change keeps callers from notifying the listener for nothing. They
  // notify after releasing mu_.
  if (stalled == notResponding_) return false;
  notResponding_ = stalled;
  if (stalled) log::Warn("stdio_client.not_responding", {{"waiting_calls", inFlight_.size()}});
  return true;
}

void StdioClient::armStallCheckLocked() {
  // One timer serves all calls. If something was heard before it fires, updateRespondingLocked
  // arms it again for the oldest call still counted.
  if (stallCheck_ || closed_) return;
  auto waiting = inFlight_.lower_bound(lastHeard_);
  if (waiting == inFlight_.end()) return;
  auto due = *waiting + kStdioNotResponding - clock_.Steady();
  std::weak_ptr<StdioClient> weak = weak_from_this();
  // A call sent at 3 s and armed at 4 s is checked in 4 s; one already overdue is checked after 1
  // ms. The weak pointer keeps a pending timer from holding the client alive.
  stallCheck_ = clock_.AfterFunc(std::max<std::chrono::nanoseconds>(due, std::chrono::milliseconds(1)), [weak] {
    auto self = weak.lock();
    if (!self) return;
    bool changed;
    {
      MutexLock lk(self->mu_);
      // Cleared before the update, because armStallCheckLocked does nothing while a timer is set
      // and no later check would be armed.
      self->stallCheck_ = Timer();
      changed = self->updateRespondingLocked();
    }
    if (changed) self->notifyLink();
  });
}

void StdioClient::notifyLink() {
  std::function<void()> listener;
  {
    MutexLock lk(listenerMu_);
    listener = listener_;
  }
  // Called with no lock held, so the listener may call LinkStatus or replace itself.
  if (listener) listener();
}

void StdioClient::SetLinkListener(std::function<void()> listener) {
  MutexLock lk(listenerMu_);
  listener_ = std::move(listener);
}

CoreLinkStatus StdioClient::LinkStatus() {
  CoreLinkStatus s;
  std::shared_ptr<logTail> tail;
  {
    MutexLock lk(mu_);
    // A failure takes precedence over the not-responding sign, and it remains after a relaunch
    // until the new process gives its first answer.
    if (!failure_.empty()) {
      s.State = kCoreLinkFailed;
      s.Failure = failure_;
      s.Reason = failureReason_;
      tail = failedTail_;
      if (exited_) {
        auto left = relaunchAt_ - clock_.Steady();
        // Rounded up, so a caller that waits RetryInMs does not come back before the pause is
        // over: 0.3 ms left is told as 1. With no time left the field keeps its default.
        if (left > std::chrono::nanoseconds::zero())
          s.RetryInMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      }
    } else if (notResponding_) {
      s.State = kCoreLinkNotResponding;
    }
  }
  // Read after mu_ is released: the tail has its own lock, and splitting its text need not hold up
  // calls.
  if (tail) s.LogTail = tail->lines();
  return s;
}

bool StdioClient::NotResponding() {
  MutexLock lk(mu_);
  return notResponding_;
}

Status StdioClient::RetryNow() {
  {
    MutexLock lk(mu_);
    // Moving the relaunch time to now makes the pause check in ensureStarted pass. A running
    // kyn-core is left as it is.
    relaunchAt_ = clock_.Steady();
  }
  auto st = ensureStarted(Context::Background());
  notifyLink();
  return st;
}

Status StdioClient::restart() {
  // Lets one relaunch run at a time. Callers that waited here find a process made and not exited,
  // and return Ok without starting another.
  MutexLock rlk(restartMu_);
  Status st = Ok();
  {
    MutexLock lk(mu_);
    // Checked again, as Close may have run since ensureStarted looked.
    if (closed_) return Fail("stdio client closed");
    if (cmdMade_ && !exited_) return Ok();  // another caller relaunched already
    if (client_) client_->close();
    client_.reset();
    stream_.reset();
    cmd_.reset();
    cmdMade_ = false;
    exited_ = false;
    // The old context was cancelled by the exit and cannot be used again, so the new process gets
    // its own.
    done_ = Context::Background().WithCancel();
    st = startProcessLocked();
  }
  if (!st) {
    log::Warn("stdio_client.reconnect_failed", {{"error", st.error().Message()}});
    {
      MutexLock lk(mu_);
      failure_ = st.error().Message();
      failureReason_ = CoreFailureReason(st.error());
    }
    notifyLink();
    return st;
  }
  // Counted only after a successful start, so a changed RestartGeneration means another process
  // was launched.
  restartGen_.fetch_add(1);
  notifyLink();
  return Ok();
}

void StdioClient::SetNotificationHandler(jsonrpc::NotificationHandler given) {
  // A notification is a sign of life as much as an answer.
  auto handler = [weak = weak_from_this(), given](const Context& ctx, const jsonrpc::Notification& n) -> Status {
    if (auto self = weak.lock()) self->heard();
    return given ? given(ctx, n) : Ok();
  };
  std::shared_ptr<stdioRPCClient> client;
  {
    MutexLock lk(mu_);
    // Kept for processes started later, and also handed to the current link below.
    notificationHandler_ = handler;
    client = client_;
  }
  if (client) client->SetNotificationHandler(std::move(handler));
}

Status StdioClient::Close() {
  std::shared_ptr<streamAdapter> stream;
  std::shared_ptr<stdioRPCClient> client;
  std::shared_ptr<Process> proc;
  {
    MutexLock lk(mu_);
    if (closed_) return Ok();
    // Set before anything is torn down, so no call can relaunch kyn-core meanwhile. A second Close
    // returns at once, without waiting for the first.
    closed_ = true;
    stallCheck_.Stop();
    stallCheck_ = Timer();
    // Moved out so that the waits below run without mu_, which the watchers need to finish.
    stream = std::move(stream_);
    client = std::move(client_);
    proc = std::move(cmd_);
    stream_.reset();
    client_.reset();
    cmd_.reset();
  }
  // Comes first because it ends kyn-core's input, its cue to exit within the grace period.
  if (stream) (void)stream->Close();
  if (client) client->close();
  if (proc) {
    if (!proc->WaitFor(kStdioCloseGrace)) {
      proc->Kill();
      (void)proc->WaitFor(kStdioCloseKillWait);
    }
  }
  return Ok();
}

std::string StdioClient::CoreFailure() {
  MutexLock lk(mu_);
  return failure_;
}

Context StdioClient::Done() {
  MutexLock lk(mu_);
  return done_;
}

std::optional<stdioProcessState> StdioClient::ProcessState() {
  MutexLock lk(mu_);
  // Empty until a process has exited; afterwards it keeps the last exit, even while a relaunched
  // one runs.
  if (!cmdProcessState_) return std::nullopt;
  return stdioProcessState(cmdProcessState_);
}

StdioResolvedBinary StdioClient::ResolvedBinary() {
  MutexLock lk(mu_);
  return resolvedBinary_;
}

Status StdioClient::StartWithStream(const Context& ctx, std::shared_ptr<jsonrpc::Duplex> given) {
  if (!given) return Fail("stdio client: stream is nil");
  MutexLock lk(mu_);
  if (cmdMade_ || stream_) return Fail("stdio client already started");
  // One stream fills all four roles, so closing the adapter calls its Close twice. No process is
  // made here, so exited_ stays false and calls never relaunch anything.
  stream_ = std::make_shared<streamAdapter>(given, given, given, given);
  client_ = std::make_shared<stdioRPCClient>(stream_);
  KYN_TRY(client_->Start(ctx));
  // The link already closes its stream when `ctx` ends; nothing more to watch.
  return Ok();
}

}  // namespace kyn::adapter
