#pragma once
// The identity a build is stamped with and the metadata derived from it.

#include <optional>
#include <string>

#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

// Texts fixed when the program is built (see CMakeLists.txt: KYN_VERSION, KYN_CHANNEL, ...).
struct BuildIdentity {
  std::string version;           // "v1.0.22"; empty for local builds
  std::string commit;            // source revision; "unknown" when git was not available
  std::string buildDate;         // RFC 3339
  std::string bundleID;          // single-instance key; the URL scheme derives from it
  std::string channel;           // "stable", "beta" or "dev"
  std::string productionOrigin;  // service origins, absolute, without trailing path
  std::string testOrigin;
  std::string mainPath;  // project name and version as the build system knows them
  std::string mainVersion;
};

// What this binary was stamped with.
BuildIdentity stampedBuildIdentity();
// The stamped identity, or the one a test put in place with ScopedBuildIdentity.
BuildIdentity buildIdentity();

// Replaces the process's build identity while alive; for tests of channel-dependent code.
class ScopedBuildIdentity {
 public:
  explicit ScopedBuildIdentity(BuildIdentity id);
  ~ScopedBuildIdentity();
  ScopedBuildIdentity(const ScopedBuildIdentity&) = delete;
  ScopedBuildIdentity& operator=(const ScopedBuildIdentity&) = delete;

 private:
  std::optional<BuildIdentity> previous_;
};

// The build channel, trimmed; "stable" when the build set none.
std::string buildChannel();
// The version as stamped, trimmed (empty for local builds).
std::string buildVersion();
std::string buildBundleID();
std::string productionServiceOrigin();
std::string testServiceOrigin();

// Toolchain and platform of this binary: "gcc 12.2.0", "linux", "amd64".
std::string toolchainVersion();
std::string platformOS();
std::string platformArch();
// "linux/amd64"
std::string platformString();

struct BuildMetadata {
  std::string UpdateChannel;
  std::string Environment;
  std::string APIOrigin;
  std::string AppName;
  std::string Version;
  std::string Commit;
  std::string BuildDate;
  std::string Toolchain;
  std::string OS;
  std::string Arch;
  std::string MainPath;
  std::string MainVersion;
};
KYN_RECORD_FIELDS(BuildMetadata, json::Field("update_channel", &Self::UpdateChannel),
                  json::Field("environment", &Self::Environment), json::Field("api_origin", &Self::APIOrigin),
                  json::Field("app_name", &Self::AppName), json::Field("version", &Self::Version),
                  json::Field("commit", &Self::Commit, json::Emit::OmitEmpty),
                  json::Field("build_date", &Self::BuildDate, json::Emit::OmitEmpty),
                  json::Field("toolchain", &Self::Toolchain), json::Field("os", &Self::OS),
                  json::Field("arch", &Self::Arch), json::Field("main_path", &Self::MainPath, json::Emit::OmitEmpty),
                  json::Field("main_version", &Self::MainVersion, json::Emit::OmitEmpty));

// Never fails.
BuildMetadata CurrentBuildMetadata();

}  // namespace kyn::app
