// The manifest's signature and the public key file: a key file loads to a 32-byte key
// or is refused, and a signature text verifies only when it is the real signature.

#include <openssl/evp.h>

#include "base/base64.h"
#include "coreapi/sidecar/manifest.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::sidecar;

namespace {

struct Signer {
  PublicKey key;
  Manifest manifest;
  std::string signature;  // raw 64 bytes over the manifest's payload
};

const Signer& signer() {
  static const Signer s = [] {
    Signer out;
    out.manifest.SchemaVersion = "1.0";
    out.manifest.CoreVersion = "1.2.3";
    out.manifest.APIVersion = "1";
    out.manifest.Target = "x86_64-unknown-linux-gnu";
    out.manifest.Binary = "kyn-core";
    out.manifest.SHA256 = std::string(64, 'a');
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    FUZZ_CHECK(kctx && EVP_PKEY_keygen_init(kctx) == 1 && EVP_PKEY_keygen(kctx, &pkey) == 1, "key generation");
    EVP_PKEY_CTX_free(kctx);
    out.key.Bytes.resize(32);
    size_t len = 32;
    EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(out.key.Bytes.data()), &len);
    std::string payload = BuildSignedPayload(out.manifest);
    out.signature.resize(64);
    size_t sigLen = 64;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    FUZZ_CHECK(EVP_DigestSignInit(md, nullptr, nullptr, nullptr, pkey) == 1 &&
                   EVP_DigestSign(md, reinterpret_cast<unsigned char*>(out.signature.data()), &sigLen,
                                  reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) == 1,
               "signing");
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pkey);
    return out;
  }();
  return s;
}

}  // namespace

KYN_FUZZ_TARGET(sidecar_signature) {
  std::string_view input = fuzz::Bytes(data, size);
  if (auto key = LoadPublicKeyFromPEM(input)) FUZZ_CHECK(key->Bytes.size() == 32, "a key of the wrong size loaded");

  const Signer& s = signer();
  Manifest m = s.manifest;
  m.Signature = std::string(input);
  bool real = VerifySignature(s.key, m).has_value();
  if (real) {
    // Only the real signature, however it is written (blanks around, base64 padding).
    std::string text(input);
    FUZZ_CHECK(text.find(Base64Encode(s.signature).substr(0, 80)) != std::string::npos ||
                   text.find(Base64Encode(s.signature).substr(0, 86)) != std::string::npos,
               "a signature other than the real one verified");
  }
  // The real signature never verifies facts it does not cover.
  m.Signature = "ed25519:" + Base64Encode(s.signature);
  FUZZ_CHECK(VerifySignature(s.key, m).has_value(), "the real signature fails");
  m.Features = {"team"};
  m.MinCLIVersion = "9.9.9";
  FUZZ_CHECK(!VerifySignature(s.key, m).has_value(), "a signature verified facts it does not cover");
  return 0;
}
