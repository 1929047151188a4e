#pragma once
// One running instance per id: a lock file and a unix socket beside it, in a folder
// only the user can enter. A second launch hands its arguments to the first. With a
// data folder, the lock lives there instead, so that one folder has one instance
// whatever runtime folder each launch has.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/mutex.h"

namespace kyn::shell {

struct SecondLaunch {
  std::vector<std::string> args;  // the second process's argv, program path first
  std::string workingDir;
};

struct SingleInstanceResult;
class SingleInstanceLock;
Result<SingleInstanceResult> AcquireSingleInstance(const std::string& id, const SecondLaunch& launch, std::string dir,
                                                   const std::string& dataDir);

class SingleInstanceLock {
 public:
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // Hands second launches to `onLaunch`, those taken before first, on this thread; later
  // ones run it on the listener thread. Launches are taken (and answered) from the moment
  // the lock is held, so a launch while this one is still starting never waits for it.
  // Connections from other users are refused.
  Status Listen(std::function<void(SecondLaunch)> onLaunch);
  const std::string& SocketPath() const { return socketPath_; }

 private:
  friend struct SingleInstanceAccess;
  friend Result<SingleInstanceResult> AcquireSingleInstance(const std::string&, const SecondLaunch&, std::string,
                                                            const std::string&);
  SingleInstanceLock() = default;
  Status Start();
  void Serve();
  void Deliver(SecondLaunch launch);

  std::string lockPath_, socketPath_;
  UniqueFd lockFd_, listenFd_, wakeRead_, wakeWrite_;
  Mutex mu_;
  std::function<void(SecondLaunch)> onLaunch_ KYN_GUARDED_BY(mu_);
  std::vector<SecondLaunch> taken_ KYN_GUARDED_BY(mu_);  // before Listen
  bool listening_ KYN_GUARDED_BY(mu_) = false;
  std::thread thread_;
};

struct SingleInstanceResult {
  std::unique_ptr<SingleInstanceLock> lock;  // set when this process is the first
  bool forwarded = false;                    // true when another instance took our arguments
};

// Removes from `args` (after the program path) the arguments that are URLs of one
// of `schemes` (compared without regard to case) and returns them in order. A link
// opened while the app runs is a URL event, not a plain relaunch.
std::vector<std::string> TakeSchemeURLs(std::vector<std::string>& args, const std::vector<std::string>& schemes);

// Folder for the lock: $XDG_RUNTIME_DIR/kyn, else /tmp/kyn-<uid>.
std::string DefaultSingleInstanceDir();

// Takes the lock for `id`, or forwards `launch` to the instance that holds it.
// `dir` empty means DefaultSingleInstanceDir(); it holds the socket, and the lock too
// unless `dataDir` is given: then the lock file is in `dataDir` (created when missing)
// and names the socket of the instance that holds it. `dir` is created 0700 and must
// belong to us with no access for others.
Result<SingleInstanceResult> AcquireSingleInstance(const std::string& id, const SecondLaunch& launch,
                                                   std::string dir = {}, const std::string& dataDir = {});

}  // namespace kyn::shell
