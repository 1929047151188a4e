#pragma once
// The link to a kyn-core child: started with "--stdio", spoken to in frames, one
// request at a time with a hard limit, killed when the link is dropped.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "base/channel.h"
#include "base/context.h"
#include "base/files.h"
#include "base/process.h"
#include "team/core_client/rpc.h"

namespace kyn::team::core_client::process {

// KYN_CORE_PATH, else the first "kyn-core" file along PATH.
Result<std::string> resolve_binary();

inline constexpr const char* kUncertain = "core connection is uncertain; restart daemon and inspect unfinished team";
inline constexpr const char* kLost = "core disconnected or timed out; operation must not be replayed automatically";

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

 private:
  using Entry = Result<Json>;
  CoreProcess() = default;

  std::unique_ptr<Process> child_;
  UniqueFd stdin_;
  UniqueFd stopReader_;  // written to end the reader
  std::shared_ptr<Channel<Entry>> queue_;
  std::thread reader_;
  uint64_t counter_ = 0;
  bool uncertain_ = false;
  Options options_;
};

}  // namespace kyn::team::core_client::process
