/*
 * Runs kyn-core's host commands in the user's Chrome through a driver and sends the outcome back
 * over the gateway. A command is parsed, claimed by its request id and checked against the build
 * channel. Cancel and release then act on the driver at once and are not answered; other actions
 * execute through deps_.spawn, or inline, and try to answer once. The driver is made on first need
 * under chromeTabsMu and stays until the service is destroyed.
 */
#include "app/browser/chrome_tabs_service.h"

#include "adapter/gateway.h"
#include "base/log.h"
#include "base/mutex.h"
#include "chromehost/driver.h"
#include "chromehost/runtime.h"

namespace kyn::app {

namespace {

constexpr const char* kRefusal = "Daily Chrome control is unavailable in this release. Use the embedded browser.";

// A missing or non-string value reads as empty, so a request_id of 7 is later dropped as if it
// were absent.
std::string stringField(const Json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json statusJson(const chromehost::Status& s) {
  Json j;
  chromehost::to_json(j, s);
  return j;
}

}  // namespace

ChromeTabsService::ChromeTabsService(ChromeTabsDeps deps) : deps_(std::move(deps)) {}

ChromeTabsService::~ChromeTabsService() {
  Close();
}

bool ChromeTabsService::devChannel() const {
  return deps_.channel && deps_.channel() == "dev";
}

// The reference is used after the lock is released. That holds because driver_, once made, is not
// replaced or reset.
chromehost::Driver& ChromeTabsService::chromeTabsHost() {
  MutexLock lk(chromeTabsMu);
  if (!driver_) {
    std::string dir = deps_.directory.empty() ? chromehost::DriverDirectory() : deps_.directory;
    driver_ = std::make_unique<chromehost::Driver>(chromehost::DriverConfig{std::move(dir), {}, deps_.target});
  }
  return *driver_;
}

Result<Json> ChromeTabsService::ChromeTabsStatus() {
  // A default Status gives the all-zero reply without creating a driver.
  if (!devChannel()) return statusJson({});
  return statusJson(chromeTabsHost().Status());
}

Result<Json> ChromeTabsService::ChromeTabsDisconnect() {
  if (!devChannel()) return statusJson({});
  auto s = chromeTabsHost().Disable();
  if (!s) return Fail(s.error());
  return statusJson(*s);
}

void ChromeTabsService::Close() {
  MutexLock lk(chromeTabsMu);
  // Disables the driver but keeps the object, so references held by running commands stay valid.
  // If no driver was made, none is made now.
  if (driver_) (void)driver_->Disable();
}

bool ChromeTabsService::respond(adapter::bridgeRuntimeGateway& gw, const std::string& requestID, bool ok,
                                const Json& result, const std::string& errorText) {
  // Built on Background rather than deps_.stop, so a command ended by shutdown can still deliver
  // its answer.
  Context ctx = Context::Background().WithTimeout(deps_.answerTimeout);
  CancelOnExit end(ctx);
  return gw.CoreBrowserHostRespondRPC(ctx, requestID, ok, result, errorText).has_value();
}

void ChromeTabsService::handleChromeTabsCommand(const Json& payload) {
  const std::string requestID = stringField(payload, "request_id");
  const std::string action = stringField(payload, "action");
  const std::string session = stringField(payload, "session");
  Json args =
      payload.is_object() && payload.contains("args") && payload["args"].is_object() ? payload["args"] : Json(nullptr);
  if (requestID.empty() || action.empty() || session.empty()) return;
  // Claimed before the channel check, so a repeated command is not refused twice either.
  if (!dedupe_.claim(requestID)) return;

  if (!devChannel()) {
    if (action == "cancel" || action == "release") return;
    auto gw = deps_.gateway ? deps_.gateway() : nullptr;
    if (!gw) {
      log::Warn("chrome.tabs.beta.gateway.unavailable");
      return;
    }
    if (!respond(*gw, requestID, false, Json(nullptr), kRefusal)) log::Warn("chrome.tabs.beta.response.failed");
    return;
  }
  if (action == "cancel") {
    // The running command under that id loses its whole task: its outcome is unknown.
    if (std::string cancelID = stringField(args, "cancel_request_id"); !cancelID.empty()) {
      chromeTabsHost().ReleaseRequest(session, cancelID);
    }
    return;
  }
  if (action == "release") {
    chromeTabsHost().Release(session);
    return;
  }

  // Owns its command, because spawn may run it after the payload is gone. It also captures this,
  // so the service must outlive the work.
  auto run = [this, cmd = chromehost::Command{requestID, session, action, std::move(args), 0}] {
    chromehost::Driver& driver = chromeTabsHost();
    // Execution ends at the command time-out or when deps_.stop ends, whichever comes first.
    Context ctx = deps_.stop.WithTimeout(deps_.commandTimeout);
    CancelOnExit end(ctx);
    auto raw = driver.Execute(ctx, cmd);
    Json result(nullptr);
    std::string errorText;
    if (raw) {
      if (raw->is_object() || raw->is_null())
        result = std::move(*raw);
      else
        errorText = "json: cannot unmarshal " + std::string(raw->type_name()) + " into an object";
    } else {
      errorText = raw.error().Message();
    }
    auto gw = deps_.gateway ? deps_.gateway() : nullptr;
    if (!gw) {
      // kyn-core will not learn the outcome, so the request is released and its task does not
      // linger in the driver.
      driver.ReleaseRequest(cmd.session, cmd.request_id);
      log::Warn("chrome.tabs.gateway.unavailable");
      return;
    }
    if (!respond(*gw, cmd.request_id, errorText.empty(), result, errorText)) {
      driver.ReleaseRequest(cmd.session, cmd.request_id);
      log::Warn("chrome.tabs.response.failed");
    } else {
      // Only a delivered answer completes the request; a later cancel for its id then leaves the
      // task alone.
      driver.CompleteRequest(cmd.session, cmd.request_id);
    }
  };
  if (deps_.spawn)
    deps_.spawn(std::move(run));
  else
    run();
}

}  // namespace kyn::app
