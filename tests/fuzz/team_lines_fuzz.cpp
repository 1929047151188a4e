// kyn-team's line transport (bridge mode on standard input, the daemon's socket): each
// answer line decoded for the request it answers, and kyn-team's JSON text reader,
// whose compact sorted form reads back to the same value.

#include <fcntl.h>

#include "team/core_client/json_text.h"
#include "team/core_client/lines.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::team::core_client;

KYN_FUZZ_TARGET(team_lines) {
  std::string_view input = fuzz::Bytes(data, size);
  if (auto value = ParseJsonText(input)) {
    std::string text = CompactSorted(*value);
    auto again = ParseJsonText(text);
    FUZZ_CHECK(again.has_value(), "compact sorted text does not read back: " + text);
    FUZZ_CHECK(CompactSorted(*again) == text, "read -> write -> read is not stable");
    FUZZ_CHECK(*again == Sorted(*value), "the value changed on its way back");
  }

  UniqueFd in = fuzz::ReadOnlyFd(input);
  UniqueFd out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  Lines lines(in.Get(), out.Get());
  for (size_t i = 0; i <= size; ++i) {
    auto answer = lines.call("agent/run", Json::object());
    if (!answer && answer.error().Message() == kInvalidBridgeFrame) break;  // the stream ended
  }
  return 0;
}
