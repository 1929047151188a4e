#pragma once
// The JSON-RPC 2.0 side of the fake: messages that carry "jsonrpc": "2.0" (which
// a kyn-core link must refuse) and, with line framing, the peer that kyn-team's
// line transport talks to in bridge mode. Also the messages a step sends before
// its response.

#include <string>

#include "tests/fakecore/fake_frame.h"
#include "tests/fakecore/fake_script.h"

namespace kyn::fakecore {

// The bytes of one outgoing message under the script's "dialect" and "framing".
std::string EncodeMessage(const Json& script, const Json& msg);

// Incoming messages: Content-Length frames, or one JSON text per line.
class MessageReader {
 public:
  MessageReader(const Json& script, int fd);
  Frame Next();

 private:
  bool lines_;
  int fd_;
  FrameReader frames_;
  std::string buf_;
};

// A message of a step's "before" list: a request to the client when it has an
// "id", else a notification.
Json LeadMessage(const Json& desc, const TemplateContext& ctx);

}  // namespace kyn::fakecore
