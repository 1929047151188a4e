#pragma once
// Control sessions over windows of other applications. Every state change that could make an
// element reference unsafe (a pause, a failed call, an action, a capture) drops the current
// snapshot, so an action only ever runs against the newest snapshot of a running session.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/mutex.h"
#include "desktophost/engine.h"
#include "desktophost/types.h"

namespace kyn::desktophost {

inline constexpr size_t kMaxSessions = 64;
inline constexpr size_t kMaxDiscoveredWindows = 256;

// Pause state of one session, reachable without the host lock so that a pause can cancel
// the engine call in flight.
class Interrupt {
 public:
  // Derives the child context the engine call runs under; `release` must be called after it.
  Result<Context> Begin(const Context& ctx, bool respectPause);
  void Release();
  void Pause();
  uint64_t Epoch();
  Status Resume(const Context& ctx, uint64_t expected);

 private:
  Mutex mu_;
  bool blocked_ KYN_GUARDED_BY(mu_) = true;
  std::optional<Context> cancel_ KYN_GUARDED_BY(mu_);
  uint64_t generation_ KYN_GUARDED_BY(mu_) = 0;
};

class Host {
 public:
  explicit Host(std::unique_ptr<Engine> engine, Clock& clock = Clock::Real());
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Status Availability(const Context& ctx);
  Result<std::vector<Window>> Discover(const Context& ctx);
  std::vector<DiscoveryIssue> DiscoveryIssues();
  bool DiscoveryTruncated();
  Result<std::vector<Window>> Windows(const Context& ctx, int64_t pid);
  Result<Session> Open(const Context& ctx, const Target& target);
  Result<desktophost::Snapshot> Snapshot(const Context& ctx, const std::string& id);
  // Resume and Perform hand back the session record with most failures too, so that a
  // caller can show the new phase and reason.
  struct SessionResult {
    desktophost::Session Session;
    kyn::Status Status;
  };
  SessionResult Resume(const Context& ctx, const std::string& id);
  Result<desktophost::Session> Pause(const std::string& id);
  Result<desktophost::Session> State(const std::string& id);
  SessionResult Perform(const Context& ctx, const Command& command);
  Result<CapturedImage> Capture(const Context& ctx, const std::string& id);
  Status CloseSession(const std::string& id);
  Status Close();

 private:
  struct SessionState {
    Time lastCapture;
    desktophost::Session session;
    uint64_t revision = 0;
    std::optional<std::map<std::string, Element>> elements;
    std::shared_ptr<Interrupt> interrupt;
    uint64_t snapshotEpoch = 0;
  };

  Status check(const Context& ctx);
  Result<SessionState*> lookup(const std::string& id);
  // Takes `lock` (made deferred over mu_) unless ctx ends or the host closes first. The
  // analysis cannot follow a lock taken on one path of a Status.
  Status lockDiscovery(const Context& ctx, MutexLock& lock) KYN_NO_THREAD_SAFETY_ANALYSIS;
  Error pauseError(SessionState& s, const Error& err);
  std::shared_ptr<Interrupt> control(const std::string& id);

  Mutex mu_;
  std::unique_ptr<Engine> engine_;
  std::optional<std::map<std::string, SessionState>> sessions_ = std::map<std::string, SessionState>{};
  uint64_t nextID_ = 0;
  bool closed_ = false;
  Mutex controlsMu_;
  std::map<std::string, std::shared_ptr<Interrupt>> controls_ KYN_GUARDED_BY(controlsMu_);
  std::atomic<bool> closing_{false};
  Clock& clock_;
};

std::unique_ptr<Host> NewWithEngine(std::unique_ptr<Engine> engine, Clock& clock = Clock::Real());

// Command checks against the session's current snapshot.
Status validateCommand(const std::optional<std::map<std::string, Element>>& elements, uint64_t revision,
                       const Command& command);
// The engine's picture must be the PNG it claims to be.
Status validateCapturedImage(const CapturedImage& image);

}  // namespace kyn::desktophost
