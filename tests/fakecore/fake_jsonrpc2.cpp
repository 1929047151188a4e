/*
 * Encodes outgoing messages and reads incoming ones in the framing the script picks: one JSON text
 * per line for "lines", Content-Length frames otherwise.
 */
#include "tests/fakecore/fake_jsonrpc2.h"

#include <unistd.h>
#include <cerrno>

namespace kyn::fakecore {

namespace {

bool lineFraming(const Json& script) {
  return script.value("framing", std::string("frames")) == "lines";
}

}  // namespace

std::string EncodeMessage(const Json& script, const Json& msg) {
  Json out = msg;
  if (script.value("dialect", std::string()) == "jsonrpc2" && out.is_object()) {
    Json versioned = {{"jsonrpc", "2.0"}};
    // The message's own keys are copied last, so a "jsonrpc" it already carries replaces the
    // "2.0".
    for (auto it = out.begin(); it != out.end(); ++it) versioned[it.key()] = it.value();
    out = versioned;
  }
  // Indent -1 keeps the text on one line, which line framing depends on; invalid UTF-8 is replaced
  // instead of making dump throw.
  std::string body = out.dump(-1, ' ', false, Json::error_handler_t::replace);
  return lineFraming(script) ? body + "\n" : EncodeFrame(body);
}

// Both readers share the descriptor, but lines_ is fixed here, so only one of them ever buffers
// its bytes.
MessageReader::MessageReader(const Json& script, int fd) : lines_(lineFraming(script)), fd_(fd), frames_(fd) {}

Frame MessageReader::Next() {
  if (!lines_) return frames_.Next();
  while (true) {
    auto nl = buf_.find('\n');
    if (nl != std::string::npos) {
      Frame f{ReadStatus::Ok, buf_.substr(0, nl), {}};
      buf_.erase(0, nl + 1);
      return f;
    }
    char tmp[65536];
    ssize_t n = ::read(fd_, tmp, sizeof tmp);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A last line without its line feed still counts.
      if (buf_.empty()) return {ReadStatus::Eof, {}, {}};
      Frame f{ReadStatus::Ok, buf_, {}};
      buf_.clear();
      return f;
    }
    buf_.append(tmp, static_cast<size_t>(n));
  }
}

Json LeadMessage(const Json& desc, const TemplateContext& ctx) {
  Json msg = Json::object();
  // The id is copied as written; only params go through Render.
  if (desc.contains("id")) msg["id"] = desc["id"];
  msg["method"] = desc.value("method", "event");
  if (desc.contains("params")) msg["params"] = Render(desc["params"], ctx);
  return msg;
}

}  // namespace kyn::fakecore
