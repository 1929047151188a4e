// kyn-gui's link to kyn-core: Content-Length frames read from kyn-core's output.
// However the bytes are cut into reads, the same frames and the same fault come out;
// every message decoded from a frame is written and read back unchanged.

#include <algorithm>
#include <cstring>
#include <memory>

#include "jsonrpc/message.h"
#include "jsonrpc/stream.h"
#include "tests/fuzz/fuzz.h"
#include "tests/fuzz/jsonrpc_marshal.h"

namespace {

using namespace kyn;
using namespace kyn::jsonrpc;

class ChunkReader : public Reader {
 public:
  ChunkReader(std::string_view data, size_t chunk) : data_(data), chunk_(chunk) {}
  Result<size_t> Read(char* buf, size_t n) override {
    size_t m = std::min({n, chunk_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, m);
    pos_ += m;
    return m;
  }

 private:
  std::string_view data_;
  size_t chunk_;
  size_t pos_ = 0;
};

class StringWriter : public Writer {
 public:
  Status Write(std::string_view data) override {
    out.append(data);
    return Ok();
  }
  std::string out;
};

// Frames, then the fault that ended the stream.
std::vector<std::string> readAll(std::string_view input, size_t chunk) {
  Stream stream(std::make_shared<ChunkReader>(input, chunk), nullptr);
  std::vector<std::string> out;
  while (true) {
    auto frame = stream.ReadFrame();
    if (!frame) {
      out.push_back("fault: " + frame.error().Message());
      return out;
    }
    out.push_back(std::move(*frame));
  }
}

}  // namespace

KYN_FUZZ_TARGET(jsonrpc_stream) {
  if (size == 0) return 0;
  // The first byte picks how small the reads are.
  size_t chunk = 1 + data[0] % 13;
  std::string_view input = fuzz::Bytes(data + 1, size - 1);

  auto whole = readAll(input, input.size() + 1);
  auto cut = readAll(input, chunk);
  FUZZ_CHECK(whole == cut, "frames depend on how the input was cut into reads");

  for (size_t i = 0; i + 1 < whole.size(); ++i) {
    auto decoded = DecodeFrame(whole[i]);
    if (!decoded.Message || !decoded.Err) continue;
    std::string encoded = fuzz::MarshalDecoded(*decoded.Message);
    auto writer = std::make_shared<StringWriter>();
    Stream out(nullptr, writer);
    FUZZ_CHECK(out.WriteFrame(encoded).has_value(), "a decoded message cannot be framed");
    Stream back(std::make_shared<ChunkReader>(writer->out, chunk), nullptr);
    auto reread = back.ReadMessage();
    FUZZ_CHECK(reread.Message && reread.Err, "a written frame does not read back");
    FUZZ_CHECK(fuzz::MarshalDecoded(*reread.Message) == encoded, "decode -> encode -> decode is not stable");
  }
  return 0;
}
