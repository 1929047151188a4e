/*
 * Answers which build is running. The identity accessors copy the current identity out under a
 * mutex and trim the text they need; the metadata record combines them with channel decisions and
 * compile-time platform names, and fills some gaps with defaults. An optional override, guarded by
 * the same mutex, wins over the stamped identity while it is set. Scoped objects set it and put
 * the former content back.
 */
#include "app/core/buildinfo.h"

#include <mutex>

#include "app/core/channel.h"
#include "app/core/path_text.h"
#include "base/mutex.h"

namespace kyn::app {

namespace {
Mutex& overrideMu() {
  static Mutex mu;
  return mu;
}
std::optional<BuildIdentity>& overrideRef() KYN_REQUIRES(overrideMu()) {
  static std::optional<BuildIdentity> id;
  return id;
}
}  // namespace

// Returns by value, so the caller holds no reference into the override after the lock is released.
BuildIdentity buildIdentity() {
  MutexLock lk(overrideMu());
  if (overrideRef()) return *overrideRef();
  return stampedBuildIdentity();
}

ScopedBuildIdentity::ScopedBuildIdentity(BuildIdentity id) {
  MutexLock lk(overrideMu());
  previous_ = overrideRef();
  overrideRef() = std::move(id);
}

// Nested objects must end in reverse order of creation: the inner one gives back the outer
// identity, the outer one the empty slot.
ScopedBuildIdentity::~ScopedBuildIdentity() {
  MutexLock lk(overrideMu());
  overrideRef() = previous_;
}

std::string buildChannel() {
  std::string c = trimSpace(buildIdentity().channel);
  return c.empty() ? std::string(kChannelStable) : c;
}
std::string buildVersion() {
  return trimSpace(buildIdentity().version);
}
std::string buildBundleID() {
  return trimSpace(buildIdentity().bundleID);
}
std::string productionServiceOrigin() {
  return trimSpace(buildIdentity().productionOrigin);
}
std::string testServiceOrigin() {
  return trimSpace(buildIdentity().testOrigin);
}

// Clang is tested first because it defines __GNUC__ as well.
std::string toolchainVersion() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "gcc " __VERSION__;
#else
  return "unknown";
#endif
}

std::string platformOS() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "unknown";
#endif
}

std::string platformArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

std::string platformString() {
  return platformOS() + "/" + platformArch();
}

BuildMetadata CurrentBuildMetadata() {
  BuildIdentity id = buildIdentity();
  std::string channel = buildChannel();
  BuildMetadata m;
  m.UpdateChannel = channel;
  m.Environment = channelEnvironment(channel);
  m.APIOrigin = channelServiceOrigin(channel);
  m.AppName = desktopDisplayNameFor(channel);
  m.Version = trimSpace(id.version);
  // The fallback does not look at the channel: a beta build without a version also reports "dev",
  // while buildVersion() stays empty.
  if (m.Version.empty()) m.Version = "dev";
  m.Commit = trimSpace(id.commit);
  if (m.Commit.empty()) m.Commit = "unknown";
  m.BuildDate = trimSpace(id.buildDate);
  m.Toolchain = toolchainVersion();
  m.OS = platformOS();
  m.Arch = platformArch();
  m.MainPath = trimSpace(id.mainPath);
  m.MainVersion = trimSpace(id.mainVersion);
  return m;
}

}  // namespace kyn::app
