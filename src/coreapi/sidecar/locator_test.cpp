/*
 * Tests how the core executable is chosen and checked before anything starts it. Most tests lay
 * out installations, each a triple folder with a manifest and an executable, under a temporary
 * directory, then call ResolveBinary and compare the resolved record or the exact error text. The
 * Locator fixture points the running executable's path and the recorded source folder into that
 * directory and scrubs the environment, so a case finds just what it installed. Those seams, the
 * environment, the log sink and the working directory belong to the whole process, so tests that
 * change them must put them back and can't run side by side in one process.
 */
#include "coreapi/sidecar/locator.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/process.h"
#include "base/testing/run.h"
#include "coreapi/sidecar/test_support.h"

namespace kyn::sidecar {
namespace {

using namespace testing;

// The fallback after kGnu on x86-64 Linux; installing under it alone shows that the fallback is
// reached.
constexpr const char* kMusl = "x86_64-unknown-linux-musl";
// Expected in full both with and without the release gate, so the two paths must word the refusal
// alike.
const std::string kPlaceholderErr =
    "core sidecar signature is development placeholder, not a verified release signature";
// Expected when the gate is on and neither PublicKeyPath nor KYN_SIGNATURE_PUBLIC_KEY names a key
// file.
const std::string kGateErr =
    "KYN_RELEASE_ARTIFACT_CHECK is set but no production public key is configured; set KYN_SIGNATURE_PUBLIC_KEY "
    "to a PEM file path or pass ResolveOptions.PublicKeyPath";

// Both halves are trimmed and lower-cased before the lookup, so "Darwin" with " AMD64 " gives
// x86_64-apple-darwin. An unknown pair is joined as arch-os, as FreeBSD with amd64 gives
// amd64-freebsd. If either half is blank the triple is empty, not a fragment such as "amd64-".
TEST(TargetTriple, MapsKnownPairsAndFallsBackToArchDashOS) {
  struct Case {
    std::string os, arch, want;
  } cases[] = {
      {"windows", "amd64", "x86_64-pc-windows-msvc"},
      {"windows", "arm64", "aarch64-pc-windows-msvc"},
      {"darwin", "amd64", "x86_64-apple-darwin"},
      {"Darwin", " AMD64 ", "x86_64-apple-darwin"},
      {"darwin", "arm64", "aarch64-apple-darwin"},
      {"linux", "amd64", kGnu},
      {"linux", "arm64", "aarch64-unknown-linux-gnu"},
      {"linux", "riscv64", "riscv64-linux"},
      {"FreeBSD", "amd64", "amd64-freebsd"},
      {"", "amd64", ""},
      {"linux", " ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TargetTriple(c.os, c.arch), c.want) << c.os << "/" << c.arch;
}

// The first entry is the primary triple and the rest are fallbacks, so order is compared too.
// Linux goes from gnu to musl and Windows from msvc to gnu, while darwin and unknown pairs have a
// single entry. Blank input gives an empty list, not a list holding an empty text.
TEST(TargetTriples, AddsFallbacksInOrderOfPreference) {
  using V = std::vector<std::string>;
  EXPECT_EQ(TargetTriples("linux", "amd64"), (V{kGnu, kMusl}));
  EXPECT_EQ(TargetTriples(" Linux", "ARM64"), (V{"aarch64-unknown-linux-gnu", "aarch64-unknown-linux-musl"}));
  EXPECT_EQ(TargetTriples("windows", "amd64"), (V{"x86_64-pc-windows-msvc", "x86_64-pc-windows-gnu"}));
  EXPECT_EQ(TargetTriples("darwin", "amd64"), (V{"x86_64-apple-darwin"}));
  EXPECT_EQ(TargetTriples("darwin", "arm64"), (V{"aarch64-apple-darwin"}));
  EXPECT_EQ(TargetTriples("linux", "riscv64"), (V{"riscv64-linux"}));
  EXPECT_EQ(TargetTriples("", ""), V{});
  // Later tests leave OS and Arch unset and install under kGnu, so they depend on this being the
  // host's triple.
  EXPECT_EQ(TargetTriple(BuildOS(), BuildArch()), kGnu);  // the platform this is built and tested on
}

// A triple counts as installed when its folder under the root holds manifest.json. Root and
// triples are trimmed and the trimmed triple is returned; a blank triple is skipped, and a blank
// root finds nothing.
TEST(ExistingTargetTriple, FindsTheFirstInstalledTriple) {
  TempDir d;
  writeFile(d / ("core/" + std::string(kMusl) + "/manifest.json"), "{}");
  // A triple folder without manifest.json, which must not count as an installation.
  writeFile(d / "core/x86_64-apple-darwin/other.json", "{}");
  struct Case {
    std::string root;
    std::vector<std::string> triples;
    std::string want;
  } cases[] = {
      {d / "core", {kGnu, kMusl}, kMusl},
      {"  " + (d / "core") + " ", {" ", "  " + std::string(kMusl) + " "}, kMusl},
      {d / "core", {"x86_64-apple-darwin", kGnu}, ""},
      {d / "core", {}, ""},
      {" ", {kMusl}, ""},
      {"", {kMusl}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExistingTargetTriple(c.root, c.triples), c.want) << c.root;
}

// The text is not read as a yes or no: "0", "false" and " off " switch the check on just as "1"
// does. Unset, empty or whitespace leaves it off.
TEST(ReleaseArtifactCheck, IsOnForAnyNonBlankValue) {
  ScopedEnv env;
  // Relies on ScopedEnv having cleared the variable; a value inherited from the shell would fail
  // here.
  EXPECT_FALSE(ReleaseArtifactCheck());
  struct Case {
    std::string value;
    bool want;
  } cases[] = {{"", false}, {" \t", false}, {"1", true}, {"0", true}, {"false", true}, {" off ", true}};
  for (const auto& c : cases) {
    env.Set("KYN_RELEASE_ARTIFACT_CHECK", c.value);
    EXPECT_EQ(ReleaseArtifactCheck(), c.want) << "'" << c.value << "'";
  }
}

// Captures log lines for the test's duration.
struct CaptureLog : log::Sink {
  // Guards text; the test that reads it takes the same lock.
  Mutex mu;
  std::string text;
  void Write(std::string_view line) override {
    MutexLock lock(mu);
    text += line;
  }
};

// A scrubbed environment, a fake running executable in <tmp>/app/bin, a recorded
// source folder <tmp>/src, and a key pair whose public half is in <tmp>/key.pem.
class Locator : public ::testing::Test {
 protected:
  // The executable must exist on disk, because the locator resolves its real path and gives up
  // when that fails.
  void SetUp() override {
    exe = d / "app/bin/kyn-gui";
    writeFile(exe, "gui", 0755);
    // Held by pointer because the seams need exe, which is known only once the temporary folder
    // exists.
    seams = std::make_unique<ScopedSeams>(exe, d / "src");
    keyPath = d / "key.pem";
    writeFile(keyPath, key.PublicPEM());
  }
  // Drops the seams before the fixture's members, the folder they point into included, are
  // destroyed.
  void TearDown() override { seams.reset(); }

  // Derived from the folder of exe, not from exe itself. It is searched after BinDir and before
  // srcRoot().
  std::string exeRoot() { return d / "app/bin/core"; }
  std::string srcRoot() { return d / "src/core"; }
  // Signing comes last, because changing CoreVersion afterwards would break the signature. The
  // digest is that of kFakeCoreScript, so that script must be what gets installed. Tests use
  // coreVersion as a label to tell which installation was found.
  Manifest signedManifest(const std::string& target, const std::string& coreVersion = "0.9.1") {
    Manifest m = makeManifest(target, kFakeCoreScript, nullptr);
    m.CoreVersion = coreVersion;
    m.Signature = key.Sign(m);
    return m;
  }
  // The digest still matches the script, so a refusal of this manifest comes from its signature
  // text alone.
  Manifest placeholderManifest(const std::string& target) {
    Manifest m = makeManifest(target, kFakeCoreScript, nullptr);
    m.Signature = "unsigned-development-placeholder";
    return m;
  }
  // Checks both digest and signature against the fixture's own key. Naming a key file also
  // satisfies the release gate, so a test that expects the gate's key error must build its options
  // by hand.
  ResolveOptions strict() {
    ResolveOptions o;
    o.VerifyChecksum = true;
    o.RequireSignature = true;
    o.PublicKeyPath = keyPath;
    return o;
  }

  // Declared first and so destroyed last, after the members whose paths lie inside it.
  TempDir d;
  ScopedEnv env;
  std::unique_ptr<ScopedSeams> seams;
  KeyPair key;
  std::string exe, keyPath;
};

// The plain successful case, with the root given by BinDir. Path is the manifest's folder joined
// with its binary, and Source is "search" because no override named a file.
TEST_F(Locator, FindsASignedInstallationWithItsManifest) {
  std::string root = d / "bundle/core";
  installCore(root, kGnu, signedManifest(kGnu));
  ResolveOptions o = strict();
  o.BinDir = root;
  o.RequiredFeatures = {"stdio"};
  auto r = ResolveBinary(o);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Path, root + "/" + kGnu + "/kyn-core");
  EXPECT_EQ(r->ManifestPath, root + "/" + kGnu + "/manifest.json");
  EXPECT_EQ(r->Target, kGnu);
  EXPECT_EQ(r->Source, "search");
  ASSERT_TRUE(r->Manifest);
  EXPECT_EQ(r->Manifest->CoreVersion, "0.9.1");
}

#ifdef KYN_CORE_FAKE_PATH
// Runs the file that was found, which shows more than a matching digest. The root comes from
// KYN_CORE_BIN_DIR with BinDir unset, and the musl folder is chosen because no gnu one exists in
// any root.
TEST_F(Locator, FindsASignedKynCoreFakeAndItSpeaksFromThere) {
  // Allows up to 1 GiB, since the digest must cover the whole executable.
  auto bytes = ReadFile(KYN_CORE_FAKE_PATH, size_t{1} << 30);
  ASSERT_TRUE(bytes) << bytes.error().Message();
  std::string root = d / "core";
  // Manifest and installed file are made from the same bytes, otherwise the checksum test would
  // refuse the candidate.
  installCore(root, kMusl, makeManifest(kMusl, *bytes, &key), *bytes);
  writeFile(d / "script.json", R"({"stderr":"fake core started\n"})");

  env.Set("KYN_CORE_BIN_DIR", root);
  auto r = ResolveBinary(strict());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Path, root + "/" + kMusl + "/kyn-core");
  EXPECT_EQ(r->Target, kMusl);
  EXPECT_EQ(r->Source, "search");

  // Standard input reads nothing, and its end ends the fake.
  auto ran = kyn::testing::Run({.argv = {r->Path, "--stdio", "--script", d / "script.json"}});
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_TRUE(ran->status.Success());
  EXPECT_EQ(ran->err, "fake core started\n");
}
#endif

// Every row but "good" spoils one thing in a valid installation and expects the matching refusal.
// "good" shows that the setup itself passes, so a failure in another row comes from its own
// change.
TEST_F(Locator, RefusesCandidatesForEachReason) {
  const std::string root = d / "core";
  const std::string dir = root + "/" + kGnu;
  // Its signatures are well formed but do not match the public key in key.pem.
  KeyPair stranger;
  struct Case {
    std::string name;
    std::function<void(Manifest&)> edit;  // applied before signing
    // Runs once the signature exists, so a change to a signed fact, such as CoreVersion, makes
    // that signature wrong.
    std::function<void(Manifest&)> afterSigning;
    std::function<void()> disk;  // after installing
    // The exact message, empty for success. The malformed row leaves it empty because its message
    // ends in the JSON parser's own words.
    std::string want;
    // Null where no kind is asserted, as in the row whose message is a plain stat failure.
    const Error* kind;
  } cases[] = {
      {"good", nullptr, nullptr, nullptr, "", nullptr},
      {"target differs from its folder", [](Manifest& m) { m.Target = "aarch64-unknown-linux-gnu"; }, nullptr, nullptr,
       "core sidecar manifest target mismatch: got \"aarch64-unknown-linux-gnu\" want one of " + std::string(kGnu),
       &ErrTargetMismatch},
      {"executable changed after signing", nullptr, nullptr,
       [&] { writeFile(dir + "/kyn-core", "#!/bin/sh\necho tampered\n", 0755); },
       "core sidecar checksum mismatch: got sha256:" + sha256Hex("#!/bin/sh\necho tampered\n") +
           " want sha256:" + sha256Hex(kFakeCoreScript),
       &ErrChecksumMismatch},
      {"manifest changed after signing", nullptr, [](Manifest& m) { m.CoreVersion = "9.9.9"; }, nullptr,
       "core sidecar signature invalid: Ed25519 signature verification failed", &ErrSignatureInvalid},
      {"signed by another key", nullptr, [&](Manifest& m) { m.Signature = stranger.Sign(m); }, nullptr,
       "core sidecar signature invalid: Ed25519 signature verification failed", &ErrSignatureInvalid},
      {"unsigned", nullptr, [](Manifest& m) { m.Signature.clear(); }, nullptr, "core sidecar signature missing",
       &ErrSignatureMissing},
      {"placeholder", nullptr, [](Manifest& m) { m.Signature = "unsigned-development-placeholder"; }, nullptr,
       kPlaceholderErr, &ErrDevelopmentPlaceholder},
      {"feature missing", [](Manifest& m) { m.Features = {"events"}; }, nullptr, nullptr,
       "core sidecar manifest missing required feature: stdio", &ErrMissingFeature},
      {"executable missing", nullptr, nullptr, [&] { std::filesystem::remove(dir + "/kyn-core"); },
       "stat " + dir + "/kyn-core: No such file or directory", nullptr},
      {"executable is a folder", [](Manifest& m) { m.Binary = "."; }, nullptr, nullptr,
       "core sidecar binary not found: " + dir + " is a directory", &ErrBinaryNotFound},
      {"manifest malformed", nullptr, nullptr, [&] { writeFile(dir + "/manifest.json", "{\"schema_version\":"); }, "",
       &ErrManifestInvalid},
  };
  for (const auto& c : cases) {
    // Clears what the previous row changed on disk, such as its altered executable or manifest.
    std::filesystem::remove_all(root);
    Manifest m = makeManifest(kGnu, kFakeCoreScript, nullptr);
    // With Binary set to "." the joined path is the triple folder itself, which is why that row's
    // message names dir as a directory.
    if (c.edit) c.edit(m);
    // Signing after `edit` keeps the signature valid, so the wrong target or missing feature is
    // refused by its own check and not by the signature's.
    m.Signature = key.Sign(m);
    if (c.afterSigning) c.afterSigning(m);
    installCore(root, kGnu, m);
    if (c.disk) c.disk();
    ResolveOptions o = strict();
    o.BinDir = root;
    o.RequiredFeatures = {"stdio"};
    auto r = ResolveBinary(o);
    // The text after the prefix comes from the JSON library, so it is not pinned.
    if (c.kind == &ErrManifestInvalid) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().Message().starts_with("core sidecar manifest invalid: ")) << r.error().Message();
    } else {
      EXPECT_EQ(errText(r), c.want) << c.name;
    }
    if (c.kind && !r) {
      EXPECT_TRUE(errors::Is(r.error(), *c.kind)) << c.name;
    }
  }
}

TEST_F(Locator, ANonExecutableCandidateIsLeftForTheStartToRefuse) {
  // The locator vouches for the file's identity, not its mode; starting it reports the mode.
  std::string root = d / "core";
  installCore(root, kGnu, signedManifest(kGnu), kFakeCoreScript, 0644);
  ResolveOptions o = strict();
  o.BinDir = root;
  auto r = ResolveBinary(o);
  ASSERT_TRUE(r) << r.error().Message();
  // Holds for root too: Linux grants X_OK on a regular file only if at least one execute bit is
  // set.
  EXPECT_NE(::access(r->Path.c_str(), X_OK), 0);
  ProcessOptions po;
  po.argv = {r->Path};
  auto p = Process::Start(po);
  // Either Start itself or the child's exit status may report the failure; both are accepted.
  EXPECT_TRUE(!p || !(*p)->Wait().Success());
}

// The roots hold the same script under different CoreVersion labels, so the version found names
// the winning root. The search goes root by root and tries all triples in one before moving on, so
// musl in the first root beats gnu in the second.
TEST_F(Locator, SearchRootsAreTriedInOrderAndTheFirstInstallationDecides) {
  const std::string binDir = d / "bindir";
  struct Case {
    std::string name;
    bool inBinDir, inExe, inSrc;
    std::string binDirTriple;
    std::string wantVersion;
  } cases[] = {
      {"bin dir first", true, true, true, kGnu, "bindir"},
      {"then the executable's core folder", false, true, true, kGnu, "exe"},
      {"then the source folder", false, false, true, kGnu, "src"},
      {"a fallback triple in an earlier root beats a later root", true, true, false, kMusl, "bindir"},
  };
  for (const auto& c : cases) {
    // An installation left by an earlier row could win the search, so the three roots are emptied
    // first.
    for (auto r : {binDir, exeRoot(), srcRoot()}) std::filesystem::remove_all(r);
    if (c.inBinDir) installCore(binDir, c.binDirTriple, signedManifest(c.binDirTriple, "bindir"));
    if (c.inExe) installCore(exeRoot(), kGnu, signedManifest(kGnu, "exe"));
    if (c.inSrc) installCore(srcRoot(), kGnu, signedManifest(kGnu, "src"));
    // Set even when the row installs nothing there; a root that doesn't exist is passed over
    // without an error.
    env.Set("KYN_CORE_BIN_DIR", binDir);
    auto r = ResolveBinary(strict());
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    EXPECT_EQ(r->Manifest->CoreVersion, c.wantVersion) << c.name;
    EXPECT_EQ(r->Source, "search");
  }

  // Within one root the primary triple is preferred.
  std::filesystem::remove_all(binDir);
  // Musl is created first, so finding gnu shows the order of triples at work and not the order of
  // creation.
  installCore(binDir, kMusl, signedManifest(kMusl, "musl"));
  installCore(binDir, kGnu, signedManifest(kGnu, "gnu"));
  ResolveOptions o = strict();
  o.BinDir = " " + binDir + " ";
  // BinDir wins over this variable. The executable's root still holds the last row's "exe"
  // installation, so finding "gnu" shows that the padded BinDir was trimmed and searched.
  env.Set("KYN_CORE_BIN_DIR", d / "elsewhere");
  auto r = ResolveBinary(o);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Manifest->CoreVersion, "gnu");
}

// The first folder with a manifest.json settles the search even when that manifest can't be read
// as JSON. Moving on to the valid installation beside the executable would hide the fault and
// start a different core from the one configured.
TEST_F(Locator, ABrokenFirstInstallationHidesLaterOnes) {
  writeFile(d / ("bindir/" + std::string(kGnu) + "/manifest.json"), "not json");
  installCore(exeRoot(), kGnu, signedManifest(kGnu));
  ResolveOptions o = strict();
  o.BinDir = d / "bindir";
  auto r = ResolveBinary(o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), ErrManifestInvalid)) << r.error().Message();
}

// BinDir holds a valid installation, yet the resolve fails: the executable's path is needed to
// build the default roots, and an error there is not skipped.
TEST_F(Locator, FailsWhenTheRunningExecutableCannotBeLocated) {
  installCore(d / "bindir", kGnu, signedManifest(kGnu));
  ResolveOptions o = strict();
  o.BinDir = d / "bindir";

  detail::SetExecutablePathFunc([]() -> Result<std::string> { return Fail("no such process"); });
  EXPECT_EQ(errText(ResolveBinary(o)), "locate CLI executable: no such process");

  // Here the path is reported but nothing exists at it, so the second step, resolving links with
  // realpath, is the one that fails.
  std::string gone = d / "app/bin/removed";
  detail::SetExecutablePathFunc([gone]() -> Result<std::string> { return gone; });
  EXPECT_EQ(errText(ResolveBinary(o)),
            "resolve CLI executable \"" + gone + "\": realpath " + gone + ": No such file or directory");
}

// links/kyn-gui points to app/bin/kyn-gui, so the root is app/bin/core and not links/core. A core
// installed beside the real program is thus found when it is started through a link.
TEST_F(Locator, DefaultRootsFollowLinksToTheRealExecutable) {
  std::string link = d / "links/kyn-gui";
  std::filesystem::create_directories(d / "links");
  std::filesystem::create_symlink(exe, link);
  detail::SetExecutablePathFunc([link]() -> Result<std::string> { return link; });
  auto roots = detail::defaultSearchRoots();
  ASSERT_TRUE(roots) << roots.error().Message();
  EXPECT_EQ(*roots, (std::vector<std::string>{exeRoot(), srcRoot()}));

  // An empty folder must not become a root of its own, since a bare "core" would be looked up in
  // the working directory.
  detail::SetRecordedSourceDir("");
  EXPECT_EQ(*detail::defaultSearchRoots(), (std::vector<std::string>{exeRoot()}));
}

// The message names the primary triple alone, although the musl fallback was searched as well.
TEST_F(Locator, NothingFoundNamesTheTarget) {
  ResolveOptions o = strict();
  auto r = ResolveBinary(o);
  EXPECT_EQ(errText(r), "core sidecar binary not found: target x86_64-unknown-linux-gnu");
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), ErrBinaryNotFound));

  // A Linux installation does not satisfy another platform.
  installCore(exeRoot(), kGnu, signedManifest(kGnu));
  // OS and Arch replace the host's values and are matched without regard to letter case.
  o.OS = "Darwin";
  o.Arch = "AMD64";
  EXPECT_EQ(errText(ResolveBinary(o)), "core sidecar binary not found: target x86_64-apple-darwin");
}

// A path given by CorePath or KYN_CORE_PATH skips the manifest, digest and signature checks: a
// text file with mode 0644 resolves even under strict(). It must exist and not be a directory. No
// manifest is reported, Target is the host's primary triple, and the use is logged as a warning.
TEST_F(Locator, ExplicitExecutableIsTrustedAsGivenAndLogged) {
  auto capture = std::make_shared<CaptureLog>();
  // The sink is shared by the process, so the old one is kept and put back before the captured
  // text is read.
  auto previous = log::CurrentSink();
  log::SetSink(capture);
  writeFile(d / "tools/anything", "not even a program", 0644);
  std::filesystem::create_directories(d / "folder");
  env.Set("KYN_RELEASE_ARTIFACT_CHECK", "1");                 // the gate does not apply to this override
  env.Set("KYN_CORE_MANIFEST", d / "missing/manifest.json");  // never read

  struct Case {
    std::string option, envValue, want;
  } cases[] = {
      {d / "tools/anything", "", ""},
      {"  ", " " + (d / "tools/../tools/anything") + " ", ""},
      {d / "folder", "", "core sidecar binary not found: " + (d / "folder") + " is a directory"},
      {d / "tools/none", "", "stat " + (d / "tools/none") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    env.Set("KYN_CORE_PATH", c.envValue);
    ResolveOptions o = strict();
    // A blank option gives way to the variable. In the second row "  " is passed over, and the
    // variable's text is trimmed and cleaned from tools/../tools/anything to tools/anything.
    o.CorePath = c.option;
    auto r = ResolveBinary(o);
    EXPECT_EQ(errText(r), c.want) << c.option << c.envValue;
    if (!r) continue;
    EXPECT_EQ(r->Path, d / "tools/anything");
    // Reported under the variable's name even when the option supplied the path.
    EXPECT_EQ(r->Source, "KYN_CORE_PATH");
    EXPECT_EQ(r->Target, kGnu);
    EXPECT_TRUE(r->ManifestPath.empty());
    EXPECT_FALSE(r->Manifest);
  }
  log::SetSink(previous);
  MutexLock lock(capture->mu);
  EXPECT_NE(capture->text.find("\"level\":\"WARN\""), std::string::npos) << capture->text;
  EXPECT_NE(capture->text.find("sidecar.core_path_override"), std::string::npos) << capture->text;
  EXPECT_NE(capture->text.find(d / "tools/anything"), std::string::npos) << capture->text;
}

// The returned path must stay valid if the working directory changes later. "./sub/../kyn-core" is
// cleaned as text to work/kyn-core, which works although no sub folder exists; opening the
// uncleaned path would fail.
TEST_F(Locator, RelativeExplicitExecutableBecomesAbsolute) {
  writeFile(d / "work/kyn-core", "x", 0755);
  std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(d / "work");
  ResolveOptions o;
  o.CorePath = "./sub/../kyn-core";
  auto r = ResolveBinary(o);
  // Restored before the assertions, since a failing ASSERT_TRUE returns at once and would leave
  // the process in the temporary folder.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Path, d / "work/kyn-core");
}

// The target written in the manifest is checked against the host's triples, not against the
// folder's name, so a musl manifest in any-folder passes. The explicit manifest also wins over the
// gnu installation that a search would find.
TEST_F(Locator, ExplicitManifestChecksAgainstThePlatformTriples) {
  std::string path = installCore(d / "pkg", "any-folder", signedManifest(kMusl));
  installCore(exeRoot(), kGnu, signedManifest(kGnu, "not this one"));
  env.Set("KYN_CORE_MANIFEST", d / "pkg/any-folder/../any-folder/manifest.json");
  auto r = ResolveBinary(strict());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Source, "KYN_CORE_MANIFEST");
  EXPECT_EQ(r->ManifestPath, path);
  EXPECT_EQ(r->Target, kMusl);

  ResolveOptions o = strict();
  // KYN_CORE_MANIFEST still names the valid package, so the mismatch shows that the option wins
  // over the variable.
  o.ManifestPath = installCore(d / "pkg2", "x", signedManifest("aarch64-apple-darwin"));
  EXPECT_EQ(errText(ResolveBinary(o)),
            "core sidecar manifest target mismatch: got \"aarch64-apple-darwin\" want one of "
            "x86_64-unknown-linux-gnu, x86_64-unknown-linux-musl");
}

// The gate forces the signature check and withdraws the placeholder allowance, whatever the
// options say. It also needs a key file named by option or variable. Without one the key error
// comes first, even for a placeholder build that would be refused anyway.
TEST_F(Locator, ReleaseGateNeedsAKeyFileAndRefusesThePlaceholder) {
  installCore(exeRoot(), kGnu, signedManifest(kGnu));
  std::string placeholderManifest = installCore(d / "dev", kGnu, this->placeholderManifest(kGnu));
  // "0" still switches the gate on, as any non-blank value does.
  env.Set("KYN_RELEASE_ARTIFACT_CHECK", "0");

  struct Case {
    std::string name;
    bool explicitManifest;  // the placeholder build via KYN_CORE_MANIFEST, else the signed search result
    std::string optionKey, envKey;
    bool requireSignature, allowPlaceholder;
    std::string want;
  } cases[] = {
      {"no key, search", false, "", "", true, false, kGateErr},
      {"no key, explicit manifest", true, "", "", false, true, kGateErr},
      {"key option", false, keyPath, "", true, false, ""},
      {"key variable", false, "", keyPath, true, false, ""},
      {"placeholder without signature required", true, keyPath, "", false, false, kPlaceholderErr},
      {"placeholder allowance is overridden", true, "", keyPath, true, true, kPlaceholderErr},
  };
  for (const auto& c : cases) {
    env.Set("KYN_SIGNATURE_PUBLIC_KEY", c.envKey);
    ResolveOptions o;
    o.VerifyChecksum = true;
    o.RequireSignature = c.requireSignature;
    o.AllowDevelopmentPlaceholder = c.allowPlaceholder;
    o.PublicKeyPath = c.optionKey;
    if (c.explicitManifest) o.ManifestPath = placeholderManifest;
    EXPECT_EQ(errText(ResolveBinary(o)), c.want) << c.name;
  }
}

// An available key is used even when a signature is optional, so a forged signature fails while an
// absent one or the placeholder passes. Once a signature is required, the allowance excuses the
// placeholder but not an absent signature.
TEST_F(Locator, SignaturePolicyWithoutTheGate) {
  installCore(exeRoot(), kGnu, placeholderManifest(kGnu));
  Manifest unsignedM = makeManifest(kGnu, kFakeCoreScript, nullptr);
  std::string unsignedPath = installCore(d / "unsigned", kGnu, unsignedM);
  Manifest forged = makeManifest(kGnu, kFakeCoreScript, nullptr);
  // The temporary key pair gives a well-formed signature that key.pem can't confirm.
  forged.Signature = KeyPair().Sign(forged);
  std::string forgedPath = installCore(d / "forged", kGnu, forged);

  struct Case {
    std::string name, manifest;
    bool requireSignature, allowPlaceholder;
    std::string key, want;
  } cases[] = {
      {"placeholder, optional signature", "", false, false, keyPath, ""},
      {"placeholder, required, allowed", "", true, true, keyPath, ""},
      {"placeholder, required, refused", "", true, false, keyPath, kPlaceholderErr},
      {"unsigned, optional signature", unsignedPath, false, false, keyPath, ""},
      {"unsigned, required", unsignedPath, true, true, keyPath, "core sidecar signature missing"},
      {"forged, optional signature, key known", forgedPath, false, false, keyPath,
       "core sidecar signature invalid: Ed25519 signature verification failed"},
      {"missing key file fails even when optional", "", false, false, d / "nokey.pem",
       "read public key file " + (d / "nokey.pem") + ": open " + (d / "nokey.pem") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    ResolveOptions o;
    // Left empty, this sends the row to the search, which finds the placeholder build beside the
    // executable.
    o.ManifestPath = c.manifest;
    o.RequireSignature = c.requireSignature;
    o.AllowDevelopmentPlaceholder = c.allowPlaceholder;
    // A key file that is named but missing is an error even for a placeholder, which would never
    // be verified with it.
    env.Set("KYN_SIGNATURE_PUBLIC_KEY", c.key);
    EXPECT_EQ(errText(ResolveBinary(o)), c.want) << c.name;
  }
}

TEST_F(Locator, RequiredSignatureWithoutAnyKeyFails) {
  // A key built in would give the locator something to verify with, and the message expected below
  // would no longer apply.
  if (DefaultPublicKey()) GTEST_SKIP() << "this build carries a production key";
  installCore(exeRoot(), kGnu, signedManifest(kGnu));
  ResolveOptions o;
  o.RequireSignature = true;
  EXPECT_EQ(errText(ResolveBinary(o)), "core sidecar signature invalid: no verification key configured");
  o.RequireSignature = false;  // nothing to check the signature with, and none was asked for
  EXPECT_TRUE(ResolveBinary(o));
}

}  // namespace
}  // namespace kyn::sidecar
