// Request lines a client sends to kyn-team's daemon: every line gets one answer line,
// a JSON-RPC 2.0 reply with the request's id that kyn-team's own reader takes.

#include "team/bin/daemon.h"
#include "team/core_client/json_text.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::team;

// Passes the input as one request line to answerRequestLine, with a callback standing in for
// kyn-core that echoes the params of team methods and refuses other names. The reply is then
// parsed again and checked for framing, version, outcome and id.
KYN_FUZZ_TARGET(team_daemon_request) {
  std::string_view line = fuzz::Bytes(data, size);
  int calls = 0;
  std::string reply =
      daemon::answerRequestLine(line, [&](const std::string& method, const Json& params) -> Result<Json> {
        ++calls;
        if (!core_client::IsTeamMethod(method)) return Fail(core_client::kOutsideAllowlist);
        return params;
      });
  FUZZ_CHECK(calls <= 1, "one request line reached kyn-core more than once");
  // The first newline must also be the last byte, so a raw newline inside the JSON fails here too.
  FUZZ_CHECK(!reply.empty() && reply.back() == '\n' && reply.find('\n') == reply.size() - 1,
             "the answer is not one line");
  auto answer = core_client::ParseJsonText(reply);
  FUZZ_CHECK(answer && answer->is_object(), "the answer is not a JSON object: " + reply);
  FUZZ_CHECK(answer->value("jsonrpc", "") == "2.0", "the answer is not JSON-RPC 2.0");
  FUZZ_CHECK(answer->contains("result") != answer->contains("error"), "the answer has both or neither outcome");
  // The id goes unchecked when the line does not parse, is no object or has no id.
  if (auto request = core_client::ParseJsonText(line); request && request->is_object() && request->contains("id"))
    FUZZ_CHECK((*answer)["id"] == core_client::Sorted((*request)["id"]), "the answer carries another id");
  return 0;
}
