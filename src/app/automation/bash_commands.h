#pragma once
// One-off shell commands handed to kyn-core's bash operation, shown in one small
// panel: the command line, the lines that come back and a final status. Starting a
// command replaces the panel; runs are not told apart.

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/automation/records.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"

namespace kyn::adapter {
class bridgeRuntimeGateway;
}

namespace kyn::app::automation {

struct BashCommandsDeps {
  Clock* clock = nullptr;  // null: the real clock
  std::function<std::shared_ptr<adapter::bridgeRuntimeGateway>()> gateway;
  std::function<void(const std::string& title, const std::string& message, const std::string& tone)> pushNotice;
  std::function<void()> shellUpdated;
  std::chrono::nanoseconds limit = std::chrono::seconds(45);  // for the whole run
};

class BashCommands {
 public:
  explicit BashCommands(BashCommandsDeps deps) : deps_(std::move(deps)) {}
  ~BashCommands();  // closes
  BashCommands(const BashCommands&) = delete;
  BashCommands& operator=(const BashCommands&) = delete;

  // Returns at once; the command runs in the background.
  Status RunBashCommand(const std::string& command);
  BashState State() const;
  // Ends the runs still going and waits for them.
  void Close();

 private:
  void runBashCommand(const Context& ctx, const std::string& command);
  // Adds a trimmed, non-empty line, keeping the last kBashOutputLines.
  void appendBashOutputLocked(const MutexLock& held, const std::string& line) KYN_REQUIRES(bashMu_);
  Clock& clock() const { return deps_.clock ? *deps_.clock : Clock::Real(); }
  std::string now() const;

  BashCommandsDeps deps_;
  mutable Mutex bashMu_;
  BashState state_ KYN_GUARDED_BY(bashMu_);

  Mutex runsMu_;
  bool closed_ KYN_GUARDED_BY(runsMu_) = false;
  Context stop_ = Context::Background().WithCancel();
  struct run {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<run> runs_ KYN_GUARDED_BY(runsMu_);
};

}  // namespace kyn::app::automation
