#pragma once
// The whole bridge service with kyn-core-fake as its kyn-core, playing a script: for
// the benchmarks that measure the service against a scripted kyn-core. The including
// target defines KYN_CORE_FAKE_PATH.

#include <memory>
#include <string>
#include <utility>

#include "adapter/stdio_client.h"
#include "app/bridge_service.h"
#include "app/core/core_link.h"
#include "app/core/service_options.h"

namespace kyn {

inline std::shared_ptr<app::BridgeService> bridgeOnFake(const std::string& script) {
  app::BridgeServiceDeps deps;
  deps.starter = [script](const Context& ctx, const adapter::StdioClientOptions&) {
    adapter::StdioClientOptions o;
    o.CorePath = KYN_CORE_FAKE_PATH;
    o.ExtraArgs = {"--script", script};
    return app::startBridgeStdioGatewayProcess(ctx, o);
  };
  return app::NewBridgeServiceWithOptions("", "", {}, std::move(deps));
}

}  // namespace kyn
