/*
 * Exercises Vault on a real folder in a temporary directory, checking returned values as well as
 * the bytes, modes and links on disk. The fixture supplies paths and small file helpers; tests
 * damage the files between calls and compare the exact error text. A map-backed keeper takes the
 * place of the desktop keyring, and a lambda or legacyGet acts as the older store. Tests that need
 * existing files call Set first, because the folder, the encrypted document and the machine id
 * come into being with a write and not with a read.
 */
#include "credentials/vault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/json.h"
#include "base/testing/temp_dir.h"

namespace kyn::credentials {
namespace {

namespace fs = std::filesystem;

class VaultTest : public ::testing::Test {
 protected:
  // Uses lstat, so a symbolic link is described itself and not its target. ASSERT would need a
  // function returning void, hence EXPECT.
  static int mode(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  }
  static std::string read(const std::string& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const std::string& p, const std::string& text) { std::ofstream(p) << text; }
  Json document() { return Json::parse(read(dir_ + "/credentials.enc")); }

  kyn::testing::TempDir tmp_;
  // Members are initialised in declaration order, so tmp_ must come before root_ and root_ before
  // dir_. The folders below root_ don't exist yet; the vault has to create the whole chain.
  std::string root_ = tmp_.path(), dir_ = root_ + "/cfg/kyn/credentials";
};

// Holds ids in memory, one per folder. With available set to false Save stores nothing, so a later
// Load finds no entry and answers nullopt, just as a missing keyring would.
class FakeKeeper : public MachineIDKeeper {
 public:
  std::optional<std::string> Load(const std::string& dir) override {
    auto it = ids.find(dir);
    return it == ids.end() ? std::nullopt : std::optional(it->second);
  }
  bool Save(const std::string& dir, const std::string& hexID) override {
    if (!available) return false;
    ids[dir] = hexID;
    return true;
  }
  bool available = true;
  std::map<std::string, std::string> ids;
};

TEST_F(VaultTest, FirstWriteCreatesPrivateFilesAndLeavesNoTemporary) {
  Vault v(dir_);
  ASSERT_TRUE(v.Set("svc", "session", "secret-token"));
  EXPECT_EQ(mode(dir_), 0700);
  for (const char* f : {"credentials.lock", "credentials.enc", "machine-id"})
    EXPECT_EQ(mode(dir_ + "/" + f), 0600) << f;
  std::string id = read(dir_ + "/machine-id");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".credential-")) << e.path();
  }
  std::string text = read(dir_ + "/credentials.enc");
  EXPECT_EQ(text.find("secret-token"), std::string::npos);
  EXPECT_NE(text.find("svc\\u001fsession"), std::string::npos) << text;
  EXPECT_TRUE(document()["entries"]["svc\x1fsession"].get<std::string>().starts_with("enc:v2:"));
  EXPECT_EQ(v.Get("svc", "session").value(), "secret-token");
  // A second Vault shares no memory with the first, so this read has only the folder to work from.
  EXPECT_EQ(Vault(dir_).Get("svc", "session").value(), "secret-token");
}

TEST_F(VaultTest, DeleteLeavesANullMember) {
  Vault v(dir_);
  ASSERT_TRUE(v.Set("svc", "session", "x"));
  ASSERT_TRUE(v.Delete("svc", "session"));
  EXPECT_EQ(v.Get("svc", "session").value(), "");
  Json doc = document();
  ASSERT_TRUE(doc["entries"].contains("svc\x1fsession"));
  EXPECT_TRUE(doc["entries"]["svc\x1fsession"].is_null());
}

TEST_F(VaultTest, TamperedOrMovedValuesAreRefused) {
  Vault v(dir_);
  ASSERT_TRUE(v.Set("svc", "a", "alpha"));
  Json doc = document();
  // The literal is split because a hex escape takes in all hex digits that follow: the a would
  // become part of it, whereas the s of session ends it.
  std::string value = doc["entries"]
                         ["svc\x1f"
                          "a"];

  // Each row holds an entry name, the text planted under it and the error expected. Row c alters
  // the last two characters, picking 11 when they already are 00 so that the text surely changes.
  // Row e puts zz, which aren't hex digits, right after the seven-character prefix enc:v2: and
  // keeps the length.
  struct Case {
    std::string name;
    std::string stored;
    std::string error;
  } cases[] = {
      {"b", value, "credential decryption failed"},  // same text under another entry name
      {"c", value.substr(0, value.size() - 2) + (value.ends_with("00") ? "11" : "00"), "credential decryption failed"},
      {"d", "enc:v2:abcd", "credential ciphertext corrupt"},
      {"e", "enc:v2:zz" + value.substr(9), "credential ciphertext corrupt"},
      {"f", "plain", "unknown credential format"},
  };
  for (const auto& c : cases) doc["entries"]["svc\x1f" + c.name] = c.stored;
  write(dir_ + "/credentials.enc", DumpJson(doc));
  for (const auto& c : cases) {
    auto r = v.Get("svc", c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), c.error) << c.name;
  }
  // A value written afresh replaces the unreadable one.
  ASSERT_TRUE(v.Set("svc", "c", "gamma"));
  EXPECT_EQ(v.Get("svc", "c").value(), "gamma");
}

TEST_F(VaultTest, CorruptDocumentsAndLinksAreRefusedWithoutChange) {
  Vault v(dir_);
  ASSERT_TRUE(v.Set("svc", "a", "alpha"));
  std::string good = read(dir_ + "/credentials.enc");

  // Valid JSON without an entries member counts as corrupt, and a refused Set must leave the bytes
  // as they were instead of starting a new document over them.
  write(dir_ + "/credentials.enc", R"({"other":{}})");
  EXPECT_EQ(v.Set("svc", "b", "beta").error().Message(), "credential vault corrupt");
  EXPECT_EQ(read(dir_ + "/credentials.enc"), R"({"other":{}})");

  // The link leads to a good document, so the refusal can only come from the link itself. The
  // target is compared afterwards to show that Set didn't write through it.
  write(root_ + "/elsewhere.enc", good);
  fs::remove(dir_ + "/credentials.enc");
  fs::create_symlink(root_ + "/elsewhere.enc", dir_ + "/credentials.enc");
  EXPECT_EQ(v.Get("svc", "a").error().Message(), "credential path is not a regular file");
  EXPECT_EQ(v.Set("svc", "a", "x").error().Message(), "credential path is not a regular file");
  EXPECT_EQ(read(root_ + "/elsewhere.enc"), good);

  fs::remove(dir_ + "/credentials.enc");
  write(dir_ + "/credentials.enc", good);
  fs::rename(dir_ + "/machine-id", root_ + "/id");
  fs::create_symlink(root_ + "/id", dir_ + "/machine-id");
  EXPECT_EQ(v.Get("svc", "a").error().Message(), "credential path is not a regular file");

  // Removing deletes the link and not root_/id, so the write that follows creates a plain file.
  // Its three characters fall short of the 32 expected.
  fs::remove(dir_ + "/machine-id");
  write(dir_ + "/machine-id", "abc");
  EXPECT_EQ(v.Get("svc", "a").error().Message(), "machine-id corrupt");
}

TEST_F(VaultTest, LinkedFolderIsRefused) {
  fs::create_directories(root_ + "/real");
  fs::create_directories(root_ + "/cfg/kyn");
  fs::create_directory_symlink(root_ + "/real", dir_);
  EXPECT_EQ(Vault(dir_).Set("svc", "a", "x").error().Message(), "credential directory is not a directory");
  EXPECT_TRUE(fs::is_empty(root_ + "/real"));
}

TEST_F(VaultTest, MissingKeyFileOnlyMattersWhileValuesAreStored) {
  Vault v(dir_);
  ASSERT_TRUE(v.Set("svc", "a", "alpha"));
  fs::remove(dir_ + "/machine-id");
  EXPECT_EQ(v.Get("svc", "a").error().Message(), "credential key file missing");
  // Another entry is refused too, as long as a stored value still depends on the lost id. The
  // delete below leaves only a null member, which doesn't count as a stored value, so the Set
  // after it may create a new id.
  EXPECT_EQ(v.Set("svc", "b", "beta").error().Message(), "credential key file missing");
  ASSERT_TRUE(v.Delete("svc", "a"));  // needs no key
  ASSERT_TRUE(v.Set("svc", "b", "beta"));
  EXPECT_TRUE(fs::exists(dir_ + "/machine-id"));
  EXPECT_EQ(v.Get("svc", "b").value(), "beta");
}

// Reading (settings saved, the account looked up) makes no folder and no lock file, so a
// read-only or full home reads as one that holds no credential.
TEST_F(VaultTest, ReadingCreatesNothing) {
  EXPECT_EQ(Vault(dir_, legacyGet).Get("svc", "session").value(), "");
  // cfg is the topmost folder the vault would have to make, so its absence shows that no part of
  // the path was created.
  EXPECT_FALSE(fs::exists(root_ + "/cfg"));
  ASSERT_TRUE(Vault(dir_).Set("svc", "session", "token"));
  fs::remove(dir_ + "/credentials.lock");
  EXPECT_EQ(Vault(dir_, legacyGet).Get("svc", "session").value(), "token");
  EXPECT_EQ(Vault(dir_, legacyGet).Get("svc", "other").value(), "");
  EXPECT_FALSE(fs::exists(dir_ + "/credentials.lock"));
}

TEST_F(VaultTest, LegacyStoreIsAskedOnceAndMigrated) {
  std::map<std::string, Result<std::optional<std::string>>> legacy = {
      {"present", std::optional<std::string>("go-keyring-base64:"
                                             "c2VjcmV0LXZhbHVl")},
      {"absent", std::optional<std::string>()},
      {"broken", Fail("keychain locked")},
  };
  std::map<std::string, int> asked;
  Vault v(dir_, [&](const std::string&, const std::string& account) -> Result<std::optional<std::string>> {
    asked[account]++;
    auto r = legacy.at(account);
    if (r && *r) return std::optional<std::string>(KYN_TRY(decodeLegacySecret(**r)));
    return r;
  });
  EXPECT_EQ(v.Get("svc", "present").value(), "secret-value");
  EXPECT_EQ(v.Get("svc", "present").value(), "secret-value");
  EXPECT_TRUE(document()["entries"]["svc\x1fpresent"].get<std::string>().starts_with("enc:v2:"));
  EXPECT_EQ(v.Get("svc", "absent").value(), "");
  EXPECT_EQ(v.Get("svc", "absent").value(), "");
  // Nothing to migrate writes nothing: the legacy store is asked again.
  EXPECT_FALSE(
      document()["entries"].contains("svc\x1f"
                                     "absent"));
  EXPECT_EQ(v.Get("svc", "broken").error().Message(), "credential migration requires sign-in: keychain locked");
  EXPECT_FALSE(
      document()["entries"].contains("svc\x1f"
                                     "broken"));
  EXPECT_EQ(asked["present"], 1);
  EXPECT_EQ(asked["absent"], 2);
  EXPECT_EQ(Vault(dir_, legacyGet).Get("svc", "never").value(), "");  // Linux has no legacy store
  EXPECT_FALSE(document()["entries"].contains("svc\x1fnever"));
  EXPECT_EQ(legacyGet("svc", "x").value(), std::nullopt);
}

// Two prefixes select a base64 or a hex decoding, and text with neither comes back unchanged. A
// known prefix with a bad payload, such as the g in 6g, is an error and doesn't fall back to the
// raw text.
TEST(LegacySecret, Decodings) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"go-keyring-base64:aGVsbG8=", "hello"}, {"go-keyring-base64:aGk=", "hi"},
      {"go-keyring-base64:***", nullptr},      {"go-keyring-encoded:68656c6c6f", "hello"},
      {"go-keyring-encoded:6g", nullptr},      {"plain text", "plain text"},
  };
  for (const auto& c : cases) {
    auto r = decodeLegacySecret(c.in);
    if (c.out) {
      EXPECT_EQ(r.value(), c.out) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Message(), "legacy credential encoding invalid");
    }
  }
}

TEST_F(VaultTest, KeyringHoldsTheIdWhenItAnswers) {
  auto keeper = std::make_shared<FakeKeeper>();
  Vault v(dir_, {}, keeper);
  ASSERT_TRUE(v.Set("svc", "a", "alpha"));
  EXPECT_FALSE(fs::exists(dir_ + "/machine-id"));
  ASSERT_EQ(keeper->ids.count(dir_), 1u);
  EXPECT_EQ(v.Get("svc", "a").value(), "alpha");
  // Copied without the keyring, the file is useless.
  EXPECT_EQ(Vault(dir_).Get("svc", "a").error().Message(), "credential key file missing");

  auto away = std::make_shared<FakeKeeper>();
  away->available = false;
  std::string other = root_ + "/other";
  // Save answers false here, so the id has to land in the folder's own file, where the second
  // Vault must find it after Load comes back empty.
  ASSERT_TRUE(Vault(other, {}, away).Set("svc", "a", "alpha"));
  EXPECT_TRUE(fs::exists(other + "/machine-id"));
  EXPECT_EQ(Vault(other, {}, away).Get("svc", "a").value(), "alpha");
}

TEST_F(VaultTest, TwoProcessesWritingAtOnceKeepBothEntries) {
  // Creates the folder, document and machine id before the fork, so the children compete over
  // updates alone and not over the first setup.
  ASSERT_TRUE(Vault(dir_).Set("svc", "seed", "0"));
  constexpr int kRounds = 30;
  std::vector<pid_t> children;
  for (const char* who : {"left", "right"}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must leave through _exit: returning would run the rest of the test and the
    // fixture's cleanup in the child as well. Exit code 1 reports a failed Set, since a gtest
    // failure recorded in this process would not reach the parent.
    if (pid == 0) {
      Vault v(dir_);
      for (int i = 0; i < kRounds; ++i) {
        if (!v.Set("svc", std::string(who) + std::to_string(i), who)) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Vault v(dir_);
  // Each child wrote 30 names of its own. Had both read the document before either wrote it back,
  // the later write would have dropped the other's entry, and one of these 60 reads would give an
  // empty string.
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(v.Get("svc", "left" + std::to_string(i)).value(), "left");
    EXPECT_EQ(v.Get("svc", "right" + std::to_string(i)).value(), "right");
  }
}

TEST(DefaultDir, FollowsTheConfigurationRoot) {
  std::string savedXdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
  ::setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  EXPECT_EQ(DefaultDir().value(), "/x/cfg/kyn/credentials");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/u", 1);
  // XDG_CONFIG_HOME is unset by now, so the path is built from HOME.
  EXPECT_EQ(DefaultDir().value(), "/home/u/.config/kyn/credentials");
  ::setenv("HOME", "rel", 1);
  EXPECT_EQ(DefaultDir().error().Message(), "credential root must be absolute");
  ::setenv("HOME", savedHome.c_str(), 1);
  if (!savedXdg.empty()) ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
}

}  // namespace
}  // namespace kyn::credentials
