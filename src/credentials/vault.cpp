/*
 * Keeps secrets in one JSON file, each value sealed with AES-256-GCM under a key derived from a
 * random machine id held in the keyring or beside the vault. A change takes an exclusive lock,
 * loads the whole map, alters one entry and replaces the file; a read loads under a shared lock.
 * When a lookup finds no entry, it asks the legacy reader and stores what that returns. The free
 * functions near the end do the same work on the default directory.
 */
#include "credentials/vault.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "base/base64.h"
#include "base/env.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"

namespace kyn::credentials {

namespace {

constexpr const char* kLockFile = "credentials.lock";
constexpr const char* kVaultFile = "credentials.enc";
constexpr const char* kMachineIDFile = "machine-id";
// The prefix on a stored value tells decrypt what the value was bound to when sealed. New values
// get v2; v1 is still read.
constexpr const char* kPrefixV2 = "enc:v2:";
constexpr const char* kPrefixV1 = "enc:v1:";
// Stored values are cut at these sizes when opened, so changing either would make existing ones
// unreadable.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using Entries = std::map<std::string, std::optional<std::string>>;

// Assembled here rather than stored as one literal; it must never change, or
// existing vaults stop opening.
std::string keyLabel() {
  std::string label = "kyn";
  label += "-vault";
  label += "-key-v1";
  return label;
}

// The 0x1f byte marks where the service ends. Without it, "ab" with "c" and "a" with "bc" would
// both become "abc" and share an entry. The result is also the authenticated data of v2 values, so
// its form must not change.
std::string entryName(const std::string& service, const std::string& account) {
  return service + '\x1f' + account;
}

// The high half of each byte comes first, so 0xab becomes "ab"; fromHex relies on that order.
std::string toHex(const unsigned char* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

// Rejects an odd length or any non-hex character, and takes both letter cases although toHex
// writes lower case. "4B" gives 4 << 4 | 11, which is 75. Empty input is valid and gives an empty
// string.
std::optional<std::string> fromHex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes reports success as 1 alone. Any other result must fail here, or the zero-filled
  // buffer would be used as a key id or nonce.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Fail("credential random source failed");
  }
  return out;
}

// Releases the advisory lock when it goes out of scope.
class DirLock {
 public:
  // Takes ownership of a descriptor that is already locked. Closing it drops the flock, and
  // copying is disabled because a second owner would close the same descriptor again.
  explicit DirLock(int fd) : fd_(fd) {}
  ~DirLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int fd_;
};

// Creates each missing parent in turn: "/a/b" makes "/a", then "/a/b". The search starts one
// character in, so the leading slash yields no empty path. EEXIST also covers an existing
// non-directory, which is why lockDirectory checks the type afterwards.
Status makeDirs(const std::string& dir) {
  std::string path;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    path = dir.substr(0, pos);
    if (path.empty()) continue;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Fail(SysError("mkdir " + path, errno));
  }
  return Ok();
}

// Gives the exclusive lock a writer holds from load to save. The lock sits on a file of its own
// because the vault file is replaced by rename, and a lock on that would stay with the old file.
Result<std::unique_ptr<DirLock>> lockDirectory(const std::string& dir) {
  KYN_TRY(makeDirs(dir));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Fail(SysError("lstat " + dir, errno));
  if (!S_ISDIR(st.st_mode)) return Fail("credential directory is not a directory");
  std::string lockPath = dir + "/" + kLockFile;
  if (::lstat(lockPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Fail("credential lock is not a regular file");
  // O_CLOEXEC matters for the lock as well: a child program that inherited the descriptor would
  // keep the lock held after this process closed its copy.
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SysError("open", lockPath, errno));
  // flock waits for other holders and a signal can interrupt the wait, so EINTR tries again. The
  // error number is saved before close, which may overwrite it.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return Fail(SysError("lock", lockPath, err));
  }
  return std::make_unique<DirLock>(fd);
}

// A read's lock: shared, on a lock file that is never made for it, so reading touches no
// file (a read-only or full home stays readable). No lock when none was ever made: no
// writer has been here, and writers replace files whole.
Result<std::unique_ptr<DirLock>> lockForReading(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    // A null pointer means success without a lock; the caller then finds no vault file and loads
    // an empty map.
    if (errno == ENOENT) return std::unique_ptr<DirLock>();
    return Fail(SysError("lstat", dir, errno));
  }
  if (!S_ISDIR(st.st_mode)) return Fail("credential directory is not a directory");
  std::string lockPath = dir + "/" + kLockFile;
  if (::lstat(lockPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Fail("credential lock is not a regular file");
  int fd = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::unique_ptr<DirLock>();
    return Fail(SysError("open", lockPath, errno));
  }
  // A shared lock lets readers run side by side but waits for a writer to finish, so the vault and
  // machine-id files are read between changes.
  while (::flock(fd, LOCK_SH) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return Fail(SysError("lock", lockPath, err));
  }
  return std::make_unique<DirLock>(fd);
}

// The vault holds a handful of keys; a file larger than this is not one.
constexpr size_t kCredentialFileLimit = size_t{1} << 20;

// Missing files answer nullopt; links and other non-regular files are refused.
Result<std::optional<std::string>> readPrivate(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(SysError("lstat " + path, errno));
  }
  if (!S_ISREG(st.st_mode)) return Fail("credential path is not a regular file");
  // No link followed and the file checked once open: nothing swapped in after the
  // check (a link, a FIFO) is read or blocks the read.
  auto file = OpenRegularFileAt(AT_FDCWD, path, true);
  if (!file) {
    if (errors::FindCode(file.error(), kFileNotRegular)) return Fail("credential path is not a regular file");
    return Fail(file.error());
  }
  auto out = ReadOpenFile(file->fd.Get(), kCredentialFileLimit, path);
  if (!out) return Fail(out.error());
  return std::optional<std::string>(std::move(*out));
}

// Flushes the directory itself, since a rename is a change to the directory and syncing the file
// does not cover it. Each errno is kept at once, so that close cannot hide a sync error, and both
// are reported if both fail.
Status syncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open " + dir, errno));
  int syncErr = ::fsync(fd) != 0 ? errno : 0;
  int closeErr = ::close(fd) != 0 ? errno : 0;
  if (syncErr && closeErr) {
    return Fail(SysError("sync " + dir, syncErr).Message() + "; " + SysError("close " + dir, closeErr).Message());
  }
  if (syncErr) return Fail(SysError("sync " + dir, syncErr));
  if (closeErr) return Fail(SysError("close " + dir, closeErr));
  return Ok();
}

// Replaces a file whole: a reader opening the path gets the old content or the new, never a part.
// The path must contain a slash, as everything before the last one is taken as the directory.
Status atomicWrite(const std::string& path, std::string_view bytes) {
  std::string dir = path.substr(0, path.rfind('/'));
  // The temporary file goes in the target's own directory because rename works only within one
  // filesystem. mkostemp fills in the X characters in place, so later messages and the unlink use
  // the real name.
  std::string tmp = dir + "/.credential-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(SysError("create temporary file in " + dir, errno));
  auto abandon = [&](Error err) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(std::move(err));
  };
  if (::fchmod(fd, 0600) != 0) return abandon(SysError("chmod " + tmp, errno));
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from the count already done.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(SysError("write " + tmp, errno));
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name pointing
  // at an empty or partial file.
  if (::fsync(fd) != 0) return abandon(SysError("sync " + tmp, errno));
  int closeRc = ::close(fd);
  // The descriptor is gone even if close failed, so it is marked to keep abandon from closing it a
  // second time.
  fd = -1;
  if (closeRc != 0) return abandon(SysError("close " + tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(SysError("rename " + tmp, errno));
  // If this fails, the caller gets an error although the new file already has its final name.
  return syncDirectory(dir);
}

// Returns the ciphertext followed by the 16-byte tag. GCM adds no padding, so a 5-byte secret
// gives 21 bytes. The aad is authenticated but not stored, so opening needs the same text again.
Result<std::string> gcmSeal(const std::string& key, const std::string& nonce, const std::string& plain,
                            const std::string& aad) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (!c) return Fail("credential cipher unavailable");
  std::string out(plain.size() + kTagSize, '\0');
  int len = 0, total = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The order matters: the cipher is chosen first, then the nonce length, then key and nonce. The
  // update with a null output feeds in the aad and has to come before the plaintext.
  bool ok = EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            EVP_EncryptInit_ex(c, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_EncryptUpdate(c, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(c, o, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(c, o + total, &len) == 1;
  total += len;
  // The tag exists only once the final step has run.
  ok = ok && EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, kTagSize, o + total) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return Fail("credential encryption failed");
  out.resize(total + kTagSize);
  return out;
}

// Undoes gcmSeal by splitting off the last 16 bytes as the tag. A wrong key, a different aad and
// changed bytes all end in the same error.
Result<std::string> gcmOpen(const std::string& key, const std::string& nonce, const std::string& sealed,
                            const std::string& aad) {
  if (sealed.size() < kTagSize) return Fail("credential decryption failed");
  size_t n = sealed.size() - kTagSize;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (!c) return Fail("credential cipher unavailable");
  std::string out(n, '\0');
  std::string tag = sealed.substr(n);
  int len = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  bool ok =
      EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
      EVP_DecryptInit_ex(c, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
      EVP_DecryptUpdate(c, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(c, o, &len, reinterpret_cast<const unsigned char*>(sealed.data()), static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1;
  int fin = 0;
  // This step checks the tag. Until it succeeds, out holds unverified bytes, so nothing is
  // returned before ok has been tested.
  ok = ok && EVP_DecryptFinal_ex(c, o + len, &fin) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return Fail("credential decryption failed");
  return out;
}

// Null entries are markers for deleted names and need no key, so a vault holding just those may
// still be given a new machine id.
bool holdsValue(const Entries& entries) {
  for (const auto& [_, v] : entries) {
    if (v) return true;
  }
  return false;
}

}  // namespace

// Helpers that work on a Vault's directory and take no lock themselves. The caller holds one
// throughout, and it must be exclusive for save and for encrypt, which may create the machine id.
struct Vault::Impl {
  static Result<Entries> load(const Vault& v) {
    auto text = KYN_TRY(readPrivate(v.dir_ + "/" + kVaultFile));
    Entries entries;
    // No vault file yet counts as an empty vault, not an error.
    if (!text) return entries;
    // With exceptions turned off, bad JSON gives a discarded value that is not an object, so the
    // next check reports it as corrupt.
    auto doc = Json::parse(*text, nullptr, false);
    if (!doc.is_object() || !doc.contains("entries") || !doc["entries"].is_object()) {
      return Fail("credential vault corrupt");
    }
    for (const auto& [name, value] : doc["entries"].items()) {
      if (value.is_null()) {
        entries[name] = std::nullopt;
      } else if (value.is_string()) {
        entries[name] = value.get<std::string>();
      } else {
        // One entry of an unexpected type fails the whole load; skipping it would make the next
        // save drop it from the file.
        return Fail("credential vault corrupt");
      }
    }
    return entries;
  }

  // Writes the entire map, so it must come from a load under the same exclusive lock, or another
  // process's change would be lost.
  static Status save(const Vault& v, const Entries& entries) {
    Json doc = Json::object();
    Json& e = doc["entries"] = Json::object();
    for (const auto& [name, value] : entries) e[name] = value ? Json(*value) : Json(nullptr);
    return atomicWrite(v.dir_ + "/" + kVaultFile, DumpJson(doc));
  }

  // The machine id: the keyring's copy, else the folder's file, else a new one.
  static Result<std::string> key(const Vault& v, const Entries& entries) {
    std::optional<std::string> hexID;
    if (v.keeper_) hexID = v.keeper_->Load(v.dir_);
    // Reached when there is no keeper or it returned nothing, which includes an id that was saved
    // to the file because the keyring refused it.
    if (!hexID) hexID = KYN_TRY(readPrivate(v.dir_ + "/" + kMachineIDFile));
    std::string id;
    if (!hexID) {
      // A new id would make every stored value unreadable.
      if (holdsValue(entries)) return Fail("credential key file missing");
      // A read never gets this far: decrypt runs only for an entry with a value, and the check
      // above then stops it. So ids are created under the writers' exclusive lock.
      id = KYN_TRY(randomBytes(16));
      std::string hex = toHex(reinterpret_cast<const unsigned char*>(id.data()), id.size());
      // The id is stored before any value sealed with it, so the vault file never depends on an id
      // that was not saved.
      if (!v.keeper_ || !v.keeper_->Save(v.dir_, hex)) KYN_TRY(atomicWrite(v.dir_ + "/" + kMachineIDFile, hex));
    } else {
      // Trimming allows for surrounding whitespace, such as a final newline. The id is 16 bytes,
      // so 32 hex digits must remain.
      auto decoded = fromHex(Trim(*hexID));
      if (!decoded || decoded->size() != 16) return Fail("machine-id corrupt");
      id = *decoded;
    }
    // SHA-256 over the raw id bytes followed by the label gives 32 bytes, the key length AES-256
    // needs.
    std::string material = id + keyLabel();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
  }

  static Result<std::string> encrypt(const Vault& v, const Entries& entries, const std::string& name,
                                     const std::string& plain) {
    std::string k = KYN_TRY(key(v, entries));
    // One key serves the whole vault, and GCM must not see the same nonce twice under a key, so
    // each sealing draws a fresh one.
    std::string nonce = KYN_TRY(randomBytes(kNonceSize));
    std::string sealed = KYN_TRY(gcmSeal(k, nonce, plain, name));
    std::string bytes = nonce + sealed;
    // The nonce goes first so that decrypt can cut it off again. A 5-byte secret makes 12 + 5 + 16
    // = 33 bytes, stored as 7 prefix characters and 66 hex digits.
    return kPrefixV2 + toHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }

  static Result<std::string> decrypt(const Vault& v, const Entries& entries, const std::string& service,
                                     const std::string& name, const std::string& text) {
    std::string aad;
    std::string_view rest;
    if (text.starts_with(kPrefixV2)) {
      // v2 values are bound to service and account together, v1 values to the service alone. A v2
      // value copied under another entry name will not open.
      aad = name;
      rest = std::string_view(text).substr(std::strlen(kPrefixV2));
    } else if (text.starts_with(kPrefixV1)) {
      aad = service;
      rest = std::string_view(text).substr(std::strlen(kPrefixV1));
    } else {
      return Fail("unknown credential format");
    }
    auto bytes = fromHex(rest);
    // The smallest valid value is 28 bytes, nonce plus tag, which is an empty secret.
    if (!bytes || bytes->size() < kNonceSize + kTagSize) return Fail("credential ciphertext corrupt");
    std::string k = KYN_TRY(key(v, entries));
    return gcmOpen(k, bytes->substr(0, kNonceSize), bytes->substr(kNonceSize), aad);
  }
};

Vault::Vault(std::string dir, LegacyReader legacy, std::shared_ptr<MachineIDKeeper> keeper)
    : dir_(std::move(dir)), legacy_(std::move(legacy)), keeper_(std::move(keeper)) {}

// Answers an empty string for a name that is unknown or deleted, so callers cannot tell these from
// a stored empty value.
Result<std::string> Vault::Get(const std::string& service, const std::string& account) {
  std::string name = entryName(service, account);
  {
    // This lock must be released at the end of the block. lockDirectory opens the lock file anew,
    // and its exclusive request would otherwise wait for this process's own shared lock.
    auto lock = KYN_TRY(lockForReading(dir_));
    Entries entries = KYN_TRY(Impl::load(*this));
    if (auto it = entries.find(name); it != entries.end()) {
      if (!it->second) return std::string();
      return Impl::decrypt(*this, entries, service, name, *it->second);
    }
  }
  if (!legacy_) return std::string();
  auto legacy = legacy_(service, account);
  if (!legacy) return Fail(legacy.error().Wrap("credential migration requires sign-in"));
  // Nothing to migrate: a read writes nothing.
  if (!*legacy) return std::string();
  auto lock = KYN_TRY(lockDirectory(dir_));
  // The first map was read under a lock that has since been released, so saving it could undo
  // another process's change.
  Entries entries = KYN_TRY(Impl::load(*this));
  // Another process may have migrated it meanwhile.
  if (auto it = entries.find(name); it != entries.end()) {
    if (!it->second) return std::string();
    return Impl::decrypt(*this, entries, service, name, *it->second);
  }
  entries[name] = KYN_TRY(Impl::encrypt(*this, entries, name, **legacy));
  KYN_TRY(Impl::save(*this, entries));
  return **legacy;
}

Status Vault::Set(const std::string& service, const std::string& account, const std::string& value) {
  auto lock = KYN_TRY(lockDirectory(dir_));
  Entries entries = KYN_TRY(Impl::load(*this));
  std::string name = entryName(service, account);
  // Encrypting needs the loaded map too: with the machine id missing, it refuses if other values
  // still depend on it.
  entries[name] = KYN_TRY(Impl::encrypt(*this, entries, name, value));
  return Impl::save(*this, entries);
}

Status Vault::Delete(const std::string& service, const std::string& account) {
  auto lock = KYN_TRY(lockDirectory(dir_));
  Entries entries = KYN_TRY(Impl::load(*this));
  // The name stays as a null marker instead of being erased. Get stops at the marker, whereas a
  // missing name would send it to the legacy reader and bring the old value back.
  entries[entryName(service, account)] = std::nullopt;
  return Impl::save(*this, entries);
}

// A relative XDG_CONFIG_HOME is ignored like an unset one, and HOME plus /.config is used. With
// HOME=/home/me this gives /home/me/.config/kyn/credentials; a missing or relative HOME is an
// error.
Result<std::string> DefaultDir() {
  std::string root = env::GetOr("XDG_CONFIG_HOME");
  if (root.empty() || root[0] != '/') {
    std::string home = env::GetOr("HOME");
    root = home.empty() ? std::string() : home + "/.config";
  }
  if (root.empty() || root[0] != '/') return Fail("credential root must be absolute");
  return root + "/kyn/credentials";
}

namespace {
// Built anew for each call. Separate instances still exclude each other, since the lock is on a
// file. A null keeper, as when there is no session bus, leaves the machine id in the directory.
Result<Vault> defaultVault() {
  std::string dir = KYN_TRY(DefaultDir());
  return Vault(dir, legacyGet, SecretServiceKeeper());
}
}  // namespace

Result<std::string> Get(const std::string& service, const std::string& account) {
  auto v = KYN_TRY(defaultVault());
  return v.Get(service, account);
}

Status Set(const std::string& service, const std::string& account, const std::string& value) {
  auto v = KYN_TRY(defaultVault());
  return v.Set(service, account, value);
}

Status Delete(const std::string& service, const std::string& account) {
  auto v = KYN_TRY(defaultVault());
  return v.Delete(service, account);
}

// Reports that there is nothing to migrate, so with the default vault an unknown name reads as
// empty and the read writes nothing.
Result<std::optional<std::string>> legacyGet(const std::string&, const std::string&) {
  return std::optional<std::string>();
}

// Removes the encoding that a prefix announces and returns other text unchanged.
// "go-keyring-encoded:6869" gives "hi"; a known prefix with a bad body is an error, not plain
// text.
Result<std::string> decodeLegacySecret(const std::string& text) {
  static const std::string b64 = "go-keyring-base64:";
  static const std::string hex = "go-keyring-encoded:";
  if (text.starts_with(b64)) {
    auto decoded = Base64Decode(std::string_view(text).substr(b64.size()));
    if (!decoded) return Fail("legacy credential encoding invalid");
    return *decoded;
  }
  if (text.starts_with(hex)) {
    auto decoded = fromHex(std::string_view(text).substr(hex.size()));
    if (!decoded) return Fail("legacy credential encoding invalid");
    return *decoded;
  }
  return text;
}

}  // namespace kyn::credentials
