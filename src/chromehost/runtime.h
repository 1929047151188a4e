#pragma once
// Where the browser-control runtime lives and whether it is there and intact.
//
// The inventory check detects a damaged or half-updated runtime. It is not an
// authenticity check: the hashes sit beside the files they describe.

#include <string>
#include <string_view>

#include "base/error.h"

namespace kyn::chromehost {

// The Chrome extension the runtime must carry.
inline constexpr std::string_view kExpectedExtensionID = "kanbpjdhmfeocglipkanbpjdhmfeocgl";
inline constexpr std::string_view kRuntimeMCPVersion = "0.0.83";

// KYN_BROWSER_CONTROL_DIR, else "<executable dir>/../share/kyn/browser-control";
// empty when the executable cannot be found.
std::string DriverDirectory();
// The runtime build this program runs with, e.g. "linux-amd64".
std::string PlatformTarget();

// Full inventory: manifest, versions, every file listed and hashed, nothing extra.
kyn::Status VerifyRuntime(const std::string& directory, std::string_view target);
// Quick presence check of the files a driver start needs.
kyn::Status validateDriver(const std::string& directory);

}  // namespace kyn::chromehost
