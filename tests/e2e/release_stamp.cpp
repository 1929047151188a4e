// The stamp of the release the update end-to-end test installs: a stable v1.0.0 whose
// update service and signing key are the test's own, known only when the test runs. Linked
// ahead of kyn-gui's objects and libraries, it takes the place of the libraries' stamp.
#include <chrono>
#include <cstdlib>
#include <string>

#include "app/core/buildinfo.h"
#include "update/build_settings.h"
#include "update/downloader.h"

namespace {
std::string fromTest(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

namespace kyn::app {

BuildIdentity stampedBuildIdentity() {
  return BuildIdentity{
      .version = "v1.0.0",
      .commit = "unknown",
      .buildDate = "2025-01-01T00:00:00Z",
      .bundleID = "com.velmora.kyn-app",
      .channel = "stable",
      .productionOrigin = fromTest("KYN_E2E_RELEASE_ORIGIN"),
      .testOrigin = fromTest("KYN_E2E_RELEASE_ORIGIN"),
      .mainPath = "kyn",
      .mainVersion = "v1.0.0",
  };
}

}  // namespace kyn::app

namespace kyn::update {

std::string codeHostOrigin() {
  return fromTest("KYN_E2E_RELEASE_ORIGIN");
}
std::string downloadMirrorHost() {
  return KYN_UPDATE_MIRROR_HOST;
}
std::string releasePublicKey() {
  return fromTest("KYN_E2E_RELEASE_KEY");
}
// The test's stalled download fails after its own limit, not a minute.
std::chrono::milliseconds downloadStallLimit() {
  const std::string seconds = fromTest("KYN_E2E_RELEASE_STALL_SECONDS");
  return seconds.empty() ? kDownloadStallLimit : std::chrono::seconds(std::stoi(seconds));
}

}  // namespace kyn::update
