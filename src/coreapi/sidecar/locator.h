#pragma once
// Finding the kyn-core executable: an explicit executable, an explicit manifest,
// the search roots, then an embedded copy; the manifest found is checked as the
// options ask before its executable may be started.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "coreapi/sidecar/manifest.h"

namespace kyn::sidecar {

struct ResolveOptions {
  std::string CorePath;      // blank: KYN_CORE_PATH
  std::string ManifestPath;  // blank: KYN_CORE_MANIFEST
  std::string BinDir;        // blank: KYN_CORE_BIN_DIR
  std::string OS;            // blank: the platform built for (BuildOS)
  std::string Arch;          // blank: the platform built for (BuildArch)
  bool VerifyChecksum = false;
  bool RequireSignature = false;
  std::vector<std::string> RequiredFeatures;
  std::string PublicKeyPath;  // blank: KYN_SIGNATURE_PUBLIC_KEY, then the built-in key
  bool AllowDevelopmentPlaceholder = false;
};

struct Resolved {
  std::string Path;          // absolute, normalised executable path
  std::string ManifestPath;  // empty for an explicit executable
  std::optional<sidecar::Manifest> Manifest;
  std::string Target;
  std::string Source;  // "KYN_CORE_PATH", "KYN_CORE_MANIFEST", "search" or "embedded"
};

Result<Resolved> ResolveBinary(const ResolveOptions& opts);

// Operating system and architecture names of this build ("linux", "amd64" on x86-64).
std::string_view BuildOS();
std::string_view BuildArch();

std::string TargetTriple(std::string_view os, std::string_view arch);
// Acceptable triples in order of preference.
std::vector<std::string> TargetTriples(std::string_view os, std::string_view arch);
// First triple with <root>/<triple>/manifest.json present; empty when none.
std::string ExistingTargetTriple(std::string_view root, const std::vector<std::string>& triples);
// True when KYN_RELEASE_ARTIFACT_CHECK holds anything but blanks.
bool ReleaseArtifactCheck();

}  // namespace kyn::sidecar
