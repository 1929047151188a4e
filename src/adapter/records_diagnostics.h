/*
 * Carries what was reported at start-up as eight strings. The struct holds the values and their
 * equality, and the field list after it ties each JSON key to its member.
 */
#pragma once
// What kyn-core reports about itself at start-up, decoded directly from its answer.

#include <string>

#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::adapter {

struct StartupDiagnosticsResult {
  std::string BinaryPath;
  // Text, not a number: as strings "1.10" sorts before "1.2", so parse it before asking which is
  // newer.
  std::string ManifestVersion;
  std::string ProtocolVersion;
  std::string StoreDir;
  std::string SandboxBackend;
  std::string MigrationMarker;
  std::string OS;
  std::string Arch;

  bool operator==(const StartupDiagnosticsResult&) const = default;
};
// Keys and order match those in to_json and from_json; change them together.
KYN_RECORD_FIELDS(StartupDiagnosticsResult, json::Field("binary_path", &Self::BinaryPath),
                  json::Field("manifest_version", &Self::ManifestVersion),
                  json::Field("protocol_version", &Self::ProtocolVersion), json::Field("store_dir", &Self::StoreDir),
                  json::Field("sandbox_backend", &Self::SandboxBackend),
                  json::Field("migration_marker", &Self::MigrationMarker), json::Field("os", &Self::OS),
                  json::Field("arch", &Self::Arch));

}  // namespace kyn::adapter
