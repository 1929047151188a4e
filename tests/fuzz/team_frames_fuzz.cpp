// kyn-team's link to kyn-core: Content-Length frames from kyn-core's output and the
// answers they carry. A frame read back from its own writing gives the same value.

#include <unistd.h>

#include "team/core_client/frame.h"
#include "team/core_client/json_text.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::team::core_client;

KYN_FUZZ_TARGET(team_frames) {
  UniqueFd in = fuzz::ReadOnlyFd(fuzz::Bytes(data, size));
  FrameReader reader(in.Get());
  // Every frame takes at least one byte, so the input bounds the loop.
  for (size_t i = 0; i <= size; ++i) {
    auto value = reader.next();
    if (!value) break;
    (void)decode_core_response(*value, 1);

    UniqueFd out = fuzz::ReadOnlyFd("");
    if (!write_frame(out.Get(), *value)) continue;  // too large to send
    FUZZ_CHECK(::lseek(out.Get(), 0, SEEK_SET) == 0, "rewind");
    FrameReader back(out.Get());
    auto again = back.next();
    FUZZ_CHECK(again.has_value(), "a written frame does not read back");
    FUZZ_CHECK(CompactSorted(*again) == CompactSorted(*value), "a frame's value changed on its way back");
  }
  return 0;
}
