/*
 * Keeps one instance running per id and hands the arguments of later launches to it.
 * AcquireSingleInstance takes a file lock: the winner listens on a Unix socket and starts a
 * thread, while a loser uses Forward to send one JSON line and wait for "OK". The lock, not the
 * socket file, decides who is first. On the thread, Serve checks each peer and passes its launch
 * to Deliver, which queues it until Listen supplies a handler. The mutex guards the queue, the
 * handler and the listening flag; the destructor stops the thread.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include "base/env.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/text.h"

namespace kyn::shell {

struct SingleInstanceAccess {
  static std::unique_ptr<SingleInstanceLock> Make() {
    return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock());
  }
};

namespace {

// 1 << 20 is 1048576 bytes; ReadLine applies the cap while no newline has arrived.
constexpr size_t kMaxMessage = 1 << 20;
constexpr auto kIoTimeout = std::chrono::seconds(5);

// Reads errno when called, so use it straight after the failed call, before another one can change
// it.
std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// send() with MSG_NOSIGNAL: a peer that hung up must not raise SIGPIPE.
Status SendAll(int fd, std::string_view data) {
  // send() may take part of the data, so the loop drops what was sent and goes on with the rest.
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Errno("send"));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// Turns an id into a single file name: "my app/1" becomes "my_app_1". Ids that map to the same
// name share a lock, and names that would be empty or mean a folder become "app".
std::string SafeId(const std::string& id) {
  std::string out;
  for (char c : id) out.push_back((IsAsciiAlnum(c) || c == '.' || c == '-' || c == '_') ? c : '_');
  if (out.empty() || out == "." || out == "..") out = "app";
  return out;
}

// mkdir makes the last level only, so the parent must exist. A folder that is already there still
// has to pass the checks below.
Status EnsurePrivateDir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(Errno("create " + dir));
  struct stat st {};
  // lstat looks at a symbolic link itself, so a link to a folder is refused as not being one.
  if (lstat(dir.c_str(), &st) != 0) return Fail(Errno("inspect " + dir));
  if (!S_ISDIR(st.st_mode)) return Fail(dir + " is not a folder");
  // A folder made by someone else (e.g. in /tmp) could hand our socket to them.
  if (st.st_uid != getuid()) return Fail(dir + " belongs to another user");
  // 0077 covers the group and other bits: 0700 passes, while 0750 leaves 0050 and is refused.
  if ((st.st_mode & 0077) != 0) return Fail(dir + " is open to other users");
  return Ok();
}

Result<UniqueFd> ConnectUnix(const std::string& path) {
  sockaddr_un addr{};
  // The path needs room for its closing zero, hence >= here and the size + 1 in the copy.
  if (path.size() >= sizeof(addr.sun_path)) return Fail("socket path too long: " + path);
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Fail(Errno("socket"));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return Fail(Errno("connect " + path));
  return fd;
}

// Reads until '\n' or EOF, within the deadline and the size cap.
Result<std::string> ReadLine(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string out;
  char buf[4096];
  for (;;) {
    // Worked out anew each round, so a peer that sends a few bytes at a time cannot stretch the
    // deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fail("timed out waiting for the other instance");
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Fail(Errno("poll"));
    // The next round finds no time left and reports the timeout.
    if (r == 0) continue;
    auto n = ReadSome(fd, buf, sizeof(buf));
    if (!n) return Fail(n.error());
    // A peer that closes without a newline still yields what it sent, possibly an empty string, so
    // callers must check the content.
    if (*n == 0) return out;
    out.append(buf, *n);
    if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
    if (out.size() > kMaxMessage) return Fail("message from the other instance is too large");
  }
}

// `socketPath` is read again on each attempt: the holder of a lock in a data folder
// writes its socket's path there just after it took the lock.
Status Forward(const std::function<std::string()>& socketPath, const SecondLaunch& launch) {
  Json msg = {{"args", launch.args}, {"cwd", launch.workingDir}};
  // The first instance may still be starting: it holds the lock before it listens.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  Result<UniqueFd> conn = Fail("no attempt");
  // Tries at least once, then every 20 ms for about 3 seconds.
  while (!(conn = ConnectUnix(socketPath())) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!conn) return Fail(conn.error().Wrap("another instance is running but does not answer"));
  // The dump escapes newlines inside strings, so the one added here is the only one and marks the
  // end of the message.
  KYN_TRY(SendAll(conn->Get(), msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"));
  auto reply = ReadLine(conn->Get(), std::chrono::steady_clock::now() + kIoTimeout);
  if (!reply) return Fail(reply.error().Wrap("hand arguments to the running instance"));
  if (*reply != "OK") return Fail("the running instance refused the arguments: " + *reply);
  return Ok();
}

}  // namespace

// Moves arguments of the form "scheme:..." out of `args` and returns them, ignoring ASCII case in
// the scheme. With schemes {"kyn"}, {"app", "KYN:x", "file"} leaves {"app", "file"} and returns
// {"KYN:x"}. The first argument, the program's name, stays in place.
std::vector<std::string> TakeSchemeURLs(std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  std::vector<std::string> urls;
  if (args.size() < 2 || schemes.empty()) return urls;
  auto isURL = [&](const std::string& a) {
    return std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) {
      return !s.empty() && a.size() > s.size() && a[s.size()] == ':' &&
             EqualFoldAscii(s, std::string_view(a).substr(0, s.size()));
    });
  };
  std::vector<std::string> kept{args.front()};
  for (size_t i = 1; i < args.size(); ++i) (isURL(args[i]) ? urls : kept).push_back(std::move(args[i]));
  args = std::move(kept);
  return urls;
}

std::string DefaultSingleInstanceDir() {
  // A relative or empty value is ignored; the fallback carries the user id, so users get separate
  // folders in /tmp.
  if (auto xdg = env::Get("XDG_RUNTIME_DIR"); xdg && !xdg->empty() && xdg->front() == '/') return *xdg + "/kyn";
  return "/tmp/kyn-" + std::to_string(getuid());
}

// Returns the lock and false for the first instance, or null and true once the arguments were
// handed over. The caller must keep the lock for as long as it wants to remain the single
// instance.
Result<SingleInstanceResult> AcquireSingleInstance(const std::string& id, const SecondLaunch& launch, std::string dir,
                                                   const std::string& data) {
  if (dir.empty()) dir = DefaultSingleInstanceDir();
  KYN_TRY_WRAP(EnsurePrivateDir(dir), "single instance");
  auto lock = SingleInstanceAccess::Make();
  std::string base = dir + "/" + SafeId(id);
  lock->lockPath_ = base + ".lock";
  lock->socketPath_ = base + ".sock";
  std::string dataDir;
  if (!data.empty()) {
    // A data folder that cannot take the lock is the app's to report once it runs;
    // the runtime folder's lock still keeps one instance there.
    std::string path = data + "/" + SafeId(id) + ".lock";
    if (auto made = MakeDirs(data, 0700); made) {
      // O_CLOEXEC matters for the lock: a child program that inherited the descriptor would keep
      // it held after this process ended. O_NOFOLLOW refuses a symbolic link in the file's place.
      lock->lockFd_ = UniqueFd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (lock->lockFd_) {
        dataDir = data;
        lock->lockPath_ = path;
        // Named by the folder, so instances of other data folders sharing `dir` keep apart.
        lock->socketPath_ = base + "-" + std::to_string(std::hash<std::string>{}(data) % 1000000007) + ".sock";
      }
    }
    if (dataDir.empty()) log::Warn("shell.single_instance.data_lock_unavailable", {{"folder", data}});
  }
  if (!lock->lockFd_)
    lock->lockFd_ = UniqueFd(open(lock->lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock->lockFd_) return Fail(Errno("single instance: open " + lock->lockPath_));
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK. The kernel drops the lock when its
  // holder ends, even after a crash, so a leftover lock file blocks nobody.
  if (flock(lock->lockFd_.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return Fail(Errno("single instance: lock " + lock->lockPath_));
    std::string fixed = lock->socketPath_;
    int fd = lock->lockFd_.Get();
    // The lock file names the holder's socket. This matters when the same folder was spelled
    // differently: the hash, and so `fixed`, would differ, yet both launches open the same lock
    // file. An empty file means the holder has not written yet, and `fixed` is tried meanwhile.
    auto socketPath = [&]() -> std::string {
      if (dataDir.empty()) return fixed;
      char buf[512];
      ssize_t n = pread(fd, buf, sizeof buf, 0);
      return n > 0 ? std::string(TrimAscii(std::string_view(buf, static_cast<size_t>(n)))) : fixed;
    };
    KYN_TRY(Forward(socketPath, launch));
    // The local lock is destroyed here with listenFd_ unset, so its destructor leaves the running
    // instance's socket file alone.
    return SingleInstanceResult{nullptr, true};
  }
  // We hold the lock, so a socket file left here belongs to a crashed run.
  unlink(lock->socketPath_.c_str());
  sockaddr_un addr{};
  if (lock->socketPath_.size() >= sizeof(addr.sun_path)) return Fail("single instance: socket path too long");
  lock->listenFd_ = UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!lock->listenFd_) return Fail(Errno("single instance: socket"));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, lock->socketPath_.c_str(), lock->socketPath_.size() + 1);
  if (bind(lock->listenFd_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    return Fail(Errno("single instance: bind " + lock->socketPath_));
  chmod(lock->socketPath_.c_str(), 0600);
  if (listen(lock->listenFd_.Get(), 8) != 0) return Fail(Errno("single instance: listen"));
  // Written after listen(), so whoever reads the new path can connect at once. Truncating first
  // keeps the tail of a longer old path from staying behind.
  if (!dataDir.empty()) {
    if (ftruncate(lock->lockFd_.Get(), 0) != 0 ||
        pwrite(lock->lockFd_.Get(), lock->socketPath_.data(), lock->socketPath_.size(), 0) !=
            static_cast<ssize_t>(lock->socketPath_.size()))
      return Fail(Errno("single instance: write " + lock->lockPath_));
  }
  // Comes last because the thread uses the descriptors set up above without locking.
  KYN_TRY(lock->Start());
  return SingleInstanceResult{std::move(lock), false};
}

// The pipe exists to end the thread's endless poll: the destructor writes a byte to it. It must be
// ready before the thread starts.
Status SingleInstanceLock::Start() {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return Fail(Errno("single instance: pipe"));
  wakeRead_ = UniqueFd(pipefd[0]);
  wakeWrite_ = UniqueFd(pipefd[1]);
  thread_ = std::thread([this] { Serve(); });
  return Ok();
}

// Works once; a second call fails. Launches queued so far run on the caller's thread and later
// ones on the Serve thread, so the handler must cope with both, even at the same time.
Status SingleInstanceLock::Listen(std::function<void(SecondLaunch)> onLaunch) {
  std::vector<SecondLaunch> taken;
  {
    MutexLock lk(mu_);
    if (listening_) return Fail("single instance: already listening");
    listening_ = true;
    onLaunch_ = onLaunch;
    taken.swap(taken_);
  }
  // Runs after the mutex is released, so a slow handler does not block Deliver.
  for (auto& launch : taken)
    if (onLaunch) onLaunch(std::move(launch));
  return Ok();
}

void SingleInstanceLock::Deliver(SecondLaunch launch) {
  std::function<void(SecondLaunch)> handler;
  {
    MutexLock lk(mu_);
    if (!listening_) {
      taken_.push_back(std::move(launch));
      return;
    }
    // Copied under the mutex and called outside it, so the handler runs without the lock held.
    handler = onLaunch_;
  }
  if (handler) handler(std::move(launch));
}

void SingleInstanceLock::Serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_.Get(), POLLIN, 0}, {wakeRead_.Get(), POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // Checked before the listening socket, so a stop request wins over a waiting connection.
    if (r < 0 || (fds[1].revents & (POLLIN | POLLHUP))) return;
    if (!(fds[0].revents & POLLIN)) continue;
    UniqueFd conn(accept4(listenFd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) continue;
    ucred cred{};
    socklen_t len = sizeof(cred);
    // The kernel supplies the peer's user id, so the sender cannot claim another one in its
    // message.
    if (getsockopt(conn.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
      log::Warn("shell.single_instance.foreign_peer", {{"uid", static_cast<int64_t>(cred.uid)}});
      (void)SendAll(conn.Get(), "DENIED\n");
      continue;
    }
    auto line = ReadLine(conn.Get(), std::chrono::steady_clock::now() + kIoTimeout);
    // A read failure becomes a parse failure, so one branch below answers both with "BAD".
    auto msg = line ? ParseJson(*line) : Result<Json>(Fail(line.error()));
    SecondLaunch launch;
    if (!msg || !msg->is_object() || !json::Get(*msg, "args", launch.args)) {
      log::Warn("shell.single_instance.bad_message");
      (void)SendAll(conn.Get(), "BAD\n");
      continue;
    }
    launch.workingDir = json::String(*msg, "cwd");
    // "OK" goes out after the handler returns, and the sender waits at most 5 seconds for it, so
    // the handler should be quick.
    Deliver(std::move(launch));
    (void)SendAll(conn.Get(), "OK\n");
  }
}

// The thread is joined before the members close their descriptors, so Serve does not poll a closed
// one. The socket file is removed while the lock is still held, so it cannot be that of a next
// instance.
SingleInstanceLock::~SingleInstanceLock() {
  if (thread_.joinable()) {
    (void)WriteAll(wakeWrite_.Get(), "x");
    thread_.join();
  }
  if (listenFd_) unlink(socketPath_.c_str());
}

}  // namespace kyn::shell
