#pragma once
// The transport outbound requests to our services use: direct, or through the
// update proxy the user configured in the settings.

#include <string>
#include <string_view>

#include "base/error.h"

namespace kyn::app {

struct EgressTransport {
  std::string proxy;  // "" goes direct (libcurl still honours the proxy environment)
};

// Accepts http and https addresses with a host.
Result<std::string> parseUpdateProxyEndpoint(std::string_view address);
// The address as it may be shown, logged or exported: user and password never are.
std::string withoutUserInfo(std::string_view address);
// From the configuration file's "update_proxy_enabled" and "update_proxy_url"; an
// unreadable file counts as no proxy, a bad address as an error.
Result<EgressTransport> egressTransportFromConfig(const std::string& configFile);

}  // namespace kyn::app
