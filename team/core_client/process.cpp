/*
 * Finds the kyn-core program, starts it as a child and exchanges frames with it over its standard
 * input and output. A call stores the id it waits for, sends the request and waits on queue_; the
 * reader thread takes frames from the child, answers the child's own requests with a refusal and
 * queues just the answers that match the stored id. Both threads write to the child, so send holds
 * a lock. Once waiting for an answer fails, the link stays uncertain and later calls are refused.
 * Destruction kills and reaps the child before it stops the reader.
 */
#include "team/core_client/process.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/env.h"
#include "base/log.h"
#include "base/mutex.h"
#include "team/core_client/frame.h"
#include "team/core_client/io.h"
#include "team/core_client/json_text.h"

namespace kyn::team::core_client::process {

namespace {

// stat follows symbolic links, so a link to a regular file passes. Permission bits are not looked
// at; a file that cannot be executed shows up when it is started.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void reportStderr(const std::string& text) {
  (void)WriteFully(STDERR_FILENO, text);
}

// Integer ids only, as the answer decoder reads them.
bool isAnswerTo(const Json& message, uint64_t id) {
  if (!message.is_object()) return false;
  auto it = message.find("id");
  if (it == message.end()) return false;
  if (it->is_number_unsigned()) return it->get<uint64_t>() == id;
  // A negative id is excluded before the cast, which would otherwise turn it into a large positive
  // number.
  if (it->is_number_integer()) return it->get<int64_t>() >= 0 && static_cast<uint64_t>(it->get<int64_t>()) == id;
  return false;
}

// The id of a message that answers nothing, for the log: never its result.
Json strayId(const Json& message) {
  if (!message.is_object()) return "(not an object)";
  auto it = message.find("id");
  return it == message.end() ? Json("(none)") : *it;
}

}  // namespace

Result<std::string> resolve_binary() {
  if (auto path = env::Get("KYN_CORE_PATH")) {
    // A path that is set but wrong is an error and does not fall back to PATH, so a mistake in the
    // setting is not hidden by another kyn-core.
    if (isRegularFile(*path)) return *path;
    return Fail("KYN_CORE_PATH does not name an kyn-core file");
  }
  std::string search = env::GetOr("PATH");
  size_t start = 0;
  // Equality is included so that an empty last entry is still tried: for "/a:" the second round
  // starts at 3, the length, and looks at "./kyn-core". An empty PATH gives one such round.
  while (start <= search.size()) {
    size_t colon = search.find(':', start);
    std::string dir = search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry means the current directory; the "./" keeps the start from
    // searching PATH again for a bare name.
    std::string candidate = (dir.empty() ? "." : dir) + (dir.ends_with('/') ? "" : "/") + "kyn-core";
    if (isRegularFile(candidate)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return Fail("kyn-core not found: set KYN_CORE_PATH or put kyn-core on PATH");
}

Result<std::unique_ptr<CoreProcess>> CoreProcess::start(const std::string& executable, const std::string& workspace,
                                                        Options options) {
  // A kyn-core that has gone must give a write error, not end kyn-team.
  IgnoreSigpipe();
  ProcessOptions opts;
  // The child starts in the workspace: a relative path must keep naming the file
  // that was found from here.
  std::string program = executable;
  if (!program.starts_with('/')) {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return Fail(SystemError(errno).Wrap("start kyn-core --stdio"));
    program = std::string(cwd) + "/" + program;
  }
  opts.argv = {program, "--stdio"};
  opts.cwd = workspace;
  std::vector<std::string> environ;
  for (auto& entry : env::Environ()) {
    // The child must not inherit the store directories set for this process.
    if (entry.starts_with("KYN_CORE_STORE_DIR=") || entry.starts_with("KYN_STORE_DIR=")) continue;
    environ.push_back(std::move(entry));
  }
  // Set after the copy, so the workspace given here replaces an inherited value.
  env::Set(environ, "KYN_WORKSPACE_ROOT", workspace);
  opts.env = std::move(environ);
  opts.stdinSetup = StdioSetup::Pipe();
  opts.stdoutSetup = StdioSetup::Pipe();
  opts.stderrSetup = StdioSetup::Inherit();
  opts.dieWithParent = true;

  std::unique_ptr<CoreProcess> link(new CoreProcess());
  link->options_ = options;
  auto child = Process::Start(opts);
  // From here on an early return destroys `link`, whose destructor kills and reaps a child that
  // was started.
  if (!child) return Fail(child.error().Wrap("start kyn-core --stdio"));
  link->child_ = std::move(*child);
  {
    // Nobody else sees the link yet; the lock only says what stdin_ needs.
    MutexLock lk(link->stdinMu_);
    link->stdin_ = UniqueFd(link->child_->TakeStdin());
    if (!link->stdin_) return Fail("core stdin unavailable");
  }
  UniqueFd out(link->child_->TakeStdout());
  if (!out) return Fail("core stdout unavailable");

  // Has to exist before the thread starts, because readLoop hands the descriptor to its frame
  // reader at once.
  link->stopReader_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!link->stopReader_) return Fail(SystemError(errno).Wrap("start core reader"));
  try {
    // The thread starts last, when stdin_ and stopReader_ are in place. It keeps a plain pointer
    // to the link, which is valid because the destructor joins the thread.
    link->reader_ =
        std::jthread([self = link.get(), out = std::move(out)]() mutable { self->readLoop(std::move(out)); });
  } catch (const std::system_error& e) {
    return Fail(Error(e.what()).Wrap("start core reader"));
  }
  return link;
}

CoreProcess::~CoreProcess() {
  if (child_) {
    if (!child_->Exited()) {
      // ESRCH means the process has already gone, which is what the kill was for.
      if (::kill(child_->Pid(), SIGKILL) != 0 && errno != ESRCH) {
        reportStderr("core cleanup: " + std::string(std::strerror(errno)) + "\n");
      }
    }
    child_->Wait();
  }
  queue_.Close();
  if (reader_.joinable()) {
    // The end of the child need not end the stream, since a process it started may still hold the
    // pipe open. The jthread's own stop request would not help either, as readLoop does not look
    // at it.
    uint64_t one = 1;
    (void)!::write(stopReader_.Get(), &one, sizeof one);
    reader_.join();
  }
}

pid_t CoreProcess::pid() const {
  return child_ ? child_->Pid() : -1;
}

Status CoreProcess::send(const Json& message) {
  // Held for the whole frame, so that a refusal from the reader cannot land in the middle of a
  // request.
  MutexLock lk(stdinMu_);
  return write_frame(stdin_.Get(), message);
}

void CoreProcess::readLoop(UniqueFd out) {
  FrameReader frames(out.Get());
  frames.setStopFd(stopReader_.Get());
  while (true) {
    Entry entry = frames.next();
    if (!entry) {
      // The caller learns why; a full queue of duplicates still closes below.
      (void)queue_.TrySend(std::move(entry));
      break;
    }
    framesRead_.fetch_add(1);
    const Json& message = *entry;
    // The presence of "method" tells a request or notification from an answer, whatever its id is;
    // a request may well use the same number as the call in progress.
    if (message.is_object() && message.contains("method")) {
      auto sender = message.find("id");
      if (sender == message.end() || sender->is_null()) continue;  // a notification: nobody reads it
      Json refusal = Json::object();
      refusal["error"] = Json{{"code", -32601}, {"message", "host capability unavailable in kyn-team CLI"}};
      refusal["id"] = *sender;
      // Leaving the loop closes the queue, so a waiting call ends as disconnected instead of
      // running to its deadline.
      if (!send(refusal)) break;
      continue;
    }
    uint64_t awaited = awaited_.load();
    if (awaited == 0 || !isAnswerTo(message, awaited)) {
      log::Warn("team.core_stray_reply", {{"id", strayId(message)}});
      continue;
    }
    if (!queue_.TrySend(std::move(entry))) {
      log::Warn("team.core_stray_reply", {{"id", strayId(message)}});
      continue;
    }
    size_t queued = queue_.Size();
    size_t peak = peakQueued_.load();
    // A failed exchange loads the current value into `peak`, so the loop also ends when the stored
    // peak is already as high.
    while (queued > peak && !peakQueued_.compare_exchange_weak(peak, queued)) {
    }
  }
  queue_.Close();
}

// Turns the reason for a lost answer into the caller's message and marks the link for good, since
// nothing resets uncertain_. The child may have carried out the request, so the outcome is
// unknown. An end of stream and a closed queue both mean disconnected; what fits no other case is
// reported as a bad frame with its cause.
Error CoreProcess::lost(const Error& why) {
  uncertain_ = true;
  if (why.Code() == kEndOfStream || errors::Is(why, ChannelClosed)) return Error(kDisconnected);
  if (errors::Is(why, DeadlineExceeded)) return Error(kTimedOut);
  if (errors::Is(why, Canceled)) return Error(kInterrupted);
  return why.Wrap(kBadFrame);
}

Result<Json> CoreProcess::call(std::string_view method, const Json& params) {
  return call(method, params, Context::Background());
}

Result<Json> CoreProcess::call(std::string_view method, const Json& params, const Context& ctx) {
  // This check and the next come before the counter moves, so a refused call uses no id. counter_
  // and uncertain_ are plain members, and awaited_ holds a single id, so calls must not overlap.
  if (uncertain_) return Fail(kUncertain);
  if (!IsTeamMethod(method)) return Fail(kOutsideAllowlist);
  uint64_t id = ++counter_;
  Json request = Json::object();
  request["id"] = id;
  request["method"] = std::string(method);
  request["params"] = params;
  // Stored before sending: otherwise a quick answer could reach the reader while it still expects
  // none and be dropped as stray.
  awaited_.store(id);
  struct Done {
    std::atomic<uint64_t>& awaited;
    // Runs on every return below, a failed send included, so that the reader queues nothing
    // between calls.
    ~Done() { awaited.store(0); }
  } done{awaited_};
  KYN_TRY(send(request));

  // Fixed once for the whole wait, so skipped duplicates do not extend the limit.
  auto deadline = std::chrono::steady_clock::now() + options_.callLimit;
  while (true) {
    auto remaining = deadline - std::chrono::steady_clock::now();
    auto entry = remaining > Duration::zero() ? queue_.RecvFor(std::chrono::duration_cast<Duration>(remaining), ctx)
                                              : Result<Entry>(std::unexpected(DeadlineExceeded));
    // The outer result fails when the wait itself ended by time, cancellation or a closed queue;
    // the inner one carries the error the reader met.
    if (!entry) return Fail(lost(entry.error()));
    if (!*entry) return Fail(lost(entry->error()));
    // A late duplicate of an earlier answer may still be waiting.
    if (!isAnswerTo(**entry, id)) {
      log::Warn("team.core_stray_reply", {{"id", strayId(**entry)}});
      continue;
    }
    // A refused answer is still an answer, so the link stays usable.
    return decode_core_response(**entry, id);
  }
}

}  // namespace kyn::team::core_client::process
