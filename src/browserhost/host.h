#pragma once
// The embedded browser's host: its published state, the engine it drives, the
// frame of the browser area, and the agent's page commands run one at a time.
// Platform-free; all native work goes through an Engine.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/record_fields.h"
#include "browserhost/navigation_policy.h"

namespace kyn {
class Clock;
}

namespace kyn::browserhost {

struct Tab {
  std::string ID;
  std::string URL;
  std::string Title;
  bool Active = false;
  int64_t Index = 0;

  bool operator==(const Tab&) const = default;
};
KYN_RECORD_FIELDS(Tab, json::Field("id", &Self::ID), json::Field("url", &Self::URL), json::Field("title", &Self::Title),
                  json::Field("active", &Self::Active), json::Field("index", &Self::Index));

struct State {
  bool Running = false;
  std::string Backend;
  std::string Phase;  // "idle", "loading", "ready" or "failed"
  std::string URL;
  std::string Title;
  std::string Error;
  std::vector<Tab> Tabs;
  std::string ActiveTabID;
  std::vector<std::string> Capabilities;
};
KYN_RECORD_FIELDS(State, json::Field("running", &Self::Running), json::Field("backend", &Self::Backend),
                  json::Field("phase", &Self::Phase), json::Field("url", &Self::URL),
                  json::Field("title", &Self::Title), json::Field("error", &Self::Error),
                  json::Field("tabs", &Self::Tabs), json::Field("active_tab_id", &Self::ActiveTabID),
                  json::Field("capabilities", &Self::Capabilities));

// The browser area inside the main window, in the window content's top-left
// coordinates. Generation 0 means the frame carries none.
struct Bounds {
  double Left = 0, Top = 0, Width = 0, Height = 0;
  bool Visible = false;
  double DPR = 0;
  uint64_t Generation = 0;
};
KYN_RECORD_FIELDS(Bounds, json::Field("left", &Self::Left), json::Field("top", &Self::Top),
                  json::Field("width", &Self::Width), json::Field("height", &Self::Height),
                  json::Field("visible", &Self::Visible), json::Field("dpr", &Self::DPR),
                  json::Field("generation", &Self::Generation));

struct Command {
  std::string RequestID;
  std::string Action;
  std::string Session;
  std::string TabID;
  Json Args = Json::object();
};

class Host;

struct OpenedFiles {
  std::vector<Tab> Tabs;
  Status Outcome;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::string ActiveTabID() = 0;
  virtual std::string Backend() = 0;
  virtual Result<std::string> CDP(const std::string& tabID, const std::string& method, const std::string& params) = 0;
  virtual std::vector<std::string> Capabilities() = 0;
  virtual Result<std::string> CapturePNG(const std::string& tabID) = 0;
  virtual void Close() = 0;
  virtual Status CloseTab(const std::string& tabID) = 0;
  virtual Result<Tab> CreateTab(const std::string& url) = 0;
  virtual Result<std::string> Evaluate(const std::string& tabID, const std::string& script) = 0;
  virtual Status Hide() = 0;
  virtual Status History(const std::string& tabID, const std::string& action) = 0;
  virtual Status Navigate(const std::string& tabID, const std::string& url) = 0;
  virtual Status SetBounds(const Bounds& b) = 0;
  virtual Status Show() = 0;
  virtual Status Start(uintptr_t parent, const std::string& userDataDir) = 0;
  virtual Status SwitchTab(const std::string& tabID) = 0;
  virtual std::vector<Tab> Tabs() = 0;
};

// Optional engine operations, discovered with dynamic_cast.
class HostAwareEngine {
 public:
  virtual ~HostAwareEngine() = default;
  virtual void SetHost(Host* host) = 0;
};
class SnapshotEngine {
 public:
  virtual ~SnapshotEngine() = default;
  virtual State Snapshot() = 0;
};
class NavigationStateEngine {
 public:
  virtual ~NavigationStateEngine() = default;
  virtual Result<State> NavigationState(const std::string& tabID) = 0;
};

// <user config dir>/kyn/browser/profiles/default/native, falling back to $TMPDIR or /tmp.
std::string NativeUserDataDir();

class Host {
 public:
  using Listener = std::function<void(const State&)>;
  using ResultMap = Json;  // an object

  Host(std::unique_ptr<Engine> engine, Clock& clock);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void OnState(Listener cb);
  // Folders inside which tabs may show local files.
  void SetFileRoots(FileRootsProvider roots);
  // The decision over every navigation of the tabs; engines ask it for what pages do,
  // on threads of their own. It refuses everything once the host has closed.
  std::shared_ptr<NavigationPolicy> navigationPolicy() const { return policy_; }

  Status Start(uintptr_t parent);
  void Close();

  Status SyncBounds(Bounds b);
  void ReapplyBounds();
  void SuspendVisibility();
  void ResumeVisibility() { ReapplyBounds(); }

  // The user's own navigations (the address bar, a new tab, opened files): a local
  // file they name may be shown from then on.
  Status Navigate(const std::string& address);
  Status History(const std::string& action);
  Result<Tab> CreateTab(const std::string& address);
  Status SwitchTab(const std::string& tabID);
  Status SwitchTabIndex(int64_t index);
  Status CloseTabIndex(int64_t index);

  browserhost::State State();
  bool Ready();
  void MarkLoading(const std::string& address);
  void MarkReady(const std::string& address, const std::string& title);
  void MarkFailed(const std::string& message);

  Result<ResultMap> ExecuteCommand(const Command& cmd);
  // Opens each file as a tab. Nothing opens when a path is bad; when a tab fails,
  // the tabs opened before it stay open and are returned with the error.
  OpenedFiles OpenLocalFiles(const std::vector<std::string>& paths);

  // For engines: the state changed on the engine's side.
  void publish();
  void markFailed(const Error* err);

  // The engine's data folder; tests point it elsewhere before Start.
  void SetUserDataDir(std::string dir);

 private:
  using StateLock = MutexLock;

  void refreshLocked(const StateLock&) KYN_REQUIRES(mu_);
  // Publishes a copy of the state; lets go of mu_ while the listeners run.
  void emitLocked(StateLock& lk) KYN_REQUIRES(mu_);
  void applyBounds(const Bounds& b, bool hasBounds);
  void sleepFor(std::chrono::milliseconds d);

  Result<Tab> createTab(const std::string& address);
  // The active tab; the browser's first tab (blank) is opened when it has none.
  Result<std::string> activeTab();
  Result<ResultMap> dispatch(const std::string& action, const std::string& tab, const Json& args);
  Result<ResultMap> cmdEvaluate(const std::string& tab, const Json& args);
  Result<ResultMap> cmdCDP(const std::string& tab, const Json& args);
  Result<ResultMap> cmdClick(const std::string& tab, const Json& args);
  Result<ResultMap> cmdType(const std::string& tab, const Json& args);
  Result<ResultMap> cmdPress(const std::string& tab, const Json& args);
  Result<ResultMap> cmdScroll(const std::string& tab, const Json& args);
  Result<ResultMap> cmdHover(const std::string& tab, const Json& args);
  Result<ResultMap> cmdSelect(const std::string& tab, const Json& args);
  Result<ResultMap> cmdWait(const std::string& tab, const Json& args);
  Status pollOK(const std::string& tab, const std::string& script, int64_t timeoutMs);
  Result<ResultMap> cmdNavigate(const std::string& tab, const Json& args);
  Result<ResultMap> waitNavigation(const std::string& tab, int64_t timeoutMs);

  std::unique_ptr<Engine> engine_;
  Clock& clock_;
  SnapshotEngine* snapshot_ = nullptr;
  NavigationStateEngine* navState_ = nullptr;

  Mutex cmdMu_;       // taken before mu_, never after
  Mutex firstTabMu_;  // taken after cmdMu_ and before mu_

  Mutex mu_;
  browserhost::State state_ KYN_GUARDED_BY(mu_);
  std::vector<Listener> listeners_ KYN_GUARDED_BY(mu_);
  uint64_t emitted_ KYN_GUARDED_BY(mu_) = 0;
  // Copies are made under mu_ but handed out after it is released, so a thread that copied
  // first may hand out last; this keeps them in copy order. Listeners must not publish again.
  Mutex deliverMu_;
  uint64_t delivered_ KYN_GUARDED_BY(deliverMu_) = 0;
  bool started_ = false;
  bool starting_ = false;
  struct StartSignal;
  std::shared_ptr<StartSignal> startSignal_;
  Error startErr_;
  bool hasStartErr_ = false;
  uintptr_t parent_ = 0;
  std::string userData_;
  Bounds bounds_;
  bool hasBounds_ = false;
  std::shared_ptr<NavigationPolicy> policy_ = std::make_shared<NavigationPolicy>();

  std::atomic<uint64_t> gen_{0};
};

// A host over the engine; tests pass a manual clock.
std::unique_ptr<Host> NewWithEngine(std::unique_ptr<Engine> engine, Clock& clock);
std::unique_ptr<Host> NewWithEngine(std::unique_ptr<Engine> engine);

}  // namespace kyn::browserhost
