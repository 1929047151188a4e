// The kyn-core manifest file: a manifest that loads writes out and loads back the same,
// and every check on it answers without trusting an unverified signature.

#include "coreapi/sidecar/manifest.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::sidecar;

KYN_FUZZ_TARGET(sidecar_manifest) {
  auto m = LoadManifestBytes(fuzz::Bytes(data, size));
  if (!m) return 0;
  std::string text = DumpJson(Json(*m));
  auto again = LoadManifestBytes(text);
  FUZZ_CHECK(again.has_value(), "a written manifest does not load: " + (again ? "" : again.error().Message()));
  FUZZ_CHECK(DumpJson(Json(*again)) == text, "load -> write -> load changed the manifest");
  FUZZ_CHECK(BuildSignedPayload(*again) == BuildSignedPayload(*m), "the signed facts changed");

  FUZZ_CHECK(!m->CheckSignature(std::nullopt, false).has_value(), "a signature passed without a key");
  (void)m->CheckSignature(std::nullopt, true);
  (void)m->RequireSignature();
  (void)m->RequireTarget({"x86_64-unknown-linux-gnu"});
  (void)m->RequireFeatures({"agent", " "});
  (void)m->BinaryPath("/opt/kyn/manifest.json");
  // SHA-256 of no bytes.
  constexpr std::string_view empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  auto want = detail::parseSHA256(m->SHA256);
  FUZZ_CHECK(want.has_value(), "a manifest loaded with a bad digest");
  FUZZ_CHECK(m->VerifyBinaryBytes("").has_value() == (*want == empty), "a binary matched a digest not of its bytes");
  return 0;
}
