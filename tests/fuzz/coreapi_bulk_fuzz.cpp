// kyn-core's large answers (a transcript, the state snapshot), decoded in one pass from
// the result bytes: the same records and the same errors as decoding the parsed tree.

#include "coreapi/bulk_decode.h"
#include "coreapi/bulk_decode_test_support.h"
#include "coreapi/codec.h"
#include "tests/fuzz/fuzz.h"

namespace {

using namespace kyn;
using namespace kyn::coreapi;

template <class T>
void same(const Result<T>& fast, const Result<T>& tree) {
  FUZZ_CHECK(fast.has_value() == tree.has_value(), fast ? "only the tree path fails: " + tree.error().Message()
                                                        : "only the one-pass decoder fails: " + fast.error().Message());
  if (!tree) {
    FUZZ_CHECK(fast.error().Message() == tree.error().Message(), "the two decoders fail differently");
    return;
  }
  FUZZ_CHECK(DumpJson(Json(*fast)) == DumpJson(Json(*tree)), "the two decoders give different records");
}

}  // namespace

KYN_FUZZ_TARGET(coreapi_bulk) {
  if (size == 0) return 0;
  // The first byte picks the answer; the rest is the result's bytes. Every other input
  // is read in place, as frames from the link are.
  std::string json(fuzz::Bytes(data + 1, size - 1));
  if (data[0] & 2) json.reserve(json.size() + 64);
  if (data[0] & 1)
    same(DecodeStateSnapshot(json), viaTree<StateSnapshot>(json));
  else
    same(DecodeSessionMessages(json), viaTree<std::vector<SessionMessage>>(json));
  return 0;
}
