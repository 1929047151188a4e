#pragma once
// Fixture for BridgeService tests: a manual clock, the recording desktop, a fake
// kyn-core gateway behind a scripted starter, and the log records written.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/fake_gateway.h"
#include "adapter/gateway.h"
#include "adapter/stdio_client.h"
#include "app/bindings.h"
#include "app/bridge_service.h"
#include "app/core/desktop_fake.h"
#include "app/core/test_support.h"
#include "app/services.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/mutex.h"

namespace kyn::app::testing {

// A copy of the application state, read under the lock. Const, so a test cannot
// mistake writing to the copy for changing the state.
inline const AppState stateOf(const BridgeService& b) {
  return b.state().Read([](const StateReadLock& lk) { return *lk; });
}

// Calls a bound method as the page does: "BridgeService.<name>" with `args`.
inline Result<Json> callBound(const std::shared_ptr<BridgeService>& b, std::string_view name,
                              const Json& args = Json::array()) {
  for (auto& [bound, fn] : BridgeServiceBindings(b))
    if (bound.substr(bound.find('.') + 1) == name) return fn(args);
  return Fail("not bound: " + std::string(name));
}

class LogCapture : public log::Sink {
 public:
  void Write(std::string_view line) override {
    MutexLock lk(mu_);
    lines_.push_back(Json::parse(line));
  }
  std::vector<Json> Records(std::string_view msg) const {
    MutexLock lk(mu_);
    std::vector<Json> out;
    for (const auto& l : lines_)
      if (l.value("msg", "") == msg) out.push_back(l);
    return out;
  }

 private:
  mutable Mutex mu_;
  std::vector<Json> lines_ KYN_GUARDED_BY(mu_);
};

class BridgeTest : public AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    logs = std::make_shared<LogCapture>();
    log::SetSink(logs);
    log::SetLevel(log::Level::Debug);
    gateway = std::make_shared<adapter::FakeGateway>();
  }
  void TearDown() override {
    if (bridge) bridge->Close();
    bridge.reset();
    AppEnvTest::TearDown();
  }

  // Starts a service whose kyn-core start answers with `outcome`.
  std::shared_ptr<BridgeService> make(BridgeServiceOptions options = {},
                                      std::chrono::milliseconds turnRunnerWait = std::chrono::seconds(10)) {
    BridgeServiceDeps deps;
    deps.clock = &clock;
    deps.turnRunnerWait = turnRunnerWait;
    deps.starter = [this](const Context&, const adapter::StdioClientOptions& o) {
      MutexLock lk(mu);
      starts.push_back(o);
      return outcome;
    };
    bridge = NewBridgeServiceWithOptions("", "", std::move(options), std::move(deps));
    return bridge;
  }

  void startSucceeds() {
    outcome = {};
    outcome.gateway = gateway;
    // A healthy kyn-core has a model catalogue; without one every load adds a notice.
    adapter::ModelCatalogState catalog;
    catalog.Providers.push_back({.ID = "openai", .Name = "OpenAI"});
    gateway->Answer("CoreModelCatalogRPC", catalog);
    outcome.close = [this] {
      MutexLock lk(mu);
      ++coreCloses;
      order.push_back("core-close");
      return Ok();
    };
    outcome.resolved = {"/opt/kyn/kyn-core", "/opt/kyn/manifest.json", "search", "x86_64-unknown-linux-gnu"};
  }
  void startFails(const std::string& text) {
    outcome = {};
    outcome.error = Error(text);
    outcome.resolved = {"/opt/kyn/kyn-core", "", "search", ""};
  }

  size_t startCount() {
    MutexLock lk(mu);
    return starts.size();
  }
  void note(const std::string& what) {
    MutexLock lk(mu);
    order.push_back(what);
  }
  std::vector<std::string> orderSeen() {
    MutexLock lk(mu);
    return order;
  }

  ManualClock clock;
  FakeDesktop desktop;
  std::shared_ptr<adapter::FakeGateway> gateway;
  std::shared_ptr<LogCapture> logs;
  BridgeGatewayStart outcome;
  Mutex mu;
  std::vector<adapter::StdioClientOptions> starts;
  std::vector<std::string> order;
  int coreCloses = 0;
  std::shared_ptr<BridgeService> bridge;
};

}  // namespace kyn::app::testing
