#pragma once
// What kyn-core reports about itself at start-up, decoded directly from its answer.

#include <string>

#include "base/json.h"

namespace kyn::adapter {

struct StartupDiagnosticsResult {
  std::string BinaryPath;       // "binary_path"
  std::string ManifestVersion;  // "manifest_version"
  std::string ProtocolVersion;  // "protocol_version"
  std::string StoreDir;         // "store_dir"
  std::string SandboxBackend;   // "sandbox_backend"
  std::string MigrationMarker;  // "migration_marker"
  std::string OS;               // "os"
  std::string Arch;             // "arch"

  bool operator==(const StartupDiagnosticsResult&) const = default;
};

void to_json(Json& j, const StartupDiagnosticsResult& v);
void from_json(const Json& j, StartupDiagnosticsResult& v);

}  // namespace kyn::adapter
