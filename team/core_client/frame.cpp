/*
 * Writes and reads length-prefixed JSON messages and unwraps the answers. The reader collects
 * header lines up to a blank one, takes the length from them, then reads exactly that many bytes
 * and parses them. Unwrapping is a separate step on the parsed value, so framing knows nothing of
 * request ids.
 */
#include "team/core_client/frame.h"

#include "base/utf8.h"
#include "team/core_client/json_text.h"
#include "team/core_client/rpc.h"

namespace kyn::team::core_client {

namespace {

constexpr std::string_view kLengthHeader = "content-length:";

// Header names are case-insensitive, as kyn-gui reads them.
bool startsWithFolded(std::string_view s, std::string_view lowerPrefix) {
  if (s.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    char c = s[i];
    // Folds ASCII letters only, and only in s; the prefix must already be lowercase or it can't
    // match.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  // A non-blank character was found above, so the search from the end finds one too.
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Decimal with an optional leading "+", in the number reader's own words.
Result<size_t> parseLength(std::string_view text) {
  if (text.empty()) return Fail("cannot parse integer from empty string");
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return Fail("invalid digit found in string");
  }
  size_t value = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return Fail("invalid digit found in string");
    size_t digit = static_cast<size_t>(c - '0');
    // Tests before multiplying, as size_t would wrap silently. With a 64-bit size_t and digit 6,
    // the largest value allowed is 1844674407370955160. The overflow is remembered, not returned,
    // so a later non-digit still gives the "invalid digit" error.
    if (value > (SIZE_MAX - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  if (overflow) return Fail("number too large to fit in target type");
  return value;
}

bool isInteger(const Json& v, uint64_t id) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() == id;
  // The sign is tested before the cast, which would turn -1 into the largest uint64_t.
  if (v.is_number_integer()) return v.get<int64_t>() >= 0 && static_cast<uint64_t>(v.get<int64_t>()) == id;
  return false;
}

}  // namespace

Status write_frame(int fd, const Json& value) {
  std::string body = CompactSorted(value);
  if (body.size() > kMaxMessage) return Fail("RPC frame too large");
  return WriteFully(fd, "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

Result<Json> FrameReader::next() {
  size_t total = 0;
  std::optional<size_t> length;
  while (true) {
    // One byte over the limit lets an overlong line trip the total check below instead of passing
    // as a cut-off line.
    std::string line = KYN_TRY(reader_.readLine(kMaxHeader + 1));
    total += line.size();
    if (total > kMaxHeader) return Fail("RPC header too large");
    // A blank line still holds its "\n", so an empty string can only mean the end of the stream.
    if (line.empty()) return Fail("core disconnected", kEndOfStream);
    if (!utf8::IsValid(line)) return Fail("stream did not contain valid UTF-8");
    if (trim(line).empty()) break;
    if (startsWithFolded(line, kLengthHeader)) {
      // A repeated header replaces the earlier length, but each one must parse.
      length = KYN_TRY(parseLength(trim(std::string_view(line).substr(kLengthHeader.size()))));
    }
  }
  if (!length) return Fail("Content-Length required");
  // Checked before readExact, which reserves the full length up front.
  if (*length == 0 || *length > kMaxMessage) return Fail("invalid RPC frame size");
  std::string body = KYN_TRY(reader_.readExact(*length));
  return ParseJsonText(body);
}

Result<Json> decode_core_response(const Json& answer, uint64_t id) {
  // The id is tested first, so an answer to another request is reported as a mismatch whatever
  // else it holds.
  if (!answer.is_object() || !answer.contains("id") || !isInteger(answer["id"], id)) {
    return Fail("core response id mismatch");
  }
  if (answer.contains("jsonrpc")) return Fail("unexpected core wire version; adapter update required");
  // Presence alone decides, even beside a result, and the error's content is not passed on.
  if (answer.contains("error")) return Fail(kCoreRpcError);
  if (auto it = answer.find("result"); it != answer.end()) return *it;
  return Fail("core RPC result missing");
}

}  // namespace kyn::team::core_client
