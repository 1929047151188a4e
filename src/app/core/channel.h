#pragma once
// What the build channel decides: brand name, service environment, account client,
// isolated state home and the environment handed to kyn-core.

#include <string>
#include <string_view>

#include "base/error.h"

namespace kyn::app {

inline constexpr std::string_view kChannelStable = "stable";
inline constexpr std::string_view kChannelBeta = "beta";
inline constexpr std::string_view kChannelDev = "dev";

bool isKnownChannel(std::string_view channel);

// "KYN Agent Dev", "KYN Agent Beta", else "KYN Agent".
std::string desktopDisplayNameFor(std::string_view channel);
// The brand name of this build's channel.
std::string DesktopDisplayName();
// "sandbox" on dev, else "production".
std::string channelEnvironment(std::string_view channel);
// The test service origin on dev, else the production one.
std::string channelServiceOrigin(std::string_view channel);

// "kyn-desktop" for stable, "kyn-desktop-beta" / "kyn-desktop-dev"; else ACCOUNT_CHANNEL_INVALID.
Result<std::string> desktopAccountClient(std::string_view channel);

// dev always keeps its state apart; beta only when KYN_DESKTOP_DATA_DIR is set.
bool isolatedDesktopState();
// The home folder, or for an isolated channel KYN_DESKTOP_DATA_DIR (absolute) or
// "<user config folder>/KYN Dev".
Result<std::string> channelStateHomeDir();

// First step of start-up: exports the channel's variables for kyn-core and, for an isolated
// channel, creates the state home (0700) and points the configuration, kyn home and
// no-project workspace into it unless they are already set. An error must end the program.
Status PrepareDesktopChannelEnvironment();

}  // namespace kyn::app
