// The manifest's checksum text: a digest that parses is 64 lower-case hex digits and
// parses to itself; a binary matches only the digest of its own bytes.

#include "coreapi/sidecar/manifest.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::sidecar;

KYN_FUZZ_TARGET(sidecar_checksum) {
  std::string_view input = fuzz::Bytes(data, size);
  auto digest = detail::parseSHA256(input);
  if (digest) {
    FUZZ_CHECK(digest->size() == 64 && digest->find_first_not_of("0123456789abcdef") == std::string::npos,
               "a digest that is not 64 lower-case hex digits: " + *digest);
    auto again = detail::parseSHA256("sha256:" + *digest);
    FUZZ_CHECK(again && *again == *digest, "a digest does not parse to itself");
  }
  Manifest m;
  m.SHA256 = std::string(input);
  // SHA-256 of "kyn".
  constexpr std::string_view kyn = "ff21dd03d398afe7c9c50612cec623f88a155f535b2a5f9ed16c299d6086b2f7";
  bool matches = m.VerifyBinaryBytes("kyn").has_value();
  FUZZ_CHECK(!matches || (digest && *digest == kyn), "a binary matched a digest not of its bytes");
  return 0;
}
