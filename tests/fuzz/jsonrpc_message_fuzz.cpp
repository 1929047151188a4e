// kyn-gui's link to kyn-core: one message decoded from a frame's body. Decoding in the
// frame's own buffer and from a copy agree; decode -> encode -> decode is stable.

#include "jsonrpc/message.h"
#include "tests/fuzz/fuzz.h"
#include "tests/fuzz/jsonrpc_marshal.h"

namespace {

using namespace kyn;
using namespace kyn::jsonrpc;

// Flattens a result into one comparable string. The fault and the message are added independently,
// so a result carrying both has both compared.
std::string outcome(const DecodeResult& r) {
  std::string out = r.Err ? "ok" : "fault: " + r.Err.error().Message();
  if (r.Message) out += " | " + std::string(KindName(r.Message->Kind)) + " " + fuzz::MarshalDecoded(*r.Message);
  return out;
}

}  // namespace

KYN_FUZZ_TARGET(jsonrpc_message) {
  std::string_view input = fuzz::Bytes(data, size);
  auto copied = Decode(input);
  std::string framed(input);
  // Reserves kFramePadding bytes of capacity beyond the text before the buffer is handed over; the
  // text's size is unchanged.
  framed.reserve(framed.size() + kFramePadding);
  auto inPlace = DecodeFrame(std::move(framed));
  FUZZ_CHECK(outcome(copied) == outcome(inPlace), "decoding in the frame's buffer differs from decoding a copy");

  // Round trips are checked only for a message that came without a fault.
  if (copied.Message && copied.Err) {
    std::string encoded = fuzz::MarshalDecoded(*copied.Message);
    auto again = Decode(encoded);
    FUZZ_CHECK(again.Message && again.Err, "an encoded message does not decode");
    FUZZ_CHECK(again.Message->Kind == copied.Message->Kind, "the message changed kind");
    // Compared with the first encoding, not the input, whose spelling of the same message may
    // differ.
    FUZZ_CHECK(fuzz::MarshalDecoded(*again.Message) == encoded, "decode -> encode -> decode is not stable");
    if (copied.Message->Response && copied.Message->Response->Error) {
      auto rpc = NewRPCError(copied.Message->Response->Error);
      FUZZ_CHECK(rpc.has_value(), "an error reply gives no error");
      // Converts the reply's error to the general error value and back; code and message must
      // survive.
      auto back = AsRPCError(rpc->ToError());
      FUZZ_CHECK(back && back->Code == rpc->Code && back->Message == rpc->Message, "the error value is lost");
    }
  }
  // The whole input is also tried as a bare request id, whether or not it decoded as a message.
  if (auto id = RequestID::Parse(input)) {
    auto again = RequestID::Parse(id->MarshalJSON());
    FUZZ_CHECK(again && again->String() == id->String(), "a request id does not survive its own text");
  }
  return 0;
}
