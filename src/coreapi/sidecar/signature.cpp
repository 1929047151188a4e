/*
 * Checks that a manifest was signed by a given Ed25519 key and that a binary has the digest the
 * manifest names. BuildSignedPayload turns the signed fields into one text, and VerifySignature
 * decodes the stored signature and checks it against that text. Keys come from a PEM file, from
 * PEM text or from a text compiled in, and all three ways end in LoadPublicKeyFromPEM. The digest
 * is itself a signed field, so a valid signature ties the binary's content to the key once the
 * digest has been compared too. OpenSSL keeps its errors in a per-thread queue, which this code
 * empties around its calls.
 */
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/base64.h"
#include "base/files.h"
#include "coreapi/sidecar/manifest.h"
#include "coreapi/sidecar/util.h"

#ifndef KYN_CORE_PUBLIC_KEY_PEM
#define KYN_CORE_PUBLIC_KEY_PEM ""
#endif

namespace kyn::sidecar {

using namespace detail;

namespace {

constexpr std::string_view kAlgorithm = "ed25519";
constexpr std::string_view kSignaturePrefix = "ed25519:";
constexpr size_t kSignatureSize = 64;
constexpr size_t kPublicKeySize = 32;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Drains OpenSSL's thread-local error queue into one line.
std::string takeOpenSSLError() {
  std::string out;
  // ERR_get_error removes the oldest entry and returns 0 once the queue is empty, which ends the
  // loop. Several entries are joined with "; ".
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown error" : out;
}

bool ed25519Verify(const PublicKey& key, std::string_view sig, std::string_view msg) {
  // A key of the wrong size is treated as a failed verification, so VerifySignature reports it
  // with the same message as a bad signature.
  if (key.Bytes.size() != kPublicKeySize || sig.size() != kSignatureSize) return false;
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(key.Bytes.data()), key.Bytes.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing, and the message must be
  // passed in one call. A result other than 1 counts as failure, since OpenSSL also returns
  // negative values on error.
  bool ok = pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  // A rejected signature can leave entries in the queue. Without this, a later takeOpenSSLError on
  // the same thread could report them as its own.
  ERR_clear_error();
  return ok;
}

}  // namespace

// Builds the exact text that is signed, so a change in field order, separator or sorting
// invalidates existing signatures. Fields are used as stored, without trimming. An empty field
// keeps its separator: with no features and no minimum version the text ends in "||". The schema
// version, signature and algorithm are not part of it.
std::string BuildSignedPayload(const Manifest& m) {
  std::vector<std::string> features = m.Features;
  // Sorts a copy, so the order of features in the manifest does not affect the signature and the
  // caller's record stays unchanged.
  std::sort(features.begin(), features.end());
  std::string out;
  for (const std::string* f : {&m.CoreVersion, &m.APIVersion, &m.Target, &m.Binary, &m.SHA256}) {
    out += *f;
    out += '|';
  }
  out += Join(features, ",");
  out += '|';
  out += m.MinCLIVersion;
  return out;
}

Status VerifySignature(const PublicKey& key, const Manifest& m) {
  std::string sig = TrimSpace(m.Signature);
  if (sig.empty()) return Fail(KindError(ErrSignatureMissing));
  // Must come before the prefix check, because a placeholder has no "ed25519:" prefix and would
  // otherwise be reported as an unsupported format.
  if (isPlaceholder(sig)) return Fail(KindError(ErrDevelopmentPlaceholder));
  // An absent algorithm is accepted because the prefix of the signature names it too. When present
  // it must match exactly, including case and blanks.
  if (!m.SignatureAlgorithm.empty() && m.SignatureAlgorithm != kAlgorithm)
    return Fail(KindError(ErrSignatureInvalid, "unsupported signature_algorithm " + Quote(m.SignatureAlgorithm) +
                                                   " (expected " + Quote(kAlgorithm) + ")"));
  if (!sig.starts_with(kSignaturePrefix))
    return Fail(KindError(ErrSignatureInvalid,
                          "unsupported signature format (expected " + std::string(kSignaturePrefix) + "<base64>)"));
  auto raw = Base64Decode(std::string_view(sig).substr(kSignaturePrefix.size()));
  if (!raw) return Fail(KindError(ErrSignatureInvalid, "invalid base64 in signature: " + raw.error().Message()));
  // Checked here to give a message with the actual length. ed25519Verify would also refuse it, but
  // without saying why.
  if (raw->size() != kSignatureSize)
    return Fail(KindError(ErrSignatureInvalid, "signature length " + std::to_string(raw->size()) + " bytes, want " +
                                                   std::to_string(kSignatureSize) + " bytes"));
  if (!ed25519Verify(key, *raw, BuildSignedPayload(m)))
    return Fail(KindError(ErrSignatureInvalid, "Ed25519 signature verification failed"));
  return Ok();
}

Result<PublicKey> LoadPublicKeyFromFile(const std::string& path) {
  auto data = ReadFile(path, kSidecarTextLimit);
  if (!data) return Fail(Error("read public key file " + path + ": " + data.error().Message()));
  return LoadPublicKeyFromPEM(*data);
}

Result<PublicKey> LoadPublicKeyFromPEM(std::string_view pem) {
  // Drops entries left by earlier calls on this thread, so the messages below describe this parse.
  ERR_clear_error();
  // The BIO reads pem in place without copying it, so the text has to stay alive until the
  // function returns.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return Fail("parse public key PEM: " + takeOpenSSLError());
  // The first block whatever its label; the label says nothing we rely on.
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long derLen = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &der, &derLen) != 1) {
    ERR_clear_error();
    return Fail("no PEM block found in public key data");
  }
  // PEM_read_bio allocates three buffers on success. Two are of no use here and are freed at once;
  // the third is owned by derGuard because several return paths follow.
  OPENSSL_free(name);
  OPENSSL_free(header);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> derGuard(der, [](unsigned char* p) { OPENSSL_free(p); });

  const unsigned char* p = der;
  // d2i_PUBKEY moves p past the bytes it consumed. That is why p is a separate pointer: der must
  // keep its start to be freed, and the next check compares the two to find leftover bytes.
  PkeyPtr pkey(d2i_PUBKEY(nullptr, &p, derLen));
  if (!pkey) return Fail("parse public key PEM: " + takeOpenSSLError());
  if (p != der + derLen) return Fail("parse public key PEM: trailing data after public key");
  // The type has to be checked by itself, because an X25519 key also has 32 raw bytes and would
  // pass a test on length.
  if (EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_ED25519) {
    const char* type = EVP_PKEY_get0_type_name(pkey.get());
    return Fail(std::string("PEM key is ") + (type ? type : "unknown") + ", want ed25519.PublicKey");
  }
  PublicKey key;
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  size_t len = kPublicKeySize;
  key.Bytes.resize(len);
  if (EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(key.Bytes.data()), &len) != 1)
    return Fail("parse public key PEM: " + takeOpenSSLError());
  key.Bytes.resize(len);
  return key;
}

namespace detail {
// Gives no key instead of an error when the text is blank, malformed or holds another key type.
// Callers therefore cannot tell these cases apart.
std::optional<PublicKey> parseDefaultKey(std::string_view pem) {
  if (IsBlank(pem)) return std::nullopt;
  auto key = LoadPublicKeyFromPEM(pem);
  if (!key) return std::nullopt;
  return *key;
}
}  // namespace detail

std::optional<PublicKey> DefaultPublicKey() {
  // Parsed on the first call and kept for the life of the process. C++ makes this initialisation
  // thread-safe, and each caller gets a copy.
  static const std::optional<PublicKey> key = parseDefaultKey(KYN_CORE_PUBLIC_KEY_PEM);
  return key;
}

Result<std::string> FileSHA256(const std::string& path) {
  // Opening through OpenRegularFile refuses folders, pipes and devices, on which the read loop
  // could fail, block or never end. The file object must outlive the loop because it owns the
  // descriptor.
  RegularFile file = KYN_TRY(OpenRegularFile(path));
  int fd = file.fd.Get();
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Fail("sha256: " + takeOpenSSLError());
  std::string buf(256 * 1024, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      return Fail(SysError("read", path, errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &mdLen) != 1) return Fail("sha256: " + takeOpenSSLError());
  return HexEncode(std::string_view(reinterpret_cast<const char*>(md), mdLen));
}

Status Manifest::VerifyBinaryBytes(std::string_view bytes) const {
  // Brings the stored digest to the form HexEncode produces, so "SHA256:BA78..." can match
  // "ba78...". A malformed digest is a fault of the manifest and gets a different kind from a
  // mismatch.
  auto want = parseSHA256(SHA256);
  if (!want) return Fail(KindError(ErrManifestInvalid, want.error().Message()));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &mdLen, EVP_sha256(), nullptr) != 1)
    return Fail("sha256: " + takeOpenSSLError());
  if (HexEncode(std::string_view(reinterpret_cast<const char*>(md), mdLen)) != *want)
    return Fail(KindError(ErrChecksumMismatch, "embedded binary sha256 mismatch with manifest"));
  return Ok();
}

}  // namespace kyn::sidecar
