/*
 * Finds the core executable and applies the requested checks to its manifest. The first source
 * that is given or present decides, and its failure is returned rather than passed on to the next
 * source. Apart from the explicit executable, each source ends in resolveManifest, which checks
 * target, release gate, signature, features and, if asked, the checksum. Options win over
 * environment variables, and overrides of the executable path and source folder sit in one
 * process-wide object.
 */
#include "coreapi/sidecar/locator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "base/log.h"
#include "base/mutex.h"
#include "coreapi/sidecar/locator_internal.h"
#include "coreapi/sidecar/util.h"

namespace kyn::sidecar {

using namespace detail;

namespace {

constexpr const char* kEnvCorePath = "KYN_CORE_PATH";
constexpr const char* kEnvManifest = "KYN_CORE_MANIFEST";
constexpr const char* kEnvBinDir = "KYN_CORE_BIN_DIR";
constexpr const char* kEnvPublicKey = "KYN_SIGNATURE_PUBLIC_KEY";
constexpr const char* kEnvReleaseCheck = "KYN_RELEASE_ARTIFACT_CHECK";

Result<std::string> readProcSelfExe() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so the returned length builds the string.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Fail(SysError("readlink", "/proc/self/exe", errno));
  return std::string(buf, static_cast<size_t>(n));
}

struct Seams {
  Mutex mu;
  std::function<Result<std::string>()> exePath;
  // Unset means the folder of this source file; a set but empty string means no source root at
  // all.
  std::optional<std::string> sourceDir KYN_GUARDED_BY(mu);
};
Seams& seams() {
  static Seams s;
  return s;
}

// A development build run from the source tree finds an executable placed in
// "core" beside these sources.
std::string recordedSourceDir() {
  auto& s = seams();
  MutexLock lock(s.mu);
  if (s.sourceDir) return *s.sourceDir;
  return DirName(__FILE__);
}

Result<std::string> executablePath() {
  std::function<Result<std::string>()> f;
  {
    auto& s = seams();
    MutexLock lock(s.mu);
    // Copied under the lock and called after it, so an override may call back into the setters.
    f = s.exePath;
  }
  return f ? f() : readProcSelfExe();
}

// Follows links and counts a failed stat of any kind as absent, a denied folder included.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string_view BuildOS() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

std::string_view BuildArch() {
#if defined(__aarch64__)
  return "arm64";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "amd64";
#endif
}

std::string TargetTriple(std::string_view osName, std::string_view archName) {
  std::string os = ToLowerASCII(TrimSpace(osName));
  std::string arch = ToLowerASCII(TrimSpace(archName));
  if (os.empty() || arch.empty()) return {};
  struct Row {
    std::string_view os, arch, triple;
  };
  static constexpr Row table[] = {
      {"windows", "amd64", "x86_64-pc-windows-msvc"}, {"windows", "arm64", "aarch64-pc-windows-msvc"},
      {"darwin", "amd64", "x86_64-apple-darwin"},     {"darwin", "arm64", "aarch64-apple-darwin"},
      {"linux", "amd64", "x86_64-unknown-linux-gnu"}, {"linux", "arm64", "aarch64-unknown-linux-gnu"},
  };
  for (const auto& r : table)
    if (r.os == os && r.arch == arch) return std::string(r.triple);
  // Pairs outside the table get a composed name: riscv64 on linux gives riscv64-linux, which then
  // serves as folder name and accepted manifest target.
  return arch + "-" + os;
}

std::vector<std::string> TargetTriples(std::string_view osName, std::string_view archName) {
  std::vector<std::string> out;
  std::string primary = TargetTriple(osName, archName);
  if (!primary.empty()) out.push_back(primary);
  std::string os = ToLowerASCII(TrimSpace(osName));
  std::string arch = ToLowerASCII(TrimSpace(archName));
  std::string extra;
  if (os == "windows" && arch == "amd64") extra = "x86_64-pc-windows-gnu";
  if (os == "linux" && arch == "amd64") extra = "x86_64-unknown-linux-musl";
  if (os == "linux" && arch == "arm64") extra = "aarch64-unknown-linux-musl";
  // For linux/amd64 the result is x86_64-unknown-linux-gnu, then x86_64-unknown-linux-musl; darwin
  // pairs have one entry.
  if (!extra.empty() && extra != primary) out.push_back(extra);
  return out;
}

std::string ExistingTargetTriple(std::string_view rootIn, const std::vector<std::string>& triples) {
  std::string root = TrimSpace(rootIn);
  if (root.empty()) return {};
  for (const auto& t : triples) {
    std::string triple = TrimSpace(t);
    if (triple.empty()) continue;
    // Looks for the manifest file alone; its content is not read here.
    if (exists(JoinPath(JoinPath(root, triple), "manifest.json"))) return triple;
  }
  return {};
}

bool ReleaseArtifactCheck() {
  // The value itself does not matter: 0 or false switches the check on too.
  return !EnvTrimmed(kEnvReleaseCheck).empty();
}

namespace detail {

void SetExecutablePathFunc(std::function<Result<std::string>()> func) {
  auto& s = seams();
  MutexLock lock(s.mu);
  s.exePath = std::move(func);
}

void SetRecordedSourceDir(std::optional<std::string> dir) {
  auto& s = seams();
  MutexLock lock(s.mu);
  s.sourceDir = std::move(dir);
}

Result<std::vector<std::string>> defaultSearchRoots() {
  auto exe = executablePath();
  if (!exe) return Fail(exe.error().Wrap("locate CLI executable"));
  char buf[PATH_MAX];
  // Resolves links, so a program started through a link in another folder is searched beside its
  // real file.
  if (!::realpath(exe->c_str(), buf))
    return Fail(SysError("realpath", *exe, errno).Wrap("resolve CLI executable " + Quote(*exe)));
  std::vector<std::string> roots{JoinPath(DirName(buf), "core")};
  std::string src = recordedSourceDir();
  if (!src.empty()) {
    // A source folder that cannot be made absolute is dropped without an error, as this root is
    // optional.
    if (auto abs = AbsPath(src)) roots.push_back(JoinPath(*abs, "core"));
  }
  return roots;
}

Result<std::string> requireFile(std::string_view pathIn) {
  std::string path = CleanPath(TrimSpace(pathIn));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(SysError("stat", path, errno));
  // A directory passes stat too, so it needs its own refusal. Execute permission is not looked at.
  if (S_ISDIR(st.st_mode)) return Fail(KindError(ErrBinaryNotFound, path + " is a directory"));
  return AbsPath(path);
}

// Works on its own copy of the options. With the check on, placeholders are disallowed and a key
// must be named by option or environment; the built-in key does not satisfy it.
Result<ResolveOptions> enforceReleaseGate(ResolveOptions opts) {
  if (!ReleaseArtifactCheck()) return opts;
  opts.AllowDevelopmentPlaceholder = false;
  if (FirstNonBlank({opts.PublicKeyPath, EnvTrimmed(kEnvPublicKey)}).empty())
    return Fail(std::string(kEnvReleaseCheck) + " is set but no production public key is configured; set " +
                kEnvPublicKey + " to a PEM file path or pass ResolveOptions.PublicKeyPath");
  return opts;
}

Result<Resolved> resolveManifest(std::string_view manifestPathIn, std::string_view source,
                                 const std::vector<std::string>& accepted, const ResolveOptions& optsIn) {
  std::string manifestPath = CleanPath(TrimSpace(manifestPathIn));
  Manifest m = KYN_TRY(LoadManifest(manifestPath));
  // Runs before a key is loaded, so a manifest for another platform is reported as that and not as
  // a signature problem.
  KYN_TRY(m.RequireTarget(accepted));
  ResolveOptions opts = KYN_TRY(enforceReleaseGate(optsIn));
  // Needed beside the cleared option: when no signature is required, the branch below skips
  // placeholders and would let one through.
  if (ReleaseArtifactCheck() && isPlaceholder(m.Signature)) return Fail(KindError(ErrDevelopmentPlaceholder));

  std::optional<PublicKey> key;
  std::string keyPath = FirstNonBlank({opts.PublicKeyPath, EnvTrimmed(kEnvPublicKey)});
  // A named key replaces the built-in one, and a key file that fails to load ends the call instead
  // of falling back.
  if (!keyPath.empty()) {
    key = KYN_TRY(LoadPublicKeyFromFile(keyPath));
  } else {
    key = DefaultPublicKey();
  }

  if (opts.RequireSignature) {
    KYN_TRY(m.CheckSignature(key, opts.AllowDevelopmentPlaceholder));
  } else if (key && !IsBlank(m.Signature) && !isPlaceholder(m.Signature)) {
    // An optional signature that is present must still be genuine.
    KYN_TRY(VerifySignature(*key, m));
  }

  KYN_TRY(m.RequireFeatures(opts.RequiredFeatures));
  std::string binary = KYN_TRY(m.BinaryPath(manifestPath));
  std::string path = KYN_TRY(requireFile(binary));
  if (opts.VerifyChecksum) KYN_TRY(m.VerifyBinary(path));

  Resolved r;
  r.Path = std::move(path);
  r.ManifestPath = std::move(manifestPath);
  // Has to precede the move of m below.
  r.Target = m.Target;
  r.Manifest = std::move(m);
  r.Source = std::string(source);
  return r;
}

}  // namespace detail

Result<Resolved> ResolveBinary(const ResolveOptions& opts) {
  std::string os = TrimSpace(opts.OS);
  if (os.empty()) os = BuildOS();
  std::string arch = TrimSpace(opts.Arch);
  if (arch.empty()) arch = BuildArch();
  const std::string target = TargetTriple(os, arch);

  std::string corePath = FirstNonBlank({opts.CorePath, EnvTrimmed(kEnvCorePath)});
  if (!corePath.empty()) {
    // A developer override: trusted as given, so it bypasses every check.
    std::string path = KYN_TRY(requireFile(corePath));
    log::Warn("sidecar.core_path_override",
              {{"path", path}, {"note", "running kyn-core without manifest, checksum or signature checks"}});
    Resolved r;
    r.Path = std::move(path);
    r.Target = target;
    r.Source = "KYN_CORE_PATH";
    return r;
  }

  std::string manifestPath = FirstNonBlank({opts.ManifestPath, EnvTrimmed(kEnvManifest)});
  if (!manifestPath.empty()) return resolveManifest(manifestPath, "KYN_CORE_MANIFEST", TargetTriples(os, arch), opts);

  std::vector<std::string> roots;
  std::string binDir = FirstNonBlank({opts.BinDir, EnvTrimmed(kEnvBinDir)});
  if (!binDir.empty()) roots.push_back(binDir);
  auto defaults = KYN_TRY(defaultSearchRoots());
  roots.insert(roots.end(), defaults.begin(), defaults.end());
  const auto triples = TargetTriples(os, arch);
  // Roots form the outer loop, so a musl build in the first root wins over a gnu build in the
  // second.
  for (const auto& root : roots) {
    if (IsBlank(root)) continue;
    for (const auto& triple : triples) {
      // Accepting just this triple refuses a manifest that sits in the gnu folder but names the
      // musl target.
      std::string candidate = JoinPath(JoinPath(root, triple), "manifest.json");
      // The first installation present decides; a broken one is not skipped.
      if (exists(candidate)) return resolveManifest(candidate, "search", {triple}, opts);
    }
  }

  auto embedded = materializeEmbedded(os, arch);
  // The cause, say a digest mismatch, is dropped here; calling materializeEmbedded directly
  // reports it.
  if (!embedded) return Fail(KindError(ErrBinaryNotFound, "target " + target));
  // Signature, features and release gate are still due: unpacking looked just at digest and
  // target.
  return resolveManifest(*embedded, "embedded", triples, opts);
}

}  // namespace kyn::sidecar
