#pragma once
// Demo mode of kyn-core-fake: a small stateful runtime so that kyn-gui can be run
// and looked at without a real kyn-core. It keeps the workspaces the app opened,
// sessions and their messages in memory and answers a turn with an echo of the input, streamed word by
// word as `event` notifications; an input containing "approve" first asks for an
// approval and waits for the answer; one containing "[hold]" runs until interrupted. With a state file, sessions and
// their messages survive a restart, as a real kyn-core's store does.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/mutex.h"
#include "tests/fakecore/fake_demo_feature.h"

namespace kyn::fakecore {

struct DemoOptions {
  std::string workspace;             // the default workspace; empty: $KYN_WORKSPACE_ROOT, else the current folder
  int wordDelayMs = 80;              // pause between streamed words
  std::function<std::string()> now;  // RFC 3339 time; empty: the system clock
  std::string stateFile;             // empty: $KYN_CORE_STORE_DIR/fake-demo.json, else memory only
  bool recordTraffic = false;        // keep the turns' model requests; also with $KYN_NETWORK_INSPECT=1
  // While set and missing, a streamed reply stops after its first word until the file exists, so a
  // test sees the reply in part however slow the client is; empty: $KYN_CORE_FAKE_PACE_FILE.
  std::string paceFile;
};

class DemoRuntime {
 public:
  using Sender = std::function<void(const Json& message)>;
  DemoRuntime(Sender send, DemoOptions options = {});
  ~DemoRuntime();
  DemoRuntime(const DemoRuntime&) = delete;
  DemoRuntime& operator=(const DemoRuntime&) = delete;

  // {"result": ...} or {"error": {...}} for a method of the demo; nullopt for any
  // other method, which the script (or the not-found answer) then handles.
  std::optional<Json> Handle(const std::string& method, const Json& params);

  // Waits for every streaming turn to end (tests).
  void Drain();

 private:
  struct Session {
    std::string id, workspace, title, createdAt, updatedAt;
    bool running = false;
    bool archived = false;          // metadata "archived": left out of the lists unless asked for
    Json messages = Json::array();  // kyn-core session messages
  };
  struct Approval {
    std::string id, sessionID, turnID;
    std::optional<std::string> decision;
  };

  std::optional<Json> handleLocked(const std::string& method, const Json& params) KYN_REQUIRES(mu_);
  void loadState() KYN_REQUIRES(mu_);
  void saveStateLocked() const KYN_REQUIRES(mu_);
  Json sessionRecord(const Session& s) const KYN_REQUIRES(mu_);
  Json sessionSnapshot(const Session& s) const KYN_REQUIRES(mu_);
  Json stateSnapshot() const KYN_REQUIRES(mu_);
  Json contextOfLocked(const std::string& method) const KYN_REQUIRES(mu_);
  void recordTrafficLocked(const std::string& startedAt, std::chrono::steady_clock::time_point started,
                           const std::string& input, const std::string& reply, uint64_t blocks,
                           const std::string& error) KYN_REQUIRES(mu_);
  void rememberWorkspaceLocked(const std::string& path) KYN_REQUIRES(mu_);
  void useWorkspaceLocked(const std::string& path) KYN_REQUIRES(mu_);
  std::optional<Json> beginTurnLocked(Session& s, std::string turnID, std::string input) KYN_REQUIRES(mu_);
  void streamTurn(std::string sessionID, std::string turnID, std::string input);
  void event(const std::string& type, const std::string& sessionID, const std::string& turnID, Json payload);
  std::string now() const;

  Sender send_;
  DemoOptions opts_;
  mutable Mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Session> sessions_ KYN_GUARDED_BY(mu_);
  std::vector<std::string> order_ KYN_GUARDED_BY(mu_);  // newest first
  std::string current_ KYN_GUARDED_BY(mu_);
  std::map<std::string, std::string> currentOf_ KYN_GUARDED_BY(mu_);  // workspace -> its current session
  std::vector<std::string> workspaces_ KYN_GUARDED_BY(mu_);           // every workspace the app opened, in that order
  std::string foreground_ KYN_GUARDED_BY(mu_);                        // the workspace in use
  std::map<std::string, Approval> approvals_ KYN_GUARDED_BY(mu_);
  std::map<std::string, bool> interrupted_ KYN_GUARDED_BY(mu_);  // turn id -> interrupt asked
  std::vector<Json> traffic_ KYN_GUARDED_BY(mu_);                // newest first
  uint64_t trafficID_ KYN_GUARDED_BY(mu_) = 0;
  int nextID_ KYN_GUARDED_BY(mu_) = 0;
  bool stopping_ KYN_GUARDED_BY(mu_) = false;
  std::vector<std::thread> turns_ KYN_GUARDED_BY(mu_);
  std::vector<std::unique_ptr<DemoFeature>> features_ = MakeDemoFeatures();
  DemoFeatureContext featureCtx_;
};

}  // namespace kyn::fakecore
