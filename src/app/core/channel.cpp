/*
 * Turns the channel name into a brand, a service origin, an account client and a place for state,
 * then publishes the result as environment variables. The small functions are plain comparisons
 * against the three known names. PrepareDesktopChannelEnvironment combines them in a fixed order:
 * account variables, state folder, endpoint check, then defaults for what is still unset.
 */
#include "app/core/channel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "app/core/buildinfo.h"
#include "app/core/path_text.h"
#include "app/core/user_dirs.h"
#include "base/env.h"
#include "base/files.h"

namespace kyn::app {

namespace {

constexpr std::string_view kModelCatalogPath = "/api/v1/model-capabilities/v1.json";

std::string trimmedEnv(const char* name) {
  return trimSpace(env::GetOr(name));
}

// Overwrites an existing value. setenv must not run while another thread reads the environment, so
// preparation has to come before such threads start.
Status setEnv(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return Fail("setenv " + name + ": " + std::strerror(errno));
  return Ok();
}

}  // namespace

bool isKnownChannel(std::string_view channel) {
  return channel == kChannelStable || channel == kChannelBeta || channel == kChannelDev;
}

std::string desktopDisplayNameFor(std::string_view channel) {
  if (channel == kChannelDev) return "KYN Agent Dev";
  if (channel == kChannelBeta) return "KYN Agent Beta";
  return "KYN Agent";
}

std::string DesktopDisplayName() {
  return desktopDisplayNameFor(buildChannel());
}

std::string channelEnvironment(std::string_view channel) {
  return channel == kChannelDev ? "sandbox" : "production";
}

// The match is exact and any name but "dev" selects production, unknown names included.
std::string channelServiceOrigin(std::string_view channel) {
  return channel == kChannelDev ? testServiceOrigin() : productionServiceOrigin();
}

Result<std::string> desktopAccountClient(std::string_view channel) {
  if (channel == kChannelStable) return std::string("kyn-desktop");
  if (channel == kChannelBeta || channel == kChannelDev) return "kyn-desktop-" + std::string(channel);
  return Fail("ACCOUNT_CHANNEL_INVALID", "ACCOUNT_CHANNEL_INVALID");
}

bool isolatedDesktopState() {
  std::string channel = buildChannel();
  if (channel == kChannelDev) return true;
  if (channel == kChannelBeta) return !trimmedEnv("KYN_DESKTOP_DATA_DIR").empty();
  return false;
}

Result<std::string> channelStateHomeDir() {
  if (!isolatedDesktopState()) return userHomeDir();
  std::string dataDir = trimmedEnv("KYN_DESKTOP_DATA_DIR");
  if (!dataDir.empty()) {
    // A relative folder is an error rather than being resolved, since its meaning would change
    // with the working folder.
    if (!isAbsPath(dataDir)) return Fail("KYN_DESKTOP_DATA_DIR must be absolute");
    return cleanPath(dataDir);
  }
  // Only dev gets here: beta counts as isolated only when the variable is not blank, and that case
  // has returned above.
  auto config = KYN_TRY(userConfigDir());
  return joinPath(config, "KYN Dev");
}

Status PrepareDesktopChannelEnvironment() {
  const std::string channel = buildChannel();
  const std::string accountBase = trimmedEnv("KYN_ACCOUNT_BASE_URL");
  // The comparison uses the trimmed endpoint but leaves the variable itself as it was. With a
  // custom endpoint neither variable below is written; otherwise both are overwritten, even if
  // already set.
  if ((channel == kChannelStable || channel == kChannelBeta) &&
      (accountBase.empty() || accountBase == productionServiceOrigin())) {
    auto client = KYN_TRY(desktopAccountClient(channel));
    KYN_TRY(setEnv("KYN_DESKTOP_ACCOUNT_CLIENT", client));
    KYN_TRY(setEnv("KYN_AGENT_HOSTED_SEARCH", "production"));
  }
  if (!isolatedDesktopState()) return Ok();

  auto home = KYN_TRY(channelStateHomeDir());
  // The folder is created before the dev endpoint check, so a refused endpoint still leaves it
  // behind, but none of the defaults below are exported.
  KYN_TRY(MakeDirs(home, 0700));
  if (channel == kChannelDev && !accountBase.empty() && accountBase != testServiceOrigin())
    return Fail("KYN Agent Dev account endpoint must use the test environment");

  std::vector<std::pair<std::string, std::string>> defaults = {
      {"KYN_CONFIG_PATH", joinPath(home, ".kyn.json")},
      {"KYN_HOME", joinPath(home, ".kyn")},
      {"KYN_NO_PROJECT_WORKSPACE", joinPath(home, ".kyn/workspace")},
  };
  if (channel == kChannelDev) {
    defaults.emplace_back("KYN_AGENT_HOSTED_SEARCH", "staging");
    defaults.emplace_back("KYN_ACCOUNT_BASE_URL", testServiceOrigin());
    defaults.emplace_back("KYN_MODEL_CAPABILITY_CATALOG_URL", testServiceOrigin() + std::string(kModelCatalogPath));
  }
  // A blank value counts as unset and is replaced. Entries are independent: with KYN_HOME preset
  // to "/kept", the workspace still goes under the state home.
  for (const auto& [name, value] : defaults) {
    if (!trimmedEnv(name.c_str()).empty()) continue;
    KYN_TRY(setEnv(name, value));
  }
  return Ok();
}

}  // namespace kyn::app
