#pragma once
// Where updates come from, fixed when the program is built.

#include <chrono>
#include <string>

namespace kyn::update {

inline constexpr const char* kReleaseOwner = "velmora";
inline constexpr const char* kReleaseRepo = "kyn-agent";

std::string codeHostOrigin();
std::string downloadMirrorHost();
// Base64 of the raw Ed25519 key release archives are signed with; empty when the build has none.
std::string releasePublicKey();
// How long a download may receive nothing before it fails.
std::chrono::milliseconds downloadStallLimit();

}  // namespace kyn::update
