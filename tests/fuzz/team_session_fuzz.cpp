// kyn-team's session files: the strict reader, and read -> write -> read giving the
// same session.

#include "team/core/session_json.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::team::core;

// Reads the input as a session file, and takes an accepted one through a write, a second read and
// a second write, comparing both the sessions and the texts.
KYN_FUZZ_TARGET(team_session) {
  auto session = ReadSessionFile(fuzz::Bytes(data, size));
  if (!session) {
    FUZZ_CHECK(session.error().Message().find(" at line ") != std::string::npos,
               "a refusal without its position: " + session.error().Message());
    return 0;
  }
  std::string text = WriteSessionFile(*session);
  auto again = ReadSessionFile(text);
  FUZZ_CHECK(again.has_value(), "a written session file does not read back: " + (again ? "" : again.error().Message()));
  FUZZ_CHECK(*again == *session, "read -> write -> read changed the session");
  // Equal sessions could still be written differently, so the text is compared as well.
  FUZZ_CHECK(WriteSessionFile(*again) == text, "the written form is not stable");
  (void)SessionValue(*session);
  return 0;
}
