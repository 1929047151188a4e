#pragma once
// The link to a kyn-core child: started with "--stdio", spoken to in frames, one
// request at a time with a hard limit, killed when the link is dropped. A reader
// thread drops notifications as they come, refuses kyn-core's own requests and
// passes on only answers to the call in progress, so an idle link holds at most
// kAnswerQueue messages however much kyn-core sends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/channel.h"
#include "base/context.h"
#include "base/files.h"
#include "base/mutex.h"
#include "base/process.h"
#include "team/core_client/rpc.h"

namespace kyn::team::core_client::process {

// KYN_CORE_PATH, else the first "kyn-core" file along PATH.
Result<std::string> resolve_binary();

inline constexpr const char* kUncertain = "core connection is uncertain; restart daemon and inspect unfinished team";
// Why a call lost the link; the operation must not be replayed automatically.
inline constexpr const char* kDisconnected = "core disconnected; operation must not be replayed automatically";
inline constexpr const char* kTimedOut = "core timed out; operation must not be replayed automatically";
inline constexpr const char* kInterrupted = "core call interrupted; operation must not be replayed automatically";
// Wraps the framing error itself.
inline constexpr const char* kBadFrame = "core sent a bad frame; operation must not be replayed automatically";

// Answers waiting for the caller; more can only be duplicates.
inline constexpr size_t kAnswerQueue = 16;

class CoreProcess : public Rpc {
 public:
  struct Options {
    std::chrono::milliseconds callLimit{std::chrono::seconds(300)};
  };

  static Result<std::unique_ptr<CoreProcess>> start(const std::string& executable, const std::string& workspace,
                                                    Options options);
  static Result<std::unique_ptr<CoreProcess>> start(const std::string& executable, const std::string& workspace) {
    return start(executable, workspace, Options{});
  }
  ~CoreProcess() override;
  CoreProcess(const CoreProcess&) = delete;
  CoreProcess& operator=(const CoreProcess&) = delete;

  Result<Json> call(std::string_view method, const Json& params) override;
  // The same, also ended early by `ctx` (which leaves the link uncertain).
  Result<Json> call(std::string_view method, const Json& params, const Context& ctx);

  bool uncertain() const { return uncertain_; }
  pid_t pid() const;

  // What the reader has seen: frames read, and the most answers ever waiting.
  uint64_t framesRead() const { return framesRead_.load(); }
  size_t peakQueued() const { return peakQueued_.load(); }

 private:
  using Entry = Result<Json>;
  CoreProcess() = default;

  void readLoop(UniqueFd out);
  // Writes are shared by the caller and the reader's refusals.
  Status send(const Json& message);
  Error lost(const Error& why);

  std::unique_ptr<Process> child_;
  Mutex stdinMu_;
  UniqueFd stdin_ KYN_GUARDED_BY(stdinMu_);
  UniqueFd stopReader_;  // written to end the reader
  Channel<Entry> queue_{kAnswerQueue};
  std::atomic<uint64_t> awaited_{0};  // id of the call in progress, 0 between calls
  std::atomic<uint64_t> framesRead_{0};
  std::atomic<size_t> peakQueued_{0};
  std::jthread reader_;
  uint64_t counter_ = 0;
  bool uncertain_ = false;
  Options options_;
};

}  // namespace kyn::team::core_client::process
