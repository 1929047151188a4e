// Recording history files: a record that reads writes out and reads back the same.

#include "app/recording/recording_records.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::app::recording;

KYN_FUZZ_TARGET(recording_history) {
  auto parsed = ParseJson(fuzz::Bytes(data, size));
  if (!parsed) return 0;
  Session s;
  try {
    s = parsed->get<Session>();
  } catch (const std::exception&) {
    return 0;  // refused, as the history reader refuses it
  }
  std::string text = Json(s).dump();
  Session again;
  try {
    again = Json::parse(text).get<Session>();
  } catch (const std::exception& e) {
    FUZZ_CHECK(false, std::string("a written record does not read back: ") + e.what() + "\n" + text);
  }
  FUZZ_CHECK(Json(again).dump() == text, "read -> write -> read changed the record:\n" + text);
  return 0;
}
