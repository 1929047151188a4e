#pragma once
// Installing a verified release archive over the running installation: extracted
// beside it, swapped in with two renames, then the new build is started again.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kyn::update {

// The file that marks the top folder of an installation (and of a release archive).
inline constexpr const char* kInstallMarker = ".kyn-install";

// The nearest of the executable's folder and its three parents that holds the marker.
Result<std::string> findInstallRoot(const std::string& exePath);
// Extracts a tar.gz into `dest` (which must exist). Absolute names, ".." parts, device
// nodes and links that lead outside `dest` are refused before anything is written.
Status extractArchive(const std::string& archive, const std::string& dest);
// Verifies a detached Ed25519 signature (base64 text in `sigPath`) over the file.
Status verifyReleaseSignature(const std::string& file, const std::string& sigPath, const std::string& publicKeyB64);

using RenameFn = std::function<int(const char* from, const char* to)>;
// Moves `newRoot` into `installRoot`'s place; the old one comes back on failure.
Status replaceInstall(const std::string& newRoot, const std::string& installRoot, const RenameFn& rename);

// Starts `argv` in a session of its own after `delay`, exec'd directly (no shell), not
// waited for.
Status scheduleRelaunch(const std::vector<std::string>& argv, std::chrono::milliseconds delay);

struct InstallOptions {
  std::string exePath;         // the running program
  std::string expectedDigest;  // checked again right before installing
  std::string publicKey;       // base64; empty: only the dev channel installs
  std::string channel;
  std::vector<std::string> relaunchArgs;                                 // after the program path
  RenameFn rename;                                                       // default ::rename
  std::function<Status(const std::vector<std::string>& argv)> relaunch;  // default: after a second
  std::function<Status(const std::string& folder)> openFolder;           // default: xdg-open
  // After the swap: the user's desktop entry made the new build's again (default:
  // registerDesktopEntry, forced).
  std::function<Status(const std::string& installRoot, const std::string& program)> registerDesktop;
};
// Swaps, refreshes the desktop entry and schedules the relaunch; on any failure opens the archive's folder and
// returns the manual-install error.
Status installLinuxUpdate(const std::string& archive, const InstallOptions& options);

}  // namespace kyn::update
