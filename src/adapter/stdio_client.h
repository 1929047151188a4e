#pragma once
// The one kyn-core child client: starts `kyn-core --stdio` with its derived
// environment, runs the framed link over the child's stdin/stdout, relaunches it on
// the first call after it exited or its link failed, and ends it on Close.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapter/core_link_status.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/process.h"
#include "base/rotating_file.h"
#include "coreapi/sidecar/locator.h"
#include "jsonrpc/io.h"
#include "jsonrpc/message.h"
#include "jsonrpc/stream_client.h"

namespace kyn::adapter {

inline constexpr std::chrono::seconds kStdioDefaultCallTimeout{30};
inline constexpr std::chrono::milliseconds kStdioCloseGrace{500};
inline constexpr std::chrono::seconds kStdioCloseKillWait{3};
// After kyn-core exits, how long its last output may take to drain before the link is cut.
inline constexpr std::chrono::seconds kStdioExitDrain{2};
// A kyn-core that ran shorter than this failed to start: the relaunch after a second such
// run waits, one second and then twice as long each time up to a minute. A run that
// stayed up starts the count again.
inline constexpr std::chrono::seconds kStdioStayedUp{30};
inline constexpr std::chrono::seconds kStdioRelaunchPauseFirst{1};
inline constexpr std::chrono::seconds kStdioRelaunchPauseMax{60};
// A call unanswered this long, with nothing heard from kyn-core since it was sent.
inline constexpr std::chrono::seconds kStdioNotResponding{5};
// Lines of kyn-core's log kept to say why it failed.
inline constexpr size_t kStdioLogTailLines = 12;

struct StdioClientOptions {
  std::string CorePath;
  std::string ManifestPath;
  std::string CoreBinDir;
  bool VerifyChecksum = false;
  bool RequireSignature = false;
  bool AllowDevPlaceholder = false;
  std::string PublicKeyPath;
  std::string AppServerPath;
  std::vector<std::string> ExtraArgs;
  std::string Workspace;
  std::string SandboxMode;
  std::string StoreDir;
  std::map<std::string, std::string> Env;
  std::string CoreLogDir;
  // Size at which kyn-core.log is rotated; 0 takes the limit of kyn's own logs.
  int64_t CoreLogMaxBytes = 0;
};

struct StdioResolvedBinary {
  std::string Path;
  std::string ManifestPath;
  std::string Source;
  std::string Target;
};

// How kyn-core is located for each start. Defaults to sidecar::ResolveBinary; tests
// and the shell may install another. Pass nullptr to restore the default.
using ResolveBinaryFunc = std::function<Result<sidecar::Resolved>(const sidecar::ResolveOptions&)>;
void SetResolveBinary(ResolveBinaryFunc fn);

class stdioProcessState {
 public:
  explicit stdioProcessState(std::optional<ExitStatus> st) : st_(st) {}
  // -1 when absent or ended by a signal.
  int ExitCode() const { return st_ ? st_->code : -1; }
  bool Success() const { return st_ && st_->code == 0; }

 private:
  std::optional<ExitStatus> st_;
};

// The byte streams of one process (or of a given stream).
class streamAdapter : public jsonrpc::Reader,
                      public jsonrpc::Writer,
                      public jsonrpc::Closer,
                      public jsonrpc::ReadWaiter {
 public:
  streamAdapter(std::shared_ptr<jsonrpc::Reader> reader, std::shared_ptr<jsonrpc::Writer> writer,
                std::shared_ptr<jsonrpc::Closer> writerCloser, std::shared_ptr<jsonrpc::Closer> closer);
  Result<size_t> Read(char* buf, size_t n) override;
  Status Write(std::string_view data) override;
  // Closes the writer (kyn-core sees the end of its input), then the reader side.
  Status Close() override;
  bool CanWait() const override { return waiter_ && waiter_->CanWait(); }
  Result<jsonrpc::Readiness> WaitReadable(std::optional<SteadyTime> deadline, int wakeFd) override;
  Result<std::shared_ptr<jsonrpc::SourceWatch>> Watch(int wakeFd) override;

 private:
  std::shared_ptr<jsonrpc::Reader> reader_;
  std::shared_ptr<jsonrpc::ReadWaiter> waiter_;
  std::shared_ptr<jsonrpc::Writer> writer_;
  std::shared_ptr<jsonrpc::Closer> writerCloser_, closer_;
};

// The request client of one process.
class stdioRPCClient {
 public:
  explicit stdioRPCClient(std::shared_ptr<streamAdapter> stream) : stream_(std::move(stream)) {}
  // Ends the link and joins its reader before the members go.
  ~stdioRPCClient() { close(); }
  stdioRPCClient(const stdioRPCClient&) = delete;
  stdioRPCClient& operator=(const stdioRPCClient&) = delete;
  Status Start(const Context& ctx);
  void SetNotificationHandler(jsonrpc::NotificationHandler handler);
  Status Call(const Context& ctx, std::string_view method, const jsonrpc::Params& params, jsonrpc::RawMessage* result);
  void close();
  // Done once the link has ended; Background (never done) before Start.
  Context LinkDone();
  // The error that ended the link, kept after close().
  std::optional<Error> LinkErr();

 private:
  // Shared with the reader, which may still be delivering while this client goes.
  struct handlerSlot {
    Mutex mu;
    jsonrpc::NotificationHandler handler KYN_GUARDED_BY(mu);
  };

  Mutex mu_;
  std::shared_ptr<streamAdapter> stream_ KYN_GUARDED_BY(mu_);
  std::shared_ptr<jsonrpc::StreamClient> sc_ KYN_GUARDED_BY(mu_);
  std::shared_ptr<handlerSlot> handler_ = std::make_shared<handlerSlot>();
  bool started_ KYN_GUARDED_BY(mu_) = false;
  Context linkDone_ KYN_GUARDED_BY(mu_) = Context::Background();  // kept after close()
  std::optional<Error> closedErr_ KYN_GUARDED_BY(mu_);
};

class StdioClient : public std::enable_shared_from_this<StdioClient> {
 public:
  ~StdioClient();
  StdioClient(const StdioClient&) = delete;
  StdioClient& operator=(const StdioClient&) = delete;

  // Locates and starts kyn-core. The context is not used: nothing bounds a start.
  Status Start(const Context& ctx);
  // Starts kyn-core again if it exited, then calls. Without a deadline in `ctx` the
  // call gets 30 seconds.
  Status Call(const Context& ctx, std::string_view method, const jsonrpc::Params& params = {},
              jsonrpc::RawMessage* result = nullptr);
  template <class T>
  Status CallInto(const Context& ctx, std::string_view method, const jsonrpc::Params& params, T& out) {
    jsonrpc::RawMessage raw;
    KYN_TRY(Call(ctx, method, params, &raw));
    return jsonrpc::DecodeInto(raw, out);
  }
  void SetNotificationHandler(jsonrpc::NotificationHandler handler);
  // Ends the link and the child: stdin closed, half a second to exit, then SIGKILL
  // and up to three more seconds. Always succeeds.
  Status Close();
  // Done when the current process exits; a relaunch makes a new one.
  Context Done();
  std::optional<stdioProcessState> ProcessState();
  StdioResolvedBinary ResolvedBinary();
  uint64_t RestartGeneration() const { return restartGen_.load(); }
  // Why no kyn-core serves calls: the last one exited or its link failed and no call
  // has relaunched it yet, or its start failed. Empty while one runs.
  std::string CoreFailure();
  // Connected, not responding, or failed with the reason and kyn-core's last log lines.
  CoreLinkStatus LinkStatus();
  // A call has waited kStdioNotResponding with nothing heard since it was sent.
  bool NotResponding();
  // Called, on any thread and without our locks, when LinkStatus may have changed.
  void SetLinkListener(std::function<void()> listener);
  // The user's retry: relaunches an exited kyn-core now, whatever pause was due.
  Status RetryNow();
  // Runs the link over a given stream instead of a child; the link ends with `ctx`.
  Status StartWithStream(const Context& ctx, std::shared_ptr<jsonrpc::Duplex> stream);

  // For the turn streams of this package: start-if-needed and the current request client.
  Status ensureStarted(const Context& ctx);
  std::shared_ptr<stdioRPCClient> currentClient();

 private:
  friend std::shared_ptr<StdioClient> NewStdioClient(StdioClientOptions options, Clock& clock);
  StdioClient(StdioClientOptions options, Clock& clock);
  struct logTail;
  using SteadyPoint = std::chrono::steady_clock::time_point;

  Status restart();
  Status startProcessLocked() KYN_REQUIRES(mu_);
  Result<sidecar::Resolved> resolveCoreBinary();
  std::map<std::string, std::string> derivedEnv() const;
  void watchExit(std::shared_ptr<Process> proc, Context done, std::shared_ptr<stdioRPCClient> client,
                 std::shared_ptr<logTail> tail);
  void endOnDeadLink(std::shared_ptr<Process> proc, std::shared_ptr<stdioRPCClient> client);
  void pumpLog(std::stop_token stop, int fd, std::shared_ptr<log::RotatingFile> out, std::shared_ptr<logTail> tail);
  // Bookkeeping of the not-responding sign; updateRespondingLocked says whether it changed.
  std::multiset<SteadyPoint>::iterator callStarted() KYN_REQUIRES(mu_);
  void callEnded(std::multiset<SteadyPoint>::iterator it, bool answered, const std::shared_ptr<stdioRPCClient>& c);
  void heard();
  bool updateRespondingLocked() KYN_REQUIRES(mu_);
  void armStallCheckLocked() KYN_REQUIRES(mu_);
  void notifyLink();

  const StdioClientOptions opts_;
  Clock& clock_;
  Mutex restartMu_;
  Mutex mu_;
  bool cmdMade_ KYN_GUARDED_BY(mu_) = false;  // a command was made for the current start, even if it failed
  std::shared_ptr<Process> cmd_ KYN_GUARDED_BY(mu_);
  std::shared_ptr<streamAdapter> stream_ KYN_GUARDED_BY(mu_);
  std::shared_ptr<stdioRPCClient> client_ KYN_GUARDED_BY(mu_);
  Context done_ KYN_GUARDED_BY(mu_) = Context::Background().WithCancel();
  bool exited_ KYN_GUARDED_BY(mu_) = false;
  bool closed_ KYN_GUARDED_BY(mu_) = false;
  std::optional<ExitStatus> cmdProcessState_ KYN_GUARDED_BY(mu_);
  std::string failure_ KYN_GUARDED_BY(mu_);
  std::string failureReason_ KYN_GUARDED_BY(mu_);
  StdioResolvedBinary resolvedBinary_;
  std::atomic<uint64_t> restartGen_{0};
  jsonrpc::NotificationHandler notificationHandler_;
  // Two per process (its exit, its link), each ending once the process has exited, and the
  // log pump, ending with kyn-core's standard error or when the client goes.
  std::vector<std::jthread> watchers_ KYN_GUARDED_BY(mu_);
  std::shared_ptr<log::RotatingFile> coreLog_;  // made at the first start, kept across relaunches
  std::shared_ptr<logTail> tail_;               // of the current process
  std::shared_ptr<logTail> failedTail_;         // of the last one that exited: the failure's reason
  // Relaunch pause: runs in a row that ended before kStdioStayedUp, and when the next may start.
  SteadyPoint startedAt_{};
  int shortRuns_ = 0;
  SteadyPoint relaunchAt_{};
  // Not responding: send times of the calls in flight, the last time kyn-core was heard.
  std::multiset<SteadyPoint> inFlight_;
  SteadyPoint lastHeard_{};
  bool notResponding_ = false;
  Timer stallCheck_;
  Mutex listenerMu_;
  std::function<void()> listener_ KYN_GUARDED_BY(listenerMu_);
};

std::shared_ptr<StdioClient> NewStdioClient(StdioClientOptions options, Clock& clock = Clock::Real());

// `base` entries "NAME=value" with the overrides applied: a name matches regardless of
// case and replaces the last base entry of that name in place; new names are appended.
std::vector<std::string> mergeStdioEnv(const std::vector<std::string>& base,
                                       const std::map<std::string, std::string>& overrides);
// The first text that is not blank, trimmed; else empty.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

}  // namespace kyn::adapter
