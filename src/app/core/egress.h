#pragma once
// The transport outbound requests to our services use: direct, or through the
// update proxy the user configured in the settings.

#include <string>
#include <string_view>

#include "base/error.h"

namespace kyn::app {

struct EgressTransport {
  std::string proxy;  // "" goes direct; the proxy environment variables are never read
};

struct UpdateProxySetting {
  bool enabled = false;
  std::string address;  // as stored, unchecked
};

// Accepts http and https addresses with a host.
Result<std::string> parseUpdateProxyEndpoint(std::string_view address);
// The address as it may be shown, logged or exported: user and password never are.
std::string withoutUserInfo(std::string_view address);
// The configuration file's "update_proxy_enabled" and "update_proxy_url"; a missing or
// blank file is no proxy, an unreadable one or one that is not an object an error.
Result<UpdateProxySetting> updateProxyRaw(const std::string& configFile);
// Direct when disabled or blank; an enabled bad address is an error.
Result<EgressTransport> newEgressTransport(bool enabled, std::string_view address);
// updateProxyRaw followed by newEgressTransport, asked afresh for every request.
Result<EgressTransport> egressTransportFromConfig(const std::string& configFile);

}  // namespace kyn::app
