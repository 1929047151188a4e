// A session's transcript as kyn-core stores it, with the application's own metadata
// (typed text and file references under "kyn_gui", items, tool results) decoded into
// chat messages. Decoding never fails, and decode -> encode -> decode is stable.

#include "adapter/mapping_state.h"
#include "app/conversation/file_references.h"
#include "app/conversation/transcript_codec.h"
#include "base/clock.h"
#include "coreapi/bulk_decode.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::app::conv;

namespace {

std::string encode(const std::vector<ChatMessage>& messages, const Clock& clock) {
  return Json(adapter::coreAPISessionMessages(sessionMessagesFromChatMessages(messages, clock))).dump();
}

std::vector<ChatMessage> decode(const std::string& text) {
  auto wire = coreapi::DecodeSessionMessages(text);
  if (!wire) return {};
  return chatMessagesFromRuntime(adapter::sessionMessagesFromCoreAPI(*wire));
}

}  // namespace

KYN_FUZZ_TARGET(transcript) {
  static ManualClock clock;
  auto messages = decode(std::string(fuzz::Bytes(data, size)));
  for (const auto& m : messages) (void)fileReferenceSessionContent(m);
  std::string once = encode(messages, clock);
  auto again = decode(once);
  std::string twice = encode(again, clock);
  FUZZ_CHECK(once == twice, "decode -> encode -> decode is not stable:\n" + once + "\n" + twice);
  return 0;
}
