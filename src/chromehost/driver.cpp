/*
 * Runs one driver process per browser session and exchanges JSON lines with it. Execute finds the
 * session's worker, or starts one for a launch, writes the command and waits for a single reply,
 * which a reader thread decodes and passes over a one-slot channel. When a written command's
 * outcome cannot be known, the worker is stopped, so a late reply is not taken for the answer to a
 * later command. The reader reaps the process, removes its directory and takes the worker out of
 * the map. mu_ guards the map and the request ids, and processes are waited for without it.
 */
#include "chromehost/driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "base/channel.h"
#include "base/env.h"
#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/process.h"
#include "base/utf8.h"
#include "chromehost/runtime.h"

namespace kyn::chromehost {

namespace fs = std::filesystem;

// Marks errors after which a session cannot go on: Execute looks for it in the error chain and
// releases the worker.
const Error EndOfStream("EOF");

namespace {

const Error& taskEnded() {
  static const Error err = EndOfStream.Wrap(
      "KYN_BROWSER_TASK_ENDED: Browser connection ended; the last action may have completed. Inspect the page "
      "before asking AI to launch again; do not replay automatically");
  return err;
}

constexpr std::string_view kCancelled = "Browser action cancelled or timed out; result unknown, do not replay";

}  // namespace

// Not file-local: driverWorker, which the header declares, keeps a channel of them.
struct reply {
  std::string request_id;
  bool ok = false;
  Json result;
  std::string error;
};

namespace {

// A line that is not a reply object ends the driver: the stream can no longer be trusted.
Result<reply> decodeReply(std::string_view line) {
  auto parsed = ParseJson(line);
  if (!parsed) return Fail(parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return Fail("reply is not an object");
  reply r;
  try {
    // type and tabs are only checked for their kind and then dropped. A null counts as absent, so
    // {"ok":null} leaves ok false, while {"ok":"yes"} throws and fails the line.
    if (auto it = j.find("type"); it != j.end() && !it->is_null()) (void)it->get<std::string>();
    if (auto it = j.find("tabs"); it != j.end() && !it->is_null()) (void)json::IntegerOrThrow<int64_t>(*it);
    if (auto it = j.find("request_id"); it != j.end() && !it->is_null()) r.request_id = it->get<std::string>();
    if (auto it = j.find("ok"); it != j.end() && !it->is_null()) r.ok = it->get<bool>();
    if (auto it = j.find("error"); it != j.end() && !it->is_null()) r.error = it->get<std::string>();
    if (auto it = j.find("result"); it != j.end()) r.result = *it;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return r;
}

// Only what a driver needs to reach the display and the user's browser profile; the
// app's own environment may hold tokens.
std::vector<std::string> driverEnvironment(const std::string& outputDir, const std::string& targetURL) {
  std::vector<std::string> out;
  for (const std::string& kv : env::Environ()) {
    // An entry without '=' is taken whole, because find then returns npos.
    const std::string_view name = std::string_view(kv).substr(0, kv.find('='));
    if (name == "PATH" || name == "HOME" || name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_") ||
        name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "XAUTHORITY" || name == "XDG_RUNTIME_DIR") {
      out.push_back(kv);
    }
  }
  env::Set(out, "KYN_BROWSER_OUTPUT_DIR", outputDir);
  env::Set(out, "KYN_BROWSER_TARGET_URL", targetURL);
  return out;
}

Result<std::string> makeTaskDirectory() {
  std::string base = env::GetOr("TMPDIR");
  if (base.empty()) base = "/tmp";
  std::string pattern = (fs::path(base) / "kyn-browser-task-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards, and
  // the directory is open to its owner only.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Fail(Error(std::string("create browser task directory: ") + std::strerror(errno)));
  }
  return pattern;
}

}  // namespace

Json commandLine(const Command& c) {
  return Json{{"request_id", c.request_id},
              {"session", c.session},
              {"action", c.action},
              {"args", c.args},
              {"deadline_unix_ms", c.deadline_unix_ms}};
}

// One driver process with its pipes and task directory, carrying one command at a time. done_
// means a stop was asked for; exited_ means the process is reaped and its directory dealt with.
// read has to run on a thread of its own, since only it sets exited_, and waitExited would
// otherwise not return.
class driverWorker {
 public:
  driverWorker(std::unique_ptr<Process> p, std::string dir) : process_(std::move(p)), directory_(std::move(dir)) {
    stdin_ = UniqueFd(process_->TakeStdin());
    stdout_ = UniqueFd(process_->TakeStdout());
    // Puts the single token in the channel. Whoever receives it may run a command, which gives a
    // lock whose wait can be cancelled.
    operation_.TrySend(0);
  }

  std::set<std::string> requests;  // guarded by Driver::mu_
  // Set by the first command that succeeds. Until then a failed command makes Execute release the
  // worker.
  std::atomic<bool> connected{false};

  bool stopping() const { return done_.Done(); }
  bool finished() const { return exited_.Done(); }
  void waitExited() const { exited_.Wait(); }

  void stop() {
    // The reader, a failing command and a release may all get here; later callers wait until the
    // first has finished.
    std::call_once(stopOnce_, [&] {
      // Comes first, so a command woken by the dying pipes already sees stopping() as true.
      done_.Cancel();
      // Killed before stdin is closed, so a write blocked on a full pipe fails and lets go.
      process_->Kill();
      MutexLock lk(stdinMu_);
      if (stdin_ && ::close(stdin_.Release()) != 0 && errno != EBADF) {
        log::Debug("chrome.driver.stdin.close.failed");
      }
    });
  }

  // Runs on the reader thread until the output ends; then the process is reaped and
  // its directory removed.
  void read() {
    std::string pending;
    char buf[4096];
    bool ended = false;
    while (!ended) {
      auto n = ReadSome(stdout_.Get(), buf, sizeof buf);
      if (!n || *n == 0) break;
      pending.append(buf, *n);
      size_t start = 0;
      // Hands over each complete line and keeps the rest. From "A\nB" it decodes "A", start
      // becomes 2, and "B" stays for the next read.
      for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        auto r = decodeReply(std::string_view(pending).substr(start, nl - start));
        // Blocks while the previous reply is still unread, but gives up once done_ is set, so a
        // stop does not leave the reader stuck.
        if (!r || !responses_.Send(std::move(*r), done_)) {
          ended = true;
          break;
        }
      }
      pending.erase(0, start);
      // Complete lines are already gone, so the limit applies to a single unfinished line.
      if (pending.size() > kMaxReplyBytes) break;
    }
    // Needed after a plain end of output too: a driver that closed its output may still be
    // running, and Wait would then hang.
    stop();
    stdout_.Reset();
    ExitStatus st = process_->Wait();
    if (!st.Success() && st.Describe().find("signal: killed") == std::string::npos) {
      log::Debug("chrome.driver.process.ended");
    }
    std::error_code ec;
    fs::remove_all(directory_, ec);
    if (ec) log::Warn("chrome.driver.cleanup.failed");
    // Last, so those in waitExited find the process gone and the cleanup already tried.
    exited_.Cancel();
  }

  // Takes the token, writes one line, then waits for one reply. Once writing has begun, failures
  // of the transport, the wait or the reply's identity stop the worker; an error reported by the
  // driver itself does not.
  Result<Json> execute(const Context& ctx, const Command& cmd) {
    std::string line = DumpJson(commandLine(cmd));
    if (line.size() > kMaxCommandBytes) return Fail("Browser command exceeds the local transport limit");

    // One wait that ends with the caller's context or with the worker stopping.
    Context wait = ctx.WithCancel();
    CancelOnExit endWait(wait);
    // Removed again on every return, or done_ would collect one callback per command.
    const uint64_t hook = done_.OnDone([wait] { wait.Cancel(); });
    struct unhook {
      const Context& done;
      uint64_t id;
      ~unhook() { done.RemoveOnDone(id); }
    } unhookOnExit{done_, hook};

    if (!operation_.Recv(wait)) {
      if (ctx.Done()) return Fail(ctx.Err().error());
      return Fail(taskEnded());
    }
    struct slot {
      Channel<int>& op;
      ~slot() { op.TrySend(0); }
    } holdSlot{operation_};

    // Either may have changed while this command queued for the token. Nothing is written yet, so
    // returning here leaves the stream intact.
    if (ctx.Done()) return Fail(ctx.Err().error());
    if (stopping()) return Fail(taskEnded());
    line.push_back('\n');
    kyn::Status wrote = [&]() -> kyn::Status {
      MutexLock lk(stdinMu_);
      if (!stdin_) return Fail(taskEnded());
      return WriteAll(stdin_.Get(), line);
    }();
    // A failed write may have left half a line in the pipe, and the next command would be appended
    // to it.
    if (!wrote) {
      stop();
      return Fail(taskEnded());
    }

    auto got = responses_.Recv(wait);
    if (!got) {
      // Tells a worker that ended from a caller that gave up. In the second case the driver may
      // still answer, so it is stopped.
      if (stopping()) return Fail(taskEnded());
      stop();
      return Fail(std::string(kCancelled));
    }
    if (ctx.Done()) {
      stop();
      return Fail(ctx.Err().error());
    }
    if (stopping()) return Fail(taskEnded());
    // A reply to another request means the two sides are out of step. The wrapped EndOfStream
    // makes Execute drop the session as well.
    if (got->request_id != cmd.request_id) {
      stop();
      return Fail(EndOfStream.Wrap("browser response identity mismatch"));
    }
    if (!got->ok) return Fail(got->error);
    return std::move(got->result);
  }

 private:
  std::unique_ptr<Process> process_;
  std::string directory_;
  Mutex stdinMu_;
  UniqueFd stdin_ KYN_GUARDED_BY(stdinMu_);
  UniqueFd stdout_;
  Channel<reply> responses_{1};
  Channel<int> operation_{1};
  Context done_ = Context::Background().WithCancel();
  Context exited_ = Context::Background().WithCancel();
  std::once_flag stopOnce_;
};

Result<std::shared_ptr<driverWorker>> startDriver(const std::string& directory, const std::string& taskName,
                                                  const Command& cmd) {
  // Made before the process because its path goes into the environment. A failed start removes it
  // below; after that the worker's read does.
  auto dir = makeTaskDirectory();
  if (!dir) return Fail(dir.error());
  std::string targetURL;
  if (cmd.args.is_object()) {
    if (auto it = cmd.args.find("target_url"); it != cmd.args.end() && it->is_string()) targetURL = *it;
  }
  ProcessOptions opts;
  const fs::path root(directory);
  opts.argv = {(root / "node").string(), (root / "driver.mjs").string(), cmd.session, taskName};
  opts.cwd = directory;
  opts.env = driverEnvironment(*dir, targetURL);
  opts.stdinSetup = StdioSetup::Pipe();
  opts.stdoutSetup = StdioSetup::Pipe();
  // Nobody reads the driver's error output, and an unread pipe could fill up and block it.
  opts.stderrSetup = StdioSetup::Null();
  opts.newProcessGroup = true;  // the driver's own children go with it
  auto proc = Process::Start(opts);
  if (!proc) {
    std::error_code ec;
    fs::remove_all(*dir, ec);
    Error err = proc.error().Wrap("start browser driver");
    // Reports both failures in one error, with the start failure's message around the cleanup's.
    if (ec) err = Error(ec.message()).Wrap(err.Message());
    return Fail(std::move(err));
  }
  return std::make_shared<driverWorker>(std::move(*proc), *dir);
}

Driver::Driver(DriverConfig config) : config_(std::move(config)) {
  // Writing to a driver that has died then returns an error instead of ending this process.
  IgnoreSigpipe();
  if (config_.Target.empty()) config_.Target = PlatformTarget();
}

Driver::~Driver() {
  (void)Disable();
  // Disable has to come first: the readers return only once their processes end. They also use
  // this object, so they are joined before its members go.
  MutexLock lk(readersMu_);
  readers_.clear();  // joins
}

// Runs under mu_ throughout, so two launches for one session cannot both start a process; the
// second reuses the first's worker.
Result<std::shared_ptr<driverWorker>> Driver::workerFor(const Command& cmd) {
  MutexLock lk(mu_);
  if (auto it = workers_.find(cmd.session); it != workers_.end()) {
    auto& w = it->second;
    // An id stays taken until CompleteRequest, so a repeat is refused even after the first run has
    // finished.
    if (!w->requests.insert(cmd.request_id).second) {
      return Fail("Duplicate browser request; result unknown, do not replay");
    }
    return w;
  }
  if (cmd.action != "launch") return Fail("Browser task is not connected; ask AI to explicitly launch a new task");
  if (workers_.size() >= kMaxWorkers) {
    return Fail("KYN_BROWSER_TASK_LIMIT: Close an unused AI browser task before starting another");
  }
  KYN_TRY(validateDriver(config_.Directory));
  if (auto ok = VerifyRuntime(config_.Directory, config_.Target); !ok) {
    return Fail(ok.error().Wrap("KYN browser components failed verification; repair or update KYN"));
  }
  std::string taskName;
  if (cmd.args.is_object()) {
    if (auto it = cmd.args.find("task_name"); it != cmd.args.end() && it->is_string()) {
      taskName = std::string(utf8::TruncateRunes(it->get_ref<const std::string&>(), kMaxTaskNameRunes));
    }
  }
  auto w = KYN_TRY(startDriver(config_.Directory, taskName, cmd));
  workers_[cmd.session] = w;
  w->requests.insert(cmd.request_id);
  watch(cmd.session, w);
  return w;
}

void Driver::watch(const std::string& task, std::shared_ptr<driverWorker> w) {
  auto over = std::make_shared<std::atomic<bool>>(false);
  MutexLock lk(readersMu_);
  // Called with mu_ held, which a running reader may need. Only readers past that point are
  // joined, as over is set at the very end.
  std::erase_if(readers_, [](const reader& r) { return r.over->load(); });  // joins finished readers
  readers_.push_back({std::jthread([this, task, w = std::move(w), over] {
                        w->read();
                        bool removed = false;
                        {
                          MutexLock lk(mu_);
                          auto it = workers_.find(task);
                          // A release and a new launch may have put another worker under the same
                          // session; that one must stay.
                          if (it != workers_.end() && it->second == w) {
                            workers_.erase(it);
                            removed = true;
                          }
                        }
                        if (removed) publish();
                        over->store(true);
                      }),
                      over});
}

Result<Json> Driver::Execute(const Context& ctx, const Command& cmd) {
  if (cmd.request_id.empty() || cmd.session.empty() || cmd.action.empty()) {
    return Fail("Agent browser task binding required");
  }
  if (ctx.Done()) return Fail(ctx.Err().error());
  // A refused command returns here, before any release, so a duplicate does not stop the request
  // it repeats.
  auto w = KYN_TRY(workerFor(cmd));
  publish();
  auto result = w->execute(ctx, cmd);
  if (result) {
    w->connected.store(true);
  } else if (ctx.Done() || errors::Is(result.error(), EndOfStream) || !w->connected.load()) {
    // Passing the request id limits the release to the worker that knows this request, not one
    // launched since. An ordinary driver error on a connected worker skips this and keeps the
    // session.
    release(cmd.session, cmd.request_id);
  }
  publish();
  return result;
}

chromehost::Status Driver::statusLocked() {
  chromehost::Status s;
  s.available = validateDriver(config_.Directory).has_value();
  s.tasks = static_cast<int>(workers_.size());
  s.enabled = s.tasks > 0;
  for (const auto& [_, w] : workers_) s.connected = s.connected || w->connected.load();
  return s;
}

chromehost::Status Driver::Status() {
  MutexLock lk(mu_);
  return statusLocked();
}

void Driver::Release(const std::string& task) {
  release(task, {});
}

void Driver::ReleaseRequest(const std::string& task, const std::string& requestID) {
  release(task, requestID);
}

// An empty request id matches whatever worker the task has; otherwise the worker must know the id.
// With an id that matches nothing it returns without publishing.
void Driver::release(const std::string& task, const std::string& requestID) {
  std::shared_ptr<driverWorker> w;
  {
    MutexLock lk(mu_);
    auto it = workers_.find(task);
    if (it == workers_.end()) {
      if (!requestID.empty()) return;
    } else {
      if (!requestID.empty() && !it->second->requests.contains(requestID)) return;
      // Taken out of the map first, so the wait for the process happens without mu_ and new
      // commands no longer find this worker.
      w = std::move(it->second);
      workers_.erase(it);
    }
  }
  if (w) {
    w->stop();
    w->waitExited();
  }
  publish();
}

// Forgets the id but keeps the worker. A later ReleaseRequest with this id then has no effect.
void Driver::CompleteRequest(const std::string& task, const std::string& requestID) {
  MutexLock lk(mu_);
  if (auto it = workers_.find(task); it != workers_.end()) it->second->requests.erase(requestID);
}

Result<chromehost::Status> Driver::Disable() {
  std::map<std::string, std::shared_ptr<driverWorker>> old;
  {
    MutexLock lk(mu_);
    old.swap(workers_);
  }
  // All are stopped before any is waited for, so the processes shut down side by side.
  for (auto& [_, w] : old) w->stop();
  for (auto& [_, w] : old) w->waitExited();
  publish();
  return Status();
}

// Status takes mu_, so callers must have released it.
void Driver::publish() {
  if (config_.Publish) config_.Publish(Status());
}

}  // namespace kyn::chromehost
