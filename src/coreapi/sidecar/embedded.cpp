/*
 * Unpacks a core executable carried in the program into a cache folder and returns the path of the
 * manifest written beside it. The bytes come from a process-wide provider and are checked against
 * their manifest before anything touches the disk. Copies lie under cache, target and the first 12
 * characters of the SHA-256, and an intact one found there is reused. Provider and cache function
 * must be installed before the call that needs them.
 */
#include "coreapi/sidecar/embedded.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "base/env.h"
#include "base/files.h"
#include "base/mutex.h"
#include "coreapi/sidecar/locator_internal.h"
#include "coreapi/sidecar/manifest.h"
#include "coreapi/sidecar/util.h"

namespace kyn::sidecar {

using namespace detail;

namespace {

struct Hooks {
  Mutex mu;
  EmbeddedProvider provider KYN_GUARDED_BY(mu);
  CacheDirFunc cacheDir KYN_GUARDED_BY(mu);
};
// Built on first use, so a setter called from another file's static initialiser still finds a
// constructed object.
Hooks& hooks() {
  static Hooks h;
  return h;
}

// Writes beside the target and renames into place, so a reader never sees half a file.
Status writeReplacing(const std::string& path, std::string_view data, mode_t mode) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SysError("open", tmp, errno));
  {
    UniqueFd guard(fd);
    Status st = WriteAll(fd, data);
    if (st && ::fsync(fd) != 0) st = Fail(SysError("sync", tmp, errno));
    // Release hands the descriptor over, so close can be checked and the guard does not close it a
    // second time.
    if (st && ::close(guard.Release()) != 0) st = Fail(SysError("close", tmp, errno));
    if (!st) {
      ::unlink(tmp.c_str());
      return st;
    }
  }
  ::unlink(path.c_str());
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, since the unlink below may overwrite errno.
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(SysError("rename", tmp, err));
  }
  return Ok();
}

bool isCoreExecutableName(std::string_view binary) {
  std::string name = ToLowerASCII(TrimSpace(binary));
  return name == "kyn-core" || name == "kyn-core.exe";
}

}  // namespace

void SetEmbeddedProvider(EmbeddedProvider provider) {
  MutexLock lock(hooks().mu);
  hooks().provider = std::move(provider);
}

void SetEmbeddedCacheDirFunc(CacheDirFunc func) {
  MutexLock lock(hooks().mu);
  hooks().cacheDir = std::move(func);
}

Result<std::string> defaultEmbeddedCacheDir() {
  // A relative XDG value is invalid by the base-directory rules and is ignored.
  std::string dir = env::GetOr("XDG_CACHE_HOME");
  // An empty value is not absolute either, so it falls back to HOME just as a relative one does.
  if (!IsAbsPath(dir)) {
    std::string home = env::GetOr("HOME");
    if (home.empty()) return Fail("neither $XDG_CACHE_HOME nor $HOME are defined");
    dir = JoinPath(home, ".cache");
  }
  return JoinPath(dir, "kyn/core");
}

namespace detail {

Result<std::string> materializeEmbedded(std::string_view os, std::string_view arch) {
  EmbeddedProvider provider;
  CacheDirFunc cacheDirFunc;
  {
    // Copies both hooks and drops the lock before calling them, so a hook may itself call a setter
    // without deadlocking.
    MutexLock lock(hooks().mu);
    provider = hooks().provider;
    cacheDirFunc = hooks().cacheDir;
  }
  if (!provider)
    return Fail(
        KindError(ErrBinaryNotFound, "no embedded core sidecar for " + std::string(os) + "/" + std::string(arch)));
  std::string binary, manifestBytes;
  if (!provider(os, arch, binary, manifestBytes) || binary.empty() || manifestBytes.empty())
    return Fail(KindError(ErrBinaryNotFound, "embedded core sidecar empty"));

  Manifest m = KYN_TRY(LoadManifestBytes(manifestBytes));
  KYN_TRY(m.VerifyBinaryBytes(binary));
  KYN_TRY(m.RequireTarget(TargetTriples(os, arch)));

  std::string cache = KYN_TRY(cacheDirFunc ? cacheDirFunc() : defaultEmbeddedCacheDir());
  auto digest = parseSHA256(m.SHA256);
  if (!digest) return Fail(KindError(ErrManifestInvalid, digest.error().Message()));
  // The executable is written under its manifest name; keep that name inside the version folder.
  std::string binName = TrimSpace(m.Binary);
  if (binName.find('/') != std::string::npos || binName == "." || binName == "..")
    return Fail(KindError(ErrManifestInvalid, "embedded binary must be a plain file name, got " + Quote(m.Binary)));

  const std::string targetDir = JoinPath(cache, m.Target);
  const std::string versionKey = digest->substr(0, 12);
  const std::string versionDir = JoinPath(targetDir, versionKey);
  const std::string manifestPath = JoinPath(versionDir, "manifest.json");
  const std::string binPath = JoinPath(versionDir, binName);

  auto existing = LoadManifest(manifestPath);
  // Three things must hold: a readable manifest, the same digest text, and a file that still
  // matches it. The folder name covers just 12 characters, so the whole digest is compared.
  bool reuse = existing && existing->SHA256 == m.SHA256 && existing->VerifyBinary(binPath);
  if (!reuse) {
    KYN_TRY(MakeDirs(versionDir, 0755));
    KYN_TRY(writeReplacing(binPath, binary, isCoreExecutableName(m.Binary) ? 0755 : 0644));
    // Written last: if the binary step fails in a fresh folder, no manifest is left there and the
    // next call writes both again.
    KYN_TRY(writeReplacing(manifestPath, manifestBytes, 0644));
  }

  // One version per target is kept; older ones go.
  std::error_code ec;
  // Failures here go into error codes and are dropped, so an old version that cannot be deleted
  // does not fail the call.
  for (std::filesystem::directory_iterator it(targetDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    // Plain files in the target folder stay; other directories count as old versions.
    if (it->path().filename() == versionKey || !it->is_directory(typeEc)) continue;
    std::error_code rmEc;
    std::filesystem::remove_all(it->path(), rmEc);
  }
  return manifestPath;
}

}  // namespace detail
}  // namespace kyn::sidecar
