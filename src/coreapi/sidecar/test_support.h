/*
 * Builds what the sidecar tests need and undoes its changes to process-wide state. A typical test
 * creates a KeyPair, passes it to makeManifest to get a signed Manifest and hands that to
 * installCore, which writes it next to the binary. ScopedEnv and ScopedSeams change the
 * environment and the locator's global hooks in their constructors and put things back in their
 * destructors, so they must live as long as the code under test runs. These changes affect the
 * whole process, so tests using them cannot share it in parallel threads.
 */
#pragma once
// Fixtures for the sidecar tests: a scrubbed environment, key pairs made at test time and
// signed installations laid out on disk.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "coreapi/sidecar/embedded.h"
#include "coreapi/sidecar/locator_internal.h"
#include "coreapi/sidecar/manifest.h"
#include "coreapi/sidecar/util.h"

namespace kyn::sidecar::testing {

namespace fs = std::filesystem;

inline constexpr const char* kGnu = "x86_64-unknown-linux-gnu";

using ::kyn::testing::TempDir;

inline void writeFile(const std::string& path, std::string_view data, mode_t mode = 0644) {
  // Missing parent folders are created, so callers can write straight to a nested path.
  fs::create_directories(fs::path(path).parent_path());
  {
    // The inner scope closes the stream, which flushes the data before the mode is set. Setting
    // the mode afterwards also makes it independent of the umask and applies it to a file that
    // already existed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  ::chmod(path.c_str(), mode);
}

inline std::string sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  return detail::HexEncode(std::string_view(reinterpret_cast<const char*>(md), n));
}

// Every variable the locator reads is cleared for the test and restored after it.
class ScopedEnv {
 public:
  ScopedEnv() {
    for (const char* name : {"KYN_CORE_PATH", "KYN_CORE_MANIFEST", "KYN_CORE_BIN_DIR", "KYN_SIGNATURE_PUBLIC_KEY",
                             "KYN_RELEASE_ARTIFACT_CHECK", "XDG_CACHE_HOME", "HOME"}) {
      const char* v = ::getenv(name);
      // The value is copied before the variable is removed, because the pointer from getenv may
      // not stay valid. nullopt records that the variable was unset, which differs from set but
      // empty.
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, v] : saved_) {
      if (v)
        ::setenv(name.c_str(), v->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  void Set(const char* name, const std::string& value) {
    // Saves a variable once, so a second Set on the same name does not overwrite the original
    // value with the first test value.
    if (!saved_.contains(name)) {
      const char* v = ::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    ::setenv(name, value.c_str(), 1);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Points the default search roots at test folders and removes any embedded provider.
class ScopedSeams {
 public:
  // The destructor clears these hooks instead of bringing back earlier ones, so two objects of
  // this type should not be nested.
  ScopedSeams(std::string exePath, std::string sourceDir) {
    // The lambda holds its own copy of the path, since it is called after the constructor's
    // argument is gone.
    detail::SetExecutablePathFunc([exePath]() -> Result<std::string> { return exePath; });
    detail::SetRecordedSourceDir(sourceDir);
    SetEmbeddedProvider(nullptr);
    SetEmbeddedCacheDirFunc(nullptr);
  }
  ~ScopedSeams() {
    detail::SetExecutablePathFunc(nullptr);
    detail::SetRecordedSourceDir(std::nullopt);
    SetEmbeddedProvider(nullptr);
    SetEmbeddedCacheDirFunc(nullptr);
  }
};

// Owns one generated private key for its lifetime. Other key types than Ed25519 exist to test that
// the loader refuses them; Sign, SignRaw and Public are written for the sizes of Ed25519.
class KeyPair {
 public:
  explicit KeyPair(const char* type = "ED25519") { key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, type); }
  // EVP_PKEY_Q_keygen is variadic and reads a size_t for RSA, so the parameter type must stay
  // exactly that.
  KeyPair(const char* type, size_t rsaBits) { key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, type, rsaBits); }
  KeyPair(const char* type, const char* curve) { key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, type, curve); }
  ~KeyPair() { EVP_PKEY_free(key_); }
  // A copy would free the same key twice.
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;

  std::string PublicPEM() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_);
    char* data = nullptr;
    // The data still belongs to the BIO, so it is copied into a string before the BIO is freed.
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
  }
  PublicKey Public() const {
    PublicKey k;
    size_t n = 32;
    k.Bytes.resize(n);
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(k.Bytes.data()), &n);
    k.Bytes.resize(n);
    return k;
  }
  std::string SignRaw(std::string_view msg) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // An Ed25519 signature has 64 bytes. n carries that capacity in and the written length out.
    std::string sig(64, '\0');
    size_t n = sig.size();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(ctx);
    sig.resize(n);
    return sig;
  }
  // The manifest's signature member for this key.
  std::string Sign(const Manifest& m) const { return "ed25519:" + Base64Encode(SignRaw(BuildSignedPayload(m))); }

 private:
  EVP_PKEY* key_ = nullptr;
};

inline const char* kFakeCoreScript = "#!/bin/sh\necho kyn-core-fake \"$@\"\n";

// A manifest for `binaryBytes`, signed by `key` when given.
inline Manifest makeManifest(const std::string& target, std::string_view binaryBytes, const KeyPair* key,
                             std::string binary = "kyn-core") {
  Manifest m;
  m.SchemaVersion = "1.0";
  m.CoreVersion = "0.9.1";
  m.APIVersion = "2";
  m.Target = target;
  m.Binary = std::move(binary);
  m.SHA256 = "sha256:" + sha256Hex(binaryBytes);
  m.SignatureAlgorithm = "ed25519";
  // Deliberately usable for order tests: there are two entries, and the payload sorts them to
  // "events,stdio".
  m.Features = {"stdio", "events"};
  // Signing has to come last, since it covers the fields set above. A field changed afterwards
  // needs a new signature. Without a key the signature stays empty.
  if (key) m.Signature = key->Sign(m);
  return m;
}

inline std::string manifestJSON(const Manifest& m) {
  return Json(m).dump(2);
}

// <root>/<folder>/manifest.json plus the executable; returns the manifest path.
inline std::string installCore(const std::string& root, const std::string& folder, const Manifest& m,
                               std::string_view binaryBytes = kFakeCoreScript, mode_t mode = 0755) {
  std::string dir = root + "/" + folder;
  // The bytes are not compared with the manifest's digest, so a test can install a binary that
  // does not match. The mode can also be changed to install a file that is not executable.
  writeFile(dir + "/" + m.Binary, binaryBytes, mode);
  writeFile(dir + "/manifest.json", manifestJSON(m));
  return dir + "/manifest.json";
}

// An error's whole text, or "" for success: lets tables compare outcomes as text.
template <class R>
std::string errText(const R& r) {
  // Works for Status and for Result alike, since both convert to bool and offer error().
  return r ? std::string() : r.error().Message();
}

}  // namespace kyn::sidecar::testing
