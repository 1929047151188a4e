/*
 * Builds real tar.gz archives and signing keys in temporary folders, then runs the installer, the
 * extractor and the relauncher on them. InstallFixture lays out an old build and a signed archive
 * of a newer one; its options() swaps the relaunch, folder and desktop steps for lambdas that only
 * record their arguments, so a test can read afterwards what was asked for. Renames stay real
 * unless a test replaces them. The extraction tests skip the fixture and hand their own archives
 * straight to extractArchive, and the relaunch test starts an actual process.
 */
#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "base/base64.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "base/wait_until.h"
#include "update/download.h"
#include "update/test_support.h"

namespace kyn::update {
namespace {

namespace fs = std::filesystem;
using kyn::testing::TempDir;

// One archive member. Kind defaults to File, so a name and a body are enough for plain files; for
// Dir the content is not used.
struct Entry {
  std::string name;
  std::string content;  // file body, or a link's target
  enum Kind { File, Dir, Symlink, Hardlink } kind = File;
};

// Names and link targets are passed on as given, which lets a test ask for paths that climb out of
// the folder. ASSERT_EQ needs a void function and on failure leaves only this helper, not the
// calling test.
void writeTarGz(const std::string& path, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_perm(en, 0755);
        // The size has to be known before the header is written, because a tar header precedes the
        // body and states its length.
        archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Dir:
        archive_entry_set_filetype(en, AE_IFDIR);
        archive_entry_set_perm(en, 0755);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.content.c_str());
        break;
      case Entry::Hardlink:
        // libarchive has no file type for hard links: an entry becomes one by having a hardlink
        // target. It gets no size, and no body is written for it below.
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.content.c_str());
        break;
    }
    archive_write_header(a, en);
    if (e.kind == Entry::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(en);
  }
  // Closing writes the end of the archive and flushes the gzip stream, so the file is complete
  // only after this call.
  archive_write_close(a);
  archive_write_free(a);
}

// A signing key made for the test, and the public half as the build would carry it.
struct Signer {
  // Has to start as null, since EVP_PKEY_keygen allocates a key only when it is handed a null
  // pointer. The destructor frees it.
  EVP_PKEY* key = nullptr;
  Signer() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
  }
  ~Signer() { EVP_PKEY_free(key); }
  std::string publicKey() const {
    // A raw Ed25519 public key is 32 bytes; it is encoded bare, without any DER or PEM wrapping.
    std::string raw(32, '\0');
    size_t len = raw.size();
    EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &len);
    return Base64Encode(raw);
  }
  // Writes the signature as base64 text to the file's name plus ".sig", replacing one already
  // there. The test with a foreign key depends on that replacement.
  void sign(const std::string& file) const {
    std::string data = ReadFile(file).value();
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest argument must be null and the whole message goes
    // through the one-shot EVP_DigestSign.
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(md);
    ASSERT_TRUE(WriteFileAtomic(file + ".sig", Base64Encode(sig) + "\n"));
  }
};

// An installed build under <tmp>/opt/kyn and a signed release archive of a newer one
// in <tmp>/cache.
struct InstallFixture {
  TempDir tmp;
  Signer signer;
  fs::path root, archive;
  std::string digest;
  std::vector<std::vector<std::string>> relaunched;
  std::vector<std::string> opened;
  // (installation, program, the program then in place) of each desktop entry refresh.
  std::vector<std::vector<std::string>> registered;

  InstallFixture() {
    root = tmp / "opt/kyn";
    fs::create_directories(root / "bin");
    (void)WriteFileAtomic((root / kInstallMarker).string(), "old\n");
    (void)WriteFileAtomic((root / "bin" / "kyn-gui").string(), "old gui", 0755);
    fs::create_directories(tmp / "cache");
    archive = tmp / "cache/kyn-agent_1.2.0_linux-amd64.tar.gz";
    // The top folder has a versioned name, unlike the installed "kyn", so a passing swap also
    // shows that the folder takes over the old name.
    writeTarGz(archive.string(), {{"kyn_1.2.0_linux-amd64/", "", Entry::Dir},
                                  {"kyn_1.2.0_linux-amd64/.kyn-install", "new\n"},
                                  {"kyn_1.2.0_linux-amd64/bin/kyn-gui", "new gui"},
                                  {"kyn_1.2.0_linux-amd64/bin/kyn-team", "new team"},
                                  {"kyn_1.2.0_linux-amd64/bin/gui", "kyn-gui", Entry::Symlink}});
    // Signature and digest are both taken from the finished file; a later change to the archive
    // would invalidate the two of them.
    signer.sign(archive.string());
    digest = fileSHA256(archive.string()).value();
  }
  // The lambdas capture this fixture, so it must outlive the options. The rename member is left
  // empty, which selects the default.
  InstallOptions options() {
    InstallOptions o;
    o.exePath = (root / "bin" / "kyn-gui").string();
    o.expectedDigest = digest;
    o.publicKey = signer.publicKey();
    o.channel = "stable";
    o.relaunchArgs = {"--from-update"};
    o.relaunch = [this](const std::vector<std::string>& argv) {
      relaunched.push_back(argv);
      return Ok();
    };
    o.openFolder = [this](const std::string& folder) {
      opened.push_back(folder);
      return Ok();
    };
    // Reads the program at the moment of the call, which records whether the swap had already
    // happened. It then fails on purpose, so every successful install in these tests also gets
    // past a failed refresh.
    o.registerDesktop = [this](const std::string& installRoot, const std::string& program) -> Status {
      registered.push_back({installRoot, program, ReadFile(program).value_or("")});
      return Fail("no desktop here");
    };
    return o;
  }
  // A missing program reads as an empty string, so a lost installation shows up as a failed
  // comparison.
  std::string gui() const { return ReadFile((root / "bin" / "kyn-gui").string()).value_or(""); }
  // Nothing but the installation itself is left beside it.
  std::vector<std::string> siblings() const {
    std::vector<std::string> out;
    // Directory order is unspecified; the tests can compare the list directly because they expect
    // a single name.
    for (const auto& e : fs::directory_iterator(root.parent_path())) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST(LinuxInstall, SwapsTheNewBuildInAndRelaunchesIt) {
  InstallFixture f;
  auto st = installLinuxUpdate(f.archive.string(), f.options());
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(f.gui(), "new gui");
  EXPECT_EQ(ReadFile((f.root / "bin" / "kyn-team").string()).value_or(""), "new team");
  EXPECT_EQ(fs::read_symlink(f.root / "bin" / "gui"), "kyn-gui");
  // Neither the extracted folder nor the replaced build may remain next to the installation.
  EXPECT_EQ(f.siblings(), (std::vector<std::string>{"kyn"}));
  ASSERT_EQ(f.relaunched.size(), 1u);
  EXPECT_EQ(f.relaunched[0], (std::vector<std::string>{(f.root / "bin" / "kyn-gui").string(), "--from-update"}));
  EXPECT_TRUE(f.opened.empty());
  // The desktop entry is made the new build's before it starts; its failure stops nothing.
  EXPECT_EQ(
      f.registered,
      (std::vector<std::vector<std::string>>{{f.root.string(), (f.root / "bin" / "kyn-gui").string(), "new gui"}}));
}

// Lets the first rename through, fails the second and lets the third through, so the rollback runs
// on real folders.
TEST(LinuxInstall, AFailedSwapPutsTheOldBuildBackAndOpensTheFolder) {
  InstallFixture f;
  auto o = f.options();
  int calls = 0;
  o.rename = [&](const char* from, const char* to) {
    if (++calls == 2) {  // the new build into place
      errno = EXDEV;
      return -1;
    }
    return ::rename(from, to);
  };
  auto st = installLinuxUpdate(f.archive.string(), o);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("自动替换未能完成（启用新版本失败: ")) << st.error().Message();
  // The three calls are the old build moved aside, the failed move of the new one, and the old
  // build moved back.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(f.gui(), "old gui");
  EXPECT_EQ(f.siblings(), (std::vector<std::string>{"kyn"}));
  EXPECT_EQ(f.opened, (std::vector<std::string>{f.archive.parent_path().string()}));
  EXPECT_TRUE(f.relaunched.empty());
  EXPECT_TRUE(f.registered.empty());
}

// Digest and signature are still good here, so the missing marker alone causes the failure. The
// search covers bin, kyn, opt and the temporary folder, and none of them holds one.
TEST(LinuxInstall, OutsideAnInstallationTheFolderIsOpenedInstead) {
  InstallFixture f;
  fs::remove(f.root / kInstallMarker);
  auto st = installLinuxUpdate(f.archive.string(), f.options());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("已打开安装包所在文件夹"), std::string::npos);
  EXPECT_EQ(f.gui(), "old gui");
  EXPECT_EQ(f.opened.size(), 1u);
}

// Each case breaks the proof of the archive in one way. Unlike a failed swap, such a failure must
// not open the folder, because that would invite the user to install the unproven archive by hand.
TEST(LinuxInstall, RefusesAnArchiveItCannotProve) {
  struct Case {
    std::string name;
    std::function<void(InstallFixture&, InstallOptions&)> spoil;
    std::string error;
  } cases[] = {
      {"digest", [](InstallFixture&, InstallOptions& o) { o.expectedDigest = std::string(64, '0'); }, "sha256 不匹配"},
      {"signature by another key",
       [](InstallFixture& f, InstallOptions&) {
         // The signature is well formed and matches the file, but belongs to a key other than the
         // one in the options.
         Signer other;
         other.sign(f.archive.string());
       },
       "更新包签名校验未通过"},
      {"no signature", [](InstallFixture& f, InstallOptions&) { fs::remove(f.archive.string() + ".sig"); },
       "更新包缺少签名"},
      {"no signature, outside an installation",
       [](InstallFixture& f, InstallOptions&) {
         fs::remove(f.archive.string() + ".sig");
         // Two things are wrong now, and the signature error has to win: the archive is checked
         // before the lack of an installation may lead to opening the folder.
         fs::remove(f.root / kInstallMarker);
       },
       "更新包缺少签名"},
  };
  // Spoiling deletes or overwrites files, so each case needs a fixture of its own.
  for (const auto& c : cases) {
    InstallFixture f;
    auto o = f.options();
    c.spoil(f, o);
    auto st = installLinuxUpdate(f.archive.string(), o);
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().Message().starts_with(c.error)) << c.name << ": " << st.error().Message();
    EXPECT_EQ(f.gui(), "old gui") << c.name;
    EXPECT_TRUE(f.opened.empty()) << c.name;
  }
}

TEST(LinuxInstall, WithoutAReleaseKeyTheFolderIsOpenedForInstallingByHand) {
  InstallFixture f;
  auto o = f.options();
  o.publicKey.clear();
  // With the signature gone too, the expected message shows that the missing key decides the
  // outcome, not the missing signature.
  fs::remove(f.archive.string() + ".sig");
  auto st = installLinuxUpdate(f.archive.string(), o);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "自动替换未能完成（此版本未内置更新签名公钥，只能手动安装更新）。已打开安装包所在文件夹：请先退出 KYN "
            "Agent，再手动解压并替换安装目录完成安装");
  EXPECT_EQ(f.opened, (std::vector<std::string>{f.archive.parent_path().string()}));
  EXPECT_EQ(f.gui(), "old gui");
  EXPECT_EQ(f.siblings(), (std::vector<std::string>{"kyn"}));
  EXPECT_TRUE(f.relaunched.empty());

  // An archive whose digest does not match is not offered at all.
  InstallFixture g;
  auto spoiled = g.options();
  spoiled.publicKey.clear();
  spoiled.expectedDigest = std::string(64, '0');
  ASSERT_FALSE(installLinuxUpdate(g.archive.string(), spoiled));
  EXPECT_TRUE(g.opened.empty());
}

// Key and signature are missing just as in the stable-channel test above; only the channel
// differs, and the matching digest is then enough.
TEST(LinuxInstall, ADevBuildWithoutAKeyInstallsOnTheDigest) {
  InstallFixture f;
  auto o = f.options();
  o.publicKey.clear();
  o.channel = "dev";
  fs::remove(f.archive.string() + ".sig");
  ASSERT_TRUE(installLinuxUpdate(f.archive.string(), o));
  EXPECT_EQ(f.gui(), "new gui");
}

// The targets are chosen by where they resolve. From stage/app, "../../outside" lands beside
// stage. A hard link's target counts from the archive's root instead, so a single ".." already
// leaves. In the first case a harmless entry comes first, and the archive must still be refused.
TEST(Extraction, RefusesEntriesThatLeaveTheFolder) {
  struct Case {
    std::string name;
    std::vector<Entry> entries;
  } cases[] = {
      {"dot-dot", {{"app/ok", "x"}, {"app/../../escaped", "x"}}},
      {"absolute", {{"/tmp/kyn-absolute-escape", "x"}}},
      {"link out", {{"app/l", "../../outside", Entry::Symlink}}},
      {"absolute link", {{"app/l", "/etc", Entry::Symlink}}},
      {"hard link out", {{"app/h", "../outside", Entry::Hardlink}}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    fs::create_directories(tmp / "stage");
    std::string archive = tmp / "a.tar.gz";
    writeTarGz(archive, c.entries);
    auto st = extractArchive(archive, tmp / "stage");
    EXPECT_FALSE(st) << c.name;
    // "app/../../escaped" under stage would end up here, next to the stage folder.
    EXPECT_FALSE(fs::exists(tmp / "escaped")) << c.name;
    EXPECT_FALSE(fs::exists("/tmp/kyn-absolute-escape")) << c.name;
  }
}

// A damaged archive for which libarchive has no message (found by fuzzing) is refused,
// not a crash of the updater.
TEST(Extraction, RefusesADamagedArchiveWithoutAMessage) {
  static const char kDamaged[] =
      "\x1f\x8b\x08\x00\x95\xc4\x20\x6b\x02\xff\xed\xd1\x31\x0a\x83\x40\x10\x05\xd0\x39\x8a\x27\xd0\x98"
      "\x5d\xd6\xf3\x6c\x61\x95\x26\x98\x04\x3c\x7e\x96\x94\x92\xd6\x60\xf0\x3d\x06\xfe\x74\x33\xf0\x6b"
      "\xec\xef\xd2\x94\x9c\x3f\xd9\x6c\xf3\xcb\x3e\xa5\x29\x45\x77\xed\xfb\xa1\xcd\x6d\x9e\xef\xfb\x3d"
      "\xf7\x7a\x3c\xeb\xd2\x4e\xc6\x39\xd5\x61\x3d\x40\xff\xe3\xa6\xff\xce\xf5\x90\x7e\x29\xcb\xd4\xa6"
      "\xfe\x4d\xec\x8b\x34\x57\x87\x31\xe6\xea\xef\x42\x08\x6f\xfa\xbb\xc7\xfe\x46\x28\x00\x00";
  TempDir tmp;
  fs::create_directories(tmp / "stage");
  std::string archive = tmp / "a.tar.gz";
  // The data contains zero bytes, so its length is given explicitly; the minus one drops the
  // terminator that the literal adds.
  ASSERT_TRUE(WriteFileAtomic(archive, std::string_view(kDamaged, sizeof kDamaged - 1)));
  auto st = extractArchive(archive, tmp / "stage");
  ASSERT_FALSE(st);
  // archive_error_string can return null, and building a string from that would be undefined
  // behaviour; the fallback text shows that the case is handled.
  EXPECT_NE(st.error().Message().find("unknown archive error"), std::string::npos) << st.error().Message();
}

// A ".." in a link's target is fine as long as it resolves inside: from app/lib, "../bin/x" is
// app/bin/x. Reading the body through the link proves that it was kept intact.
TEST(Extraction, KeepsLinksThatStayInside) {
  TempDir tmp;
  fs::create_directories(tmp / "stage");
  std::string archive = tmp / "a.tar.gz";
  writeTarGz(archive, {{"app/bin/x", "body"}, {"app/lib/y", "../bin/x", Entry::Symlink}});
  ASSERT_TRUE(extractArchive(archive, tmp / "stage"));
  EXPECT_EQ(ReadFile(tmp / "stage/app/lib/y").value_or(""), "body");
}

TEST(Relaunch, StartsTheProgramWithoutAShellWhateverItsPath) {
  TempDir tmp;
  // The quote, the spaces, the semicolon and the $(x) would each be split or expanded by a shell,
  // so the marker appears only if the arguments arrive unchanged.
  fs::path dir = tmp / "Team's Tools; $(x)";
  fs::create_directories(dir);
  fs::path exe = dir / "touch";
  fs::copy_file("/usr/bin/touch", exe);
  fs::path marker = dir / "it ran";
  ASSERT_TRUE(scheduleRelaunch({exe.string(), marker.string()}, std::chrono::milliseconds(50)));
  // The call returns without waiting for the program, so the test polls, for up to three seconds
  // against a delay of 50 ms.
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(marker); }, std::chrono::seconds(3)));
}

}  // namespace
}  // namespace kyn::update
