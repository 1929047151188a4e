#pragma once
// The application side of the embedded browser: the one browser host over the
// main window, its registration with kyn-core as the agent's browser, the relay of
// kyn-core's host commands (each answered exactly once), upload requests, browser
// events for the front end and files dropped on the browser panel.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/browser/browser_frame.h"
#include "app/browser/host_dedupe.h"
#include "app/core/background_tasks.h"
#include "app/core/page_events.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/record_fields.h"
#include "browserhost/host.h"

namespace kyn::adapter {
class bridgeRuntimeGateway;
}

namespace kyn::app {

namespace binding {
class Registry;
}

// What the desktop program supplies: the engine and the main window's native handle
// (the GtkOverlay of the window named "main"; 0 while unknown). Without it no host
// can be made.
struct BrowserHostPlatform {
  std::function<std::unique_ptr<browserhost::Engine>()> makeEngine;
  std::function<uintptr_t()> mainNativeWindow;
};

struct BrowserHostDeps {
  std::function<std::shared_ptr<adapter::bridgeRuntimeGateway>()> gateway;  // null: no kyn-core link
  Emitter emit;                                                             // to the front end
  // The upload picker: the chosen file, or "" when the user chose nothing; a failed
  // dialog is already worded for the user.
  std::function<Result<std::string>()> pickUploadFile;
  // A degraded notice (key "browser-file-drop") for files that could not be opened.
  std::function<void(const std::string& message)> notifyDropFailed;
  // Folders inside which the agent may open local files.
  std::function<std::vector<std::string>()> previewRoots;
  // Commands of the Chrome-tabs profile; empty: there is no such driver.
  std::function<void(const Json& envelope)> chromeTabs;
  // Shared with the Chrome-tabs driver, so a request id runs once whichever side
  // takes it; null: the service's own.
  hostRequestDedupe* dedupe = nullptr;
  Clock* clock = nullptr;  // null: the real clock
  Context stop = Context::Background();
};

// Typed address text to a URL: dotted host names without a scheme get https://.
std::string normalizeHostURL(const std::string& text);
// The host state as the page reads it.
struct BrowserHostTab {
  int64_t index = 0;
  std::string url;
  std::string title;
  bool active = false;
  std::string id;
};
KYN_RECORD_FIELDS(BrowserHostTab, KYN_FIELD(index), KYN_FIELD(url), KYN_FIELD(title), KYN_FIELD(active), KYN_FIELD(id));
struct BrowserHostView {
  bool running = false;
  std::string backend;
  std::string phase;
  std::string url;
  std::string title;
  std::string error;  // worded for the user
  std::vector<BrowserHostTab> tabs;
  std::string tab_id;
};
KYN_RECORD_FIELDS(BrowserHostView, KYN_FIELD(running), KYN_FIELD(backend), KYN_FIELD(phase), KYN_FIELD(url),
                  KYN_FIELD(title), KYN_FIELD(error), KYN_FIELD(tabs), KYN_FIELD(tab_id));

// The host state as kyn-core and as the front end read it.
Json hostStateForCore(const browserhost::State& s);
BrowserHostView hostStateForFrontEnd(const browserhost::State& s);

class BrowserHostService {
 public:
  explicit BrowserHostService(BrowserHostDeps deps);
  ~BrowserHostService();
  BrowserHostService(const BrowserHostService&) = delete;
  BrowserHostService& operator=(const BrowserHostService&) = delete;

  // Set once by the desktop program, before the front end can ask for the browser.
  void setPlatform(BrowserHostPlatform platform);

  // Bound: the front end reports the browser's frame; never fails.
  Json BrowserHostSync(browserhost::Bounds bounds);
  // Bound: the front end's host state; {"running": false} before any host exists.
  Json BrowserHostState();
  // Bound: the file picker kyn-core's upload requests open: {"path", "cancelled": false},
  // or {"cancelled": true}. The request id is not needed to pick.
  Result<Json> BrowserPickUploadFile(const std::string& requestID);

  // Once the main window is open: the host is made and started a moment later, so
  // kyn-core has the agent's browser before the page ever shows it.
  void watchMainWindowForBrowserHost();
  // The host, made on first need; starts it in the background once a window is known.
  browserhost::Host* ensureBrowserHost(uintptr_t parent);
  // A started host, starting it now when needed.
  Result<browserhost::Host*> readyNativeHost();
  // A host exists and is running; never makes one.
  bool nativeHostReady() const;
  Status hostSync(const browserhost::Bounds& bounds);
  void repositionBrowserHost();
  void suspendBrowserHost();
  void resumeBrowserHost();

  // Reads kyn-core's browser events until Close; follows kyn-core across relaunches.
  void startBrowserEventPump();
  void handleHostCommand(const Json& envelope);
  void handleUploadNeeded(const Json& payload);
  void handleBrowserFilesDropped(const std::vector<std::string>& paths);

  // The newest live frame, for the frame route.
  const BrowserFrameCache& frames() const { return frames_; }

  // Closes the host and joins every task.
  void Close();

 private:
  struct Controller;
  using Lock = MutexLock;

  uintptr_t mainNativeWindow() const;
  void emitHostState(const browserhost::State& s);
  void pushHostStateToCore(const browserhost::State& s);
  void registerBrowserHost(browserhost::Host* host);
  void registerBrowserHostLoop(browserhost::Host* host, uint64_t round);
  void runEventPump();
  void registerAfterRelaunch(uint64_t& seenGen);
  void dispatchEvent(const std::string& type, Json payload);
  void emitBrowserEvent(const std::string& type, const Json& payload);
  void runHostCommand(const browserhost::Command& cmd);
  void respond(const std::string& requestID, bool ok, const Json& result, const std::string& error);
  bool sleepFor(std::chrono::milliseconds d);
  std::shared_ptr<adapter::bridgeRuntimeGateway> gateway() const;
  uint64_t coreGeneration() const;

  BrowserHostDeps deps_;
  hostRequestDedupe ownDedupe_;
  hostRequestDedupe& dedupe_;
  Clock& clock_;
  Context stop_;  // ends with the application or with Close

  mutable Mutex mu_;
  BrowserHostPlatform platform_ KYN_GUARDED_BY(mu_);
  bool closed_ KYN_GUARDED_BY(mu_) = false;
  std::unique_ptr<Controller> controller_ KYN_GUARDED_BY(mu_);

  BrowserFrameCache frames_;
  BackgroundTasks tasks_;
};

// Binds "BrowserHostSync", "BrowserHostState" and "BrowserPickUploadFile".
void bindBrowserHost(binding::Registry& reg, BrowserHostService* svc);

}  // namespace kyn::app
