/*
 * Exercises the unpacking of an embedded core build: first the default cache folder, then a
 * fixture that serves a signed fake build from memory into a temporary cache. Tests call
 * materializeEmbedded for the step alone and ResolveBinary for the whole search. The fixture swaps
 * process-wide hooks, so each of its tests starts from a freshly installed provider and cache
 * function. Failures are compared by full message text, so rewording an error breaks these cases.
 */
#include "coreapi/sidecar/embedded.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "coreapi/sidecar/locator.h"
#include "coreapi/sidecar/test_support.h"

namespace kyn::sidecar {
namespace {

using namespace testing;

TEST(DefaultEmbeddedCacheDir, UsesXdgCacheHomeThenHome) {
  ScopedEnv env;
  // Needs both variables unset, so it has to come before the loop below fills them.
  EXPECT_EQ(errText(defaultEmbeddedCacheDir()), "neither $XDG_CACHE_HOME nor $HOME are defined");
  struct Case {
    std::string xdg, home, want;
  } cases[] = {
      {"/var/cache/u", "/home/u", "/var/cache/u/kyn/core"},
      {"", "/home/u/", "/home/u/.cache/kyn/core"},
      {"relative/cache", "/home/u", "/home/u/.cache/kyn/core"},
  };
  for (const auto& c : cases) {
    env.Set("XDG_CACHE_HOME", c.xdg);
    env.Set("HOME", c.home);
    auto dir = defaultEmbeddedCacheDir();
    ASSERT_TRUE(dir) << dir.error().Message();
    EXPECT_EQ(*dir, c.want) << c.xdg << " " << c.home;
  }
}

// Permission bits without the file type. A failed stat leaves the zeroed struct, so the result is
// then 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Tells a kept copy from a rewritten one with equal bytes: writing goes through a new temporary
// file, so a rewrite changes the inode.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

// An embedded provider serving a signed build from memory, and a cache in a temp folder.
class Embedded : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file has to exist because the search runs the executable path through realpath, which
    // fails on a missing file.
    writeFile(d / "app/kyn-gui", "gui", 0755);
    seams = std::make_unique<ScopedSeams>(d / "app/kyn-gui", "");
    keyPath = d / "key.pem";
    writeFile(keyPath, key.PublicPEM());
    cache = d / "cache";
    installBuild();
  }
  void installBuild() {
    SetEmbeddedCacheDirFunc([this]() -> Result<std::string> { return cache; });
    setBuild(makeManifest(kGnu, kFakeCoreScript, &key), kFakeCoreScript);
  }
  void TearDown() override { seams.reset(); }

  void setBuild(const Manifest& m, std::string binary) {
    manifest = m;
    std::string manifestBytes = manifestJSON(m);
    // Both byte strings are copied into the lambda, so a later setBuild does not alter a provider
    // already installed; the counter is reached through this.
    SetEmbeddedProvider([=, this](std::string_view os, std::string_view arch, std::string& bin, std::string& man) {
      ++calls;
      if (os != "linux" || arch != "amd64") return false;
      bin = binary;
      man = manifestBytes;
      return true;
    });
  }
  std::string versionDir() { return cache + "/" + kGnu + "/" + sha256Hex(kFakeCoreScript).substr(0, 12); }
  ResolveOptions strict() {
    ResolveOptions o;
    o.VerifyChecksum = true;
    o.RequireSignature = true;
    o.PublicKeyPath = keyPath;
    return o;
  }

  TempDir d;
  ScopedEnv env;
  std::unique_ptr<ScopedSeams> seams;
  KeyPair key;
  std::string keyPath, cache;
  Manifest manifest;
  int calls = 0;
};

TEST_F(Embedded, MaterialisesIntoTheCacheAndResolvesFromThere) {
  auto r = ResolveBinary(strict());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Source, "embedded");
  EXPECT_EQ(r->Path, versionDir() + "/kyn-core");
  EXPECT_EQ(r->ManifestPath, versionDir() + "/manifest.json");
  EXPECT_EQ(r->Target, kGnu);
  // Checks the owner bits alone, since the umask may clear others from 0755.
  EXPECT_EQ(modeOf(r->Path) & 0700, 0700u);
  EXPECT_EQ(modeOf(r->ManifestPath) & 0111, 0u);
  EXPECT_FALSE(std::filesystem::exists(r->Path + ".tmp"));
  EXPECT_EQ(*FileSHA256(r->Path), sha256Hex(kFakeCoreScript));
}

TEST_F(Embedded, ReusesAnIntactCopyRewritesADamagedOneAndPrunesOldVersions) {
  auto first = detail::materializeEmbedded("linux", "amd64");
  ASSERT_TRUE(first) << first.error().Message();
  const std::string bin = versionDir() + "/kyn-core";
  const ino_t inode = inodeOf(bin);

  // Plays an older version: a sibling folder whose name is not the current 12-character key.
  writeFile(cache + "/" + kGnu + "/0123456789ab/kyn-core", "old", 0755);
  writeFile(cache + "/" + kGnu + "/stray-file", "kept");
  auto again = detail::materializeEmbedded("linux", "amd64");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(inodeOf(bin), inode);  // not rewritten
  EXPECT_FALSE(std::filesystem::exists(cache + "/" + kGnu + "/0123456789ab"));
  EXPECT_TRUE(std::filesystem::exists(cache + "/" + kGnu + "/stray-file"));

  // The manifest beside it is still intact, so it is the check of the file's own digest that
  // forces the rewrite.
  writeFile(bin, "damaged", 0755);
  ASSERT_TRUE(detail::materializeEmbedded("linux", "amd64"));
  EXPECT_EQ(*FileSHA256(bin), sha256Hex(kFakeCoreScript));
}

TEST_F(Embedded, RefusesABuildThatDoesNotMatchItsManifest) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string want;
  } cases[] = {
      {"no provider", [] { SetEmbeddedProvider(nullptr); },
       "core sidecar binary not found: no embedded core sidecar for linux/amd64"},
      {"provider has nothing",
       [] {
         SetEmbeddedProvider([](std::string_view, std::string_view, std::string&, std::string&) { return false; });
       },
       "core sidecar binary not found: embedded core sidecar empty"},
      {"empty bytes", [&] { setBuild(manifest, ""); }, "core sidecar binary not found: embedded core sidecar empty"},
      {"bytes differ from digest", [&] { setBuild(manifest, "other bytes"); },
       "core sidecar checksum mismatch: embedded binary sha256 mismatch with manifest"},
      {"other platform",
       [&] { setBuild(makeManifest("aarch64-apple-darwin", kFakeCoreScript, &key), kFakeCoreScript); },
       "core sidecar manifest target mismatch: got \"aarch64-apple-darwin\" want one of x86_64-unknown-linux-gnu, "
       "x86_64-unknown-linux-musl"},
      {"name leaves the version folder",
       [&] { setBuild(makeManifest(kGnu, kFakeCoreScript, &key, "../kyn-core"), kFakeCoreScript); },
       "core sidecar manifest invalid: embedded binary must be a plain file name, got \"../kyn-core\""},
      {"cache folder unknown",
       [&] { SetEmbeddedCacheDirFunc([]() -> Result<std::string> { return Fail("no cache"); }); }, "no cache"},
  };
  for (const auto& c : cases) {
    // Each case starts from the good build again, since the previous one replaced the provider,
    // the manifest or the cache function.
    installBuild();
    c.setup();
    EXPECT_EQ(errText(detail::materializeEmbedded("linux", "amd64")), c.want) << c.name;
    // The locator reports a failed embedded step as nothing found.
    EXPECT_EQ(errText(ResolveBinary(strict())), "core sidecar binary not found: target x86_64-unknown-linux-gnu")
        << c.name;
    // For the name ../kyn-core this is where a write out of the version folder would land.
    EXPECT_FALSE(std::filesystem::exists(cache + "/" + kGnu + "/kyn-core")) << c.name;
  }
}

TEST_F(Embedded, OnlyTheCoreExecutableGetsTheExecutableMode) {
  setBuild(makeManifest(kGnu, kFakeCoreScript, &key, "helper.bin"), kFakeCoreScript);
  ASSERT_TRUE(detail::materializeEmbedded("linux", "amd64"));
  EXPECT_EQ(modeOf(versionDir() + "/helper.bin") & 0111, 0u);
  // Trimmed and lower-cased this matches kyn-core.exe, so the mode is 0755, while the file keeps
  // its capitals. The digest and thus the folder are those of helper.bin, but no file there has
  // the new name yet, so the reuse check fails and the copy is written.
  setBuild(makeManifest(kGnu, kFakeCoreScript, &key, " KYN-CORE.exe"), kFakeCoreScript);
  ASSERT_TRUE(detail::materializeEmbedded("linux", "amd64"));
  EXPECT_EQ(modeOf(versionDir() + "/KYN-CORE.exe") & 0100, 0100u);
}

TEST_F(Embedded, AnInstallationOnDiskComesFirst) {
  // The search looks in core beside the program, here app/core, before it turns to the provider;
  // calls staying at 0 shows the provider was not consulted.
  installCore(d / "app/core", kGnu, makeManifest(kGnu, kFakeCoreScript, &key));
  auto r = ResolveBinary(strict());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Source, "search");
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace kyn::sidecar
