/*
 * Tests the signed payload, signature checks, key loading and file digests. Key pairs are
 * generated during the run, so no private key is stored with the tests, and manifests are signed
 * by the same BuildSignedPayload that VerifySignature uses. Because signer and verifier share that
 * function, a change to the payload would go unnoticed by a round trip; the first test therefore
 * compares it with literal text. The other tests mostly run tables that alter one thing and
 * compare the full error text, with "" standing for success.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "coreapi/sidecar/manifest.h"
#include "coreapi/sidecar/test_support.h"

namespace kyn::sidecar {
namespace {

using namespace testing;

TEST(BuildSignedPayload, JoinsSevenFieldsAsStoredWithSortedFeatures) {
  // The leading blank in the core version and the upper-case digest prefix are there to show that
  // nothing is trimmed or normalised. The fields set to "ignored" must not appear in the payload.
  Manifest m;
  m.SchemaVersion = "1.0";
  m.CoreVersion = " 0.9.1";
  m.APIVersion = "2";
  m.Target = "x86_64-unknown-linux-gnu";
  m.Binary = "kyn-core";
  m.SHA256 = "SHA256:AB";
  m.Signature = "ignored";
  m.SignatureAlgorithm = "ignored";
  // The two separators at the end surround the empty feature list; the minimum version after them
  // is empty as well.
  EXPECT_EQ(BuildSignedPayload(m), " 0.9.1|2|x86_64-unknown-linux-gnu|kyn-core|SHA256:AB||");
  m.Features = {"b", "a", "b", "B"};
  m.MinCLIVersion = "1.4";
  // Sorting goes by byte value, so "B" (0x42) comes before "a" (0x61), and the duplicate "b" is
  // kept.
  EXPECT_EQ(BuildSignedPayload(m), " 0.9.1|2|x86_64-unknown-linux-gnu|kyn-core|SHA256:AB|B,a,b,b|1.4");
  // The record keeps its own order.
  EXPECT_EQ(m.Features, (std::vector<std::string>{"b", "a", "b", "B"}));
}

// Changes one field at a time after signing. An edit to a signed field must break the signature,
// while the schema version, the feature order and blanks around the signature must not matter. The
// remaining rows damage the signature or algorithm member itself and check which step refuses it.
TEST(VerifySignature, AcceptsOnlyGenuineSignaturesOverEverySignedField) {
  KeyPair key, other;
  // Every row starts from this manifest, so the check below makes sure that it verifies before
  // anything is altered.
  const Manifest good = makeManifest("x86_64-unknown-linux-gnu", "binary", &key);
  ASSERT_TRUE(VerifySignature(key.Public(), good));

  const std::string invalid = "core sidecar signature invalid: ";
  const std::string failed = invalid + "Ed25519 signature verification failed";
  // Encodes n filler bytes to get valid base64 of a chosen length. For 64 bytes the text has 88
  // characters ending in "==". Cutting it to 86 removes the padding, and the error points to byte
  // 84, where the incomplete last group of four begins.
  auto b64 = [](size_t n) { return Base64Encode(std::string(n, 'x')); };
  struct Case {
    std::string name;
    // Takes the manifest by reference and may read its current signature, as the "blanks",
    // "prefix" and "other key" rows do.
    std::function<void(Manifest&)> edit;
    std::string want;
    // Null for rows that should succeed, where there is no error to compare.
    const Error* kind;
  } cases[] = {
      {"schema is not signed", [](Manifest& m) { m.SchemaVersion = "9"; }, "", nullptr},
      {"blanks around the signature", [](Manifest& m) { m.Signature = "  " + m.Signature + "\n"; }, "", nullptr},
      {"core_version", [](Manifest& m) { m.CoreVersion += "x"; }, failed, &ErrSignatureInvalid},
      {"api_version", [](Manifest& m) { m.APIVersion = "3"; }, failed, &ErrSignatureInvalid},
      {"target", [](Manifest& m) { m.Target = "aarch64-unknown-linux-gnu"; }, failed, &ErrSignatureInvalid},
      {"binary", [](Manifest& m) { m.Binary = "./kyn-core"; }, failed, &ErrSignatureInvalid},
      {"sha256 case", [](Manifest& m) { m.SHA256[10] = 'X'; }, failed, &ErrSignatureInvalid},
      {"features", [](Manifest& m) { m.Features.push_back("extra"); }, failed, &ErrSignatureInvalid},
      {"features reordered", [](Manifest& m) { std::swap(m.Features[0], m.Features[1]); }, "", nullptr},
      {"min_cli_version", [](Manifest& m) { m.MinCLIVersion = "1"; }, failed, &ErrSignatureInvalid},
      {"other key", [&](Manifest& m) { m.Signature = other.Sign(m); }, failed, &ErrSignatureInvalid},
      {"missing", [](Manifest& m) { m.Signature = " "; }, "core sidecar signature missing", &ErrSignatureMissing},
      {"placeholder", [](Manifest& m) { m.Signature = " unsigned-development-placeholder "; },
       "core sidecar signature is development placeholder, not a verified release signature",
       &ErrDevelopmentPlaceholder},
      {"algorithm absent", [](Manifest& m) { m.SignatureAlgorithm = ""; }, "", nullptr},
      {"algorithm capitalised", [](Manifest& m) { m.SignatureAlgorithm = "Ed25519"; },
       invalid + "unsupported signature_algorithm \"Ed25519\" (expected \"ed25519\")", &ErrSignatureInvalid},
      {"algorithm with blank", [](Manifest& m) { m.SignatureAlgorithm = "ed25519 "; },
       invalid + "unsupported signature_algorithm \"ed25519 \" (expected \"ed25519\")", &ErrSignatureInvalid},
      {"prefix", [](Manifest& m) { m.Signature = "ED25519:" + m.Signature.substr(8); },
       invalid + "unsupported signature format (expected ed25519:<base64>)", &ErrSignatureInvalid},
      {"base64", [](Manifest& m) { m.Signature = "ed25519:abc$"; },
       invalid + "invalid base64 in signature: illegal base64 data at input byte 3", &ErrSignatureInvalid},
      {"base64 without fill", [&](Manifest& m) { m.Signature = "ed25519:" + b64(64).substr(0, 86); },
       invalid + "invalid base64 in signature: illegal base64 data at input byte 84", &ErrSignatureInvalid},
      {"63 bytes", [&](Manifest& m) { m.Signature = "ed25519:" + b64(63); },
       invalid + "signature length 63 bytes, want 64 bytes", &ErrSignatureInvalid},
      {"65 bytes", [&](Manifest& m) { m.Signature = "ed25519:" + b64(65); },
       invalid + "signature length 65 bytes, want 64 bytes", &ErrSignatureInvalid},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps edits from adding up.
    Manifest m = good;
    // In the "sha256 case" row, index 10 lies behind the 7 characters of "sha256:", so a digit of
    // the digest changes. 'X' is not a hex digit, yet the error is a failed verification, because
    // VerifySignature treats the digest as plain text.
    c.edit(m);
    auto st = VerifySignature(key.Public(), m);
    EXPECT_EQ(errText(st), c.want) << c.name;
    if (c.kind && !st) {
      EXPECT_TRUE(errors::Is(st.error(), *c.kind)) << c.name;
    }
  }
  // A key cut to 31 bytes is reported as a failed verification and not as a problem with the key.
  PublicKey shortKey{key.Public().Bytes.substr(0, 31)};
  EXPECT_EQ(errText(VerifySignature(shortKey, good)), failed);
}

// Shows which check wins when several could apply. A missing signature is refused even when
// placeholders are allowed, and an allowed placeholder passes with or without a key. Allowing
// placeholders does not soften the check of a real signature: a wrong key or no key still fails.
TEST(CheckSignature, AppliesPresenceThenPlaceholderPolicyThenKey) {
  KeyPair key, other;
  const Manifest signed_ = makeManifest("t", "bin", &key);
  // Copied after signing, so these variants differ from the signed manifest in the signature
  // alone.
  Manifest placeholder = signed_;
  placeholder.Signature = "unsigned-development-placeholder";
  Manifest unsigned_ = signed_;
  unsigned_.Signature = "";
  const std::optional<PublicKey> none;
  const std::string placeholderErr =
      "core sidecar signature is development placeholder, not a verified release signature";
  struct Case {
    std::string name;
    // Points at the manifests declared above, which must stay in place while the table is used.
    const Manifest* m;
    std::optional<PublicKey> key;
    bool allowPlaceholder;
    std::string want;
  } cases[] = {
      {"signed, right key", &signed_, key.Public(), false, ""},
      {"signed, wrong key", &signed_, other.Public(), true,
       "core sidecar signature invalid: Ed25519 signature verification failed"},
      {"signed, no key", &signed_, none, true, "core sidecar signature invalid: no verification key configured"},
      {"placeholder allowed", &placeholder, none, true, ""},
      {"placeholder allowed with key", &placeholder, key.Public(), true, ""},
      {"placeholder refused", &placeholder, key.Public(), false, placeholderErr},
      {"missing", &unsigned_, key.Public(), true, "core sidecar signature missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(errText(c.m->CheckSignature(c.key, c.allowPlaceholder)), c.want) << c.name;

  // Presence only: nothing is verified.
  Manifest garbage = signed_;
  garbage.Signature = "ed25519:not-even-base64";
  // RequireSignature accepts text that VerifySignature would reject at its base64 step, so its
  // success says nothing about who signed the manifest.
  EXPECT_TRUE(garbage.RequireSignature());
  EXPECT_EQ(errText(placeholder.RequireSignature()), placeholderErr);
  EXPECT_EQ(errText(unsigned_.RequireSignature()), "core sidecar signature missing");
}

TEST(LoadPublicKey, ReadsTheFirstPEMBlockAsAnEd25519Key) {
  KeyPair key;
  const std::string pem = key.PublicPEM();
  // The key encodes to 44 bytes, which is 60 base64 characters. With markers of 26 and 24
  // characters and three line breaks that makes 26 + 1 + 60 + 1 + 24 + 1 = 113.
  EXPECT_EQ(pem.size(), 113u);  // the 112-character form plus its final line break

  auto parsed = LoadPublicKeyFromPEM(pem);
  ASSERT_TRUE(parsed) << parsed.error().Message();
  EXPECT_EQ(parsed->Bytes, key.Public().Bytes);

  // Text around the block and the block's label do not matter.
  std::string relabelled = "comment line\n" + pem;
  // find changes the opening marker and rfind the closing one. Both must get the same label, since
  // the PEM reader rejects a block whose markers differ. This has to happen before the second key
  // is appended, or rfind would hit that key's marker.
  relabelled.replace(relabelled.find("PUBLIC KEY"), 10, "KYN CORE KEY");
  relabelled.replace(relabelled.rfind("PUBLIC KEY"), 10, "KYN CORE KEY");
  // A second, different key follows the first. Getting the first key's bytes back shows that
  // reading stops after one block.
  auto relabelledKey = LoadPublicKeyFromPEM(relabelled + KeyPair().PublicPEM());
  ASSERT_TRUE(relabelledKey) << relabelledKey.error().Message();
  EXPECT_EQ(relabelledKey->Bytes, key.Public().Bytes);

  KeyPair rsa("RSA", size_t{2048});
  KeyPair ec("EC", "P-256");
  // X25519 is the telling case: its raw key is also 32 bytes long, so it is the type check that
  // turns it away.
  KeyPair x25519("X25519");
  EXPECT_EQ(errText(LoadPublicKeyFromPEM(rsa.PublicPEM())), "PEM key is RSA, want ed25519.PublicKey");
  EXPECT_EQ(errText(LoadPublicKeyFromPEM(ec.PublicPEM())), "PEM key is EC, want ed25519.PublicKey");
  EXPECT_EQ(errText(LoadPublicKeyFromPEM(x25519.PublicPEM())), "PEM key is X25519, want ed25519.PublicKey");
  EXPECT_EQ(errText(LoadPublicKeyFromPEM("")), "no PEM block found in public key data");
  // Base64 without BEGIN and END markers does not count as a PEM block.
  EXPECT_EQ(errText(LoadPublicKeyFromPEM("MCowBQYDK2VwAyEA\n")), "no PEM block found in public key data");

  // The markers are right and "AAAA" is valid base64 for three zero bytes, so this passes the PEM
  // reader and fails when those bytes are decoded as a key. The rest of the message comes from
  // OpenSSL, so it is not compared.
  std::string garbage = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
  EXPECT_TRUE(errText(LoadPublicKeyFromPEM(garbage)).starts_with("parse public key PEM: "))
      << errText(LoadPublicKeyFromPEM(garbage));
}

TEST(LoadPublicKey, FromFileNamesThePathOnReadFailure) {
  TempDir d;
  KeyPair key;
  writeFile(d / "key.pem", key.PublicPEM());
  auto ok = LoadPublicKeyFromFile(d / "key.pem");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Bytes, key.Public().Bytes);
  // The path appears twice because the file error already names it and the loader adds its own
  // prefix in front.
  EXPECT_EQ(errText(LoadPublicKeyFromFile(d / "none.pem")),
            "read public key file " + (d / "none.pem") + ": open " + (d / "none.pem") + ": No such file or directory");
  writeFile(d / "empty.pem", "");
  // An empty file can be read, so the failure comes from the PEM parser and the message carries no
  // path.
  EXPECT_EQ(errText(LoadPublicKeyFromFile(d / "empty.pem")), "no PEM block found in public key data");
}

TEST(DefaultPublicKey, ParsesTheBuiltInTextOrGivesNone) {
  KeyPair key;
  // Calls the parser directly, because DefaultPublicKey keeps its first result and depends on the
  // text compiled into the build.
  auto k = detail::parseDefaultKey(key.PublicPEM());
  ASSERT_TRUE(k);
  EXPECT_EQ(k->Bytes, key.Public().Bytes);
  EXPECT_FALSE(detail::parseDefaultKey(""));
  EXPECT_FALSE(detail::parseDefaultKey("not a key"));
  // A well-formed key of another type also gives none, without an error to explain it.
  EXPECT_FALSE(detail::parseDefaultKey(KeyPair("EC", "P-256").PublicPEM()));
}

// The million-byte row does not fit the 256 KiB read buffer, so it needs at least four reads and
// would expose an error in joining the pieces. The empty row ends at the first read and must still
// give the digest of no data.
TEST(FileSHA256, StreamsFilesOfAnySize) {
  TempDir d;
  struct Case {
    std::string content, want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // The same path is rewritten for each row, which relies on writeFile replacing the old
    // content.
    writeFile(d / "f", c.content);
    auto got = FileSHA256(d / "f");
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.content.size();
  }
  EXPECT_EQ(errText(FileSHA256(d / "none")), "open " + (d / "none") + ": No such file or directory");
  // A folder is refused when it is opened, before any read is tried.
  EXPECT_EQ(errText(FileSHA256(d.path())), "open " + d.path() + ": not a regular file");
  // A pipe or an endless device would block or never finish.
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(errText(FileSHA256(d / "fifo")), "open " + (d / "fifo") + ": not a regular file");
  EXPECT_EQ(errText(FileSHA256("/dev/zero")), "open /dev/zero: not a regular file");
}

// Compares a file on disk and then bytes in memory with the manifest's digest. Case, an optional
// prefix and outer blanks make no difference.
TEST(VerifyBinary, ComparesNormalisedDigests) {
  TempDir d;
  const std::string content = "kyn-core bytes";
  const std::string digest = sha256Hex(content);
  writeFile(d / "kyn-core", content);
  std::string upper = digest;
  upper = AsciiUpper(upper);
  const std::string other = sha256Hex("something else");

  // The last row cuts the digest to 62 characters. That is reported as an invalid manifest and not
  // as a mismatch, so a damaged manifest is not mistaken for a changed binary.
  struct Case {
    std::string sha, want;
  } cases[] = {
      {digest, ""},
      {"SHA256:" + upper, ""},
      {" sha256:" + digest + " ", ""},
      {other, "core sidecar checksum mismatch: got sha256:" + digest + " want sha256:" + other},
      {"sha256:" + digest.substr(2), "core sidecar manifest invalid: sha256 must be 64 hex chars"},
  };
  for (const auto& c : cases) {
    Manifest m;
    m.SHA256 = c.sha;
    EXPECT_EQ(errText(m.VerifyBinary(d / "kyn-core")), c.want) << c.sha;
  }
  Manifest m;
  m.SHA256 = other;
  auto st = m.VerifyBinary(d / "kyn-core");
  ASSERT_FALSE(st);
  // Both the kind and the text count: callers can branch on the kind, while the text above shows
  // both digests in normalised form.
  EXPECT_TRUE(errors::Is(st.error(), ErrChecksumMismatch));
  m.SHA256 = digest;
  // A binary that cannot be opened yields the plain file error, so it does not look like a
  // checksum failure.
  EXPECT_EQ(errText(m.VerifyBinary(d / "gone")), "open " + (d / "gone") + ": No such file or directory");

  EXPECT_TRUE(m.VerifyBinaryBytes(content));
  // One extra byte is enough for a mismatch. This message names no digests, unlike the one for a
  // file on disk.
  auto bytes = m.VerifyBinaryBytes(content + "!");
  EXPECT_EQ(errText(bytes), "core sidecar checksum mismatch: embedded binary sha256 mismatch with manifest");
}

}  // namespace
}  // namespace kyn::sidecar
