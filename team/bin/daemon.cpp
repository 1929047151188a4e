#include "team/bin/daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "base/log.h"
#include "base/mutex.h"
#include "team/core_client/core_client.h"
#include "team/core_client/io.h"
#include "team/core_client/json_text.h"
#include "team/core_client/process.h"

namespace kyn::team::daemon {

namespace {

using core_client::SystemError;
using core_client::process::CoreProcess;

constexpr const char* kDaemonLock = "daemon.lock";
constexpr const char* kUnavailable = "team daemon unavailable: start kyn-team daemon serve, or use desktop bridge";
constexpr auto kClientReadTimeout = std::chrono::seconds(310);
constexpr auto kClientWriteTimeout = std::chrono::seconds(10);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// The signal handler only writes a byte here; the watcher thread does the rest.
std::atomic<int> gSignalPipe{-1};

void onSignal(int) {
  int saved = errno;
  int fd = gSignalPipe.load();
  if (fd >= 0) {
    char b = 1;
    (void)!::write(fd, &b, 1);
  }
  errno = saved;
}

// SIGINT and SIGTERM set the flag, cancel the context (so that a call to
// kyn-core gives up) and make stopFd() readable (so that every connection stops
// waiting); the previous handlers come back on exit.
class Interrupts {
 public:
  Status start() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return Fail(SystemError(errno));
    read_.Reset(fds[0]);
    write_.Reset(fds[1]);
    stop_.Reset(::eventfd(0, EFD_CLOEXEC));
    if (!stop_) return Fail(SystemError(errno));
    stopping_.Reset(::eventfd(0, EFD_CLOEXEC));
    if (!stopping_) return Fail(SystemError(errno));
    previousPipe_ = gSignalPipe.exchange(write_.Get());
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &oldInt_);
    ::sigaction(SIGTERM, &sa, &oldTerm_);
    installed_ = true;
    watcher_ = std::jthread([this] {
      pollfd fds[2] = {{read_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
      while (true) {
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || fds[1].revents != 0) return;
        if (fds[0].revents != 0) {
          flag_.store(true);
          stopAll();
          return;
        }
      }
    });
    return Ok();
  }

  ~Interrupts() {
    if (installed_) {
      ::sigaction(SIGINT, &oldInt_, nullptr);
      ::sigaction(SIGTERM, &oldTerm_, nullptr);
      gSignalPipe.store(previousPipe_);
    }
    if (watcher_.joinable()) {
      uint64_t one = 1;
      (void)!::write(stop_.Get(), &one, sizeof one);
      watcher_.join();
    }
  }

  // Ends every wait of the daemon; also used when serve returns for another reason.
  void stopAll() {
    // Waiters first, so that an interrupted call finds its connection stopped
    // and sends no answer.
    uint64_t one = 1;
    (void)!::write(stopping_.Get(), &one, sizeof one);
    ctx_.Cancel();
  }

  bool raised() const { return flag_.load(); }
  const Context& context() const { return ctx_; }
  int stopFd() const { return stopping_.Get(); }

 private:
  UniqueFd read_, write_, stop_, stopping_;
  struct sigaction oldInt_ {
  }, oldTerm_{};
  bool installed_ = false;
  int previousPipe_ = -1;
  std::atomic<bool> flag_{false};
  Context ctx_ = Context::Background().WithCancel();
  std::jthread watcher_;
};

// Owns the socket file from the moment it is bound.
class SocketGuard {
 public:
  explicit SocketGuard(std::string path) : path_(std::move(path)) {}
  ~SocketGuard() {
    if (::unlink(path_.c_str()) != 0) {
      (void)core_client::WriteFully(STDERR_FILENO, "socket cleanup: " + std::string(std::strerror(errno)) + "\n");
    }
  }
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;

 private:
  std::string path_;
};

Result<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos) {
    return Fail(SystemError(path.empty() ? ENOENT : ENAMETOOLONG));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

Status setTimeout(int fd, int option, std::chrono::milliseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return Fail(SystemError(errno));
  return Ok();
}

Status setBlocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Fail(SystemError(errno));
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) != 0) return Fail(SystemError(errno));
  return Ok();
}

Result<uid_t> peerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return Fail(SystemError(errno));
  return cred.uid;
}

// The only thing a failure ever tells the client; the daemon's log has the rest.
Json answer(const Json& id, const Result<Json>& result) {
  Json out = Json::object();
  if (!result) {
    out["error"] = Json{{"code", -32000}, {"message", "core call failed; inspect daemon log"}};
  }
  out["id"] = id;
  out["jsonrpc"] = "2.0";
  if (result) out["result"] = *result;
  return out;
}

Json parseError() {
  Json out = Json::object();
  out["error"] = Json{{"code", -32700}, {"message", "Parse error"}};
  out["id"] = nullptr;
  out["jsonrpc"] = "2.0";
  return out;
}

Json member(const Json& request, const char* name) {
  if (!request.is_object()) return nullptr;
  auto it = request.find(name);
  return it == request.end() ? Json(nullptr) : *it;
}

}  // namespace

std::string answerRequestLine(std::string_view line, const CallFn& call) {
  auto request = core_client::ParseJsonText(line);
  Json reply;
  if (!request) {
    reply = parseError();
  } else {
    Json method = member(*request, "method");
    std::string name = method.is_string() ? method.get<std::string>() : std::string();
    reply = answer(member(*request, "id"), call(name, member(*request, "params")));
  }
  return core_client::CompactSorted(reply) + "\n";
}

namespace {

// Calls reach kyn-core one at a time, whichever connection they come from; an
// interrupt ends the call in progress and refuses the rest.
class Relay {
 public:
  Relay(CoreProcess& core, const Context& ctx) : core_(core), ctx_(ctx) {}

  Result<Json> call(const std::string& method, const Json& params) {
    if (!core_client::IsTeamMethod(method)) return Fail(core_client::kOutsideAllowlist);
    MutexLock lk(mu_);
    if (ctx_.Done()) return Fail("daemon stopping");
    auto r = core_.call(method, params, ctx_);
    if (!r) log::Warn("team.daemon_call_failed", {{"method", method}, {"error", r.error().Message()}});
    return r;
  }

 private:
  Mutex mu_;
  CoreProcess& core_;
  const Context& ctx_;
};

// A misbehaving client only ends its own connection. Each request must arrive
// whole, and each answer leave whole, within the I/O limit.
void serveConnection(UniqueFd conn, Relay& relay, const Options& options, int stopFd) {
  if (!setBlocking(conn.Get(), false)) return;
  core_client::BufferedReader reader(conn.Get(), 8192);
  reader.setStopFd(stopFd);
  while (true) {
    reader.setDeadline(std::chrono::steady_clock::now() + options.ioTimeout);
    auto line = reader.readLine(core_client::kMaxMessage + 1);
    if (!line || line->empty() || line->size() > core_client::kMaxMessage) return;
    std::string reply = answerRequestLine(
        *line, [&relay](const std::string& method, const Json& params) { return relay.call(method, params); });
    auto deadline = std::chrono::steady_clock::now() + options.ioTimeout;
    if (!core_client::WriteFullyBefore(conn.Get(), reply, deadline, stopFd)) return;
  }
}

// One thread per open connection, up to kMaxConnections; finished ones are
// joined as new ones come.
class Connections {
 public:
  Connections(Relay& relay, const Options& options, int stopFd) : relay_(relay), options_(options), stopFd_(stopFd) {}

  bool full() {
    reap();
    return open_.size() >= kMaxConnections;
  }

  Status add(UniqueFd conn) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      open_.push_back({std::jthread([this, done, conn = std::move(conn)]() mutable {
                         serveConnection(std::move(conn), relay_, options_, stopFd_);
                         done->store(true);
                       }),
                       done});
    } catch (const std::system_error& e) {
      return Fail(Error(e.what()).Wrap("serve connection"));
    }
    return Ok();
  }

 private:
  static constexpr size_t kMaxConnections = 64;
  struct Open {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void reap() {
    std::erase_if(open_, [](const Open& o) { return o.done->load(); });
  }

  Relay& relay_;
  const Options& options_;
  int stopFd_;
  std::list<Open> open_;
};

// A socket file (not followed through a link) on which no one listens.
bool staleSocket(const std::string& path, const sockaddr_un& addr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  return ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED;
}

// Start-up probe that an interrupt may end.
class InterruptibleLink : public core_client::Rpc {
 public:
  InterruptibleLink(CoreProcess& core, const Context& ctx) : core_(core), ctx_(ctx) {}
  Result<Json> call(std::string_view method, const Json& params) override { return core_.call(method, params, ctx_); }

 private:
  CoreProcess& core_;
  const Context& ctx_;
};

}  // namespace

Status serve(const store::Store& store, const std::string& socket, const std::string& workspace,
             const Options& options) {
  // Handled from the very start, so that an interrupt during start-up still
  // removes the socket and ends kyn-core.
  Interrupts interrupts;
  KYN_TRY(interrupts.start());
  store::Lock lock = KYN_TRY(store.lock(kDaemonLock));

  sockaddr_un addr = KYN_TRY(socketAddress(socket));
  struct stat st {};
  if (::stat(socket.c_str(), &st) == 0) {
    // A daemon killed outright leaves its socket behind. With the store's daemon lock
    // held, a socket file of its own (not a link) that no one listens on is that one.
    if (!staleSocket(socket, addr)) return Fail("socket already exists; inspect daemon before removing a stale socket");
    if (::unlink(socket.c_str()) != 0 && errno != ENOENT) return Fail(SystemError(errno).Wrap("remove stale socket"));
    (void)core_client::WriteFully(STDERR_FILENO,
                                  "kyn-team daemon: removed the socket of a daemon that had ended: " + socket + "\n");
  }
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return Fail(SystemError(errno));
  // Never world-accessible, not even between bind and chmod.
  mode_t oldMask = ::umask(0177);
  int bound = ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int bindErr = errno;
  ::umask(oldMask);
  if (bound != 0) return Fail(SystemError(bindErr));
  SocketGuard guard(socket);
  if (::chmod(socket.c_str(), 0600) != 0) return Fail(SystemError(errno));
  if (::listen(listener.Get(), SOMAXCONN) != 0) return Fail(SystemError(errno));

  std::string executable = KYN_TRY(core_client::process::resolve_binary());
  auto core = KYN_TRY(CoreProcess::start(executable, workspace, CoreProcess::Options{options.coreCallLimit}));
  {
    InterruptibleLink link(*core, interrupts.context());
    if (auto probed = core_client::CoreClient(link).probe(); !probed) {
      if (interrupts.raised()) return Ok();
      return Fail(probed.error());
    }
  }
  (void)core_client::WriteFully(STDERR_FILENO,
                                "kyn-team daemon ready: " + socket + " (one kyn-core, in-memory core store)\n");
  KYN_TRY(setBlocking(listener.Get(), false));

  Relay relay(*core, interrupts.context());
  Connections connections(relay, options, interrupts.stopFd());
  // Declared last, so it runs first on every way out: connection threads stop
  // waiting before they are joined.
  struct StopFirst {
    Interrupts& interrupts;
    ~StopFirst() { interrupts.stopAll(); }
  } stopFirst{interrupts};

  const uid_t self = ::geteuid();
  while (!interrupts.raised()) {
    bool full = connections.full();
    pollfd fds[2] = {{interrupts.stopFd(), POLLIN, 0}, {listener.Get(), POLLIN, 0}};
    // At the limit, finished connections are looked for again after a pause.
    if (::poll(fds, full ? 1 : 2, full ? static_cast<int>(kAcceptPause.count()) : -1) < 0 && errno != EINTR) {
      return Fail(SystemError(errno));
    }
    if (interrupts.raised() || full) continue;
    UniqueFd conn(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      return Fail(SystemError(errno));
    }
    auto uid = peerUid(conn.Get());
    if (!uid || *uid != self) {
      (void)core_client::WriteFully(STDERR_FILENO, "kyn-team daemon: refused a connection of another user\n");
      continue;
    }
    KYN_TRY(connections.add(std::move(conn)));
  }
  return Ok();
}

Result<std::unique_ptr<core_client::Lines>> connect(const std::string& socket) {
  auto addr = socketAddress(socket);
  if (!addr) return Fail(addr.error().Wrap(kUnavailable));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Fail(SystemError(errno).Wrap(kUnavailable));
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    if (errno == ECONNREFUSED)
      return Fail(Error("the daemon that listened at " + socket + " has ended").Wrap(kUnavailable));
    return Fail(SystemError(errno).Wrap(kUnavailable));
  }
  // The socket may live outside the private store: only a daemon of ours may
  // receive the task texts.
  auto uid = peerUid(fd.Get());
  if (!uid) return Fail(uid.error().Wrap(kUnavailable));
  if (*uid != ::geteuid()) return Fail(Error("socket owned by another user").Wrap(kUnavailable));
  KYN_TRY(setTimeout(fd.Get(), SO_RCVTIMEO, kClientReadTimeout));
  KYN_TRY(setTimeout(fd.Get(), SO_SNDTIMEO, kClientWriteTimeout));
  UniqueFd writer(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
  if (!writer) return Fail(SystemError(errno));
  return std::make_unique<core_client::Lines>(std::move(fd), std::move(writer),
                                              Error("team daemon ended during the call", kCodeDaemonEnded));
}

}  // namespace kyn::team::daemon
