/*
 * Maps the start-up record to and from JSON, one function per direction. Both use the same eight
 * keys, so a new member needs a line in each or it is lost on the way through.
 */
#include "adapter/records_diagnostics.h"

namespace kyn::adapter {

using json::Get;

void to_json(Json& j, const StartupDiagnosticsResult& v) {
  // The order of these pairs is the order of the written text.
  j = Json{{"binary_path", v.BinaryPath},
           {"manifest_version", v.ManifestVersion},
           {"protocol_version", v.ProtocolVersion},
           {"store_dir", v.StoreDir},
           {"sandbox_backend", v.SandboxBackend},
           {"migration_marker", v.MigrationMarker},
           {"os", v.OS},
           {"arch", v.Arch}};
}

// Keys not named here, such as "extra", are ignored.
void from_json(const Json& j, StartupDiagnosticsResult& v) {
  Get(j, "binary_path", v.BinaryPath);
  Get(j, "manifest_version", v.ManifestVersion);
  Get(j, "protocol_version", v.ProtocolVersion);
  Get(j, "store_dir", v.StoreDir);
  Get(j, "sandbox_backend", v.SandboxBackend);
  Get(j, "migration_marker", v.MigrationMarker);
  Get(j, "os", v.OS);
  Get(j, "arch", v.Arch);
}

}  // namespace kyn::adapter
