#pragma once
// Runs agent browser tasks in the user's Chrome through an external driver program:
// one driver process per task, fed one JSON line per command, answering one JSON
// line per command.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/record_fields.h"

namespace kyn::chromehost {

inline constexpr size_t kMaxWorkers = 4;
inline constexpr size_t kMaxTaskNameRunes = 40;
inline constexpr size_t kMaxCommandBytes = 1 << 20;
inline constexpr size_t kMaxReplyBytes = 6 << 20;

// The driver's output ended; failures that wrap it mean the task is gone.
extern const Error EndOfStream;  // "EOF"

struct Status {
  bool available = false;
  int tasks = 0;
  int generation = 0;
  bool enabled = false;
  bool connected = false;
  int tabs = 0;
};
KYN_RECORD_FIELDS(Status, KYN_FIELD(available), KYN_FIELD(tasks), KYN_FIELD(generation), KYN_FIELD(enabled),
                  KYN_FIELD(connected), KYN_FIELD(tabs));

struct DriverConfig {
  std::string Directory;
  std::function<void(const Status&)> Publish;
  // The runtime build the inventory must match; PlatformTarget() when empty.
  std::string Target;
};

struct Command {
  std::string request_id;
  std::string session;
  std::string action;
  Json args;  // object or null, passed through
  int64_t deadline_unix_ms = 0;
};
Json commandLine(const Command& c);

class driverWorker;

// Starts one driver process for a task; its reader is not running yet.
Result<std::shared_ptr<driverWorker>> startDriver(const std::string& directory, const std::string& taskName,
                                                  const Command& cmd);

class Driver {
 public:
  explicit Driver(DriverConfig config);
  // Stops every driver and waits for them.
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // The command's raw result, or the failure to report to the agent.
  Result<Json> Execute(const Context& ctx, const Command& cmd);
  chromehost::Status Status();
  void Release(const std::string& task);
  // Only while `requestID` is still pending on the task's driver.
  void ReleaseRequest(const std::string& task, const std::string& requestID);
  void CompleteRequest(const std::string& task, const std::string& requestID);
  // Never fails.
  Result<chromehost::Status> Disable();

 private:
  Result<std::shared_ptr<driverWorker>> workerFor(const Command& cmd);
  void release(const std::string& task, const std::string& requestID);
  void watch(const std::string& task, std::shared_ptr<driverWorker> w);
  chromehost::Status statusLocked() KYN_REQUIRES(mu_);
  void publish();

  DriverConfig config_;
  Mutex mu_;  // and every worker's pending set
  std::map<std::string, std::shared_ptr<driverWorker>> workers_ KYN_GUARDED_BY(mu_);

  // One reader per driver; finished ones are joined when the next starts.
  struct reader {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> over;
  };
  Mutex readersMu_;
  std::vector<reader> readers_ KYN_GUARDED_BY(readersMu_);
};

}  // namespace kyn::chromehost
