/*
 * Checks frame writing, frame reading and answer decoding against in-memory files instead of a
 * live process. The tables pair an input with either the expected compact JSON or the exact error
 * text, so a change of wording breaks them. The remaining tests pin the size limits to the byte
 * and show that one reader can take several frames in a row.
 */
#include "team/core_client/frame.h"

#include <gtest/gtest.h>

#include <optional>

#include "team/core_client/json_text.h"
#include "team/core_client/rpc.h"
#include "team/core_client/test_pipes.h"

namespace kyn::team::core_client {
namespace {

using testing::Contents;
using testing::MemoryFile;

// Builds the frame by hand, so the reader tests don't depend on write_frame and can carry bodies
// that aren't valid JSON.
std::string frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(WriteFrame, HeaderThenCompactSortedBody) {
  UniqueFd out = MemoryFile("");
  Json request = Json::object();
  request["id"] = 1;
  request["method"] = "agent/control";
  request["params"] = Json{{"action", "list"}};
  ASSERT_TRUE(write_frame(out.Get(), request).has_value());
  std::string body = R"({"id":1,"method":"agent/control","params":{"action":"list"}})";
  // The length counts the body alone, without the header or the blank line.
  EXPECT_EQ(Contents(out.Get()), "Content-Length: 60\r\n\r\n" + body);
  EXPECT_EQ(body.size(), 60u);
}

TEST(WriteFrame, BodyOfEightMebibytesIsTheLimit) {
  // A JSON string of n bytes is n + 2 bytes of body.
  UniqueFd out = MemoryFile("");
  // The two quotes bring the body to kMaxMessage exactly, 8388608 bytes, which must still be
  // accepted.
  ASSERT_TRUE(write_frame(out.Get(), Json(std::string(kMaxMessage - 2, 'x'))).has_value());
  std::string written = Contents(out.Get());
  EXPECT_TRUE(written.starts_with("Content-Length: 8388608\r\n\r\n\"xxx"));

  // It also comes back through the reader.
  UniqueFd in = MemoryFile(written);
  FrameReader reader(in.Get());
  auto back = reader.next();
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(back->get_ref<const std::string&>().size(), kMaxMessage - 2);

  UniqueFd none = MemoryFile("");
  // One more character makes the body 8388609 bytes. The file must stay empty, as a header without
  // its body would leave the other side waiting.
  auto big = write_frame(none.Get(), Json(std::string(kMaxMessage - 1, 'x')));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().Message(), "RPC frame too large");
  EXPECT_EQ(Contents(none.Get()), "");
}

TEST(FrameReader, Table) {
  struct Case {
    std::string stream;
    std::optional<std::string> value;  // compact, when read
    std::string error;
  };
  // Rows worth knowing: with two lengths the last one wins, bare "\n" endings and a blank line of
  // spaces are accepted, and a space before the header name hides it. In the second-to-last row
  // the first line is 3 + 8187 + 2 = 8192 bytes, still within the limit, and the blank line's 2
  // bytes push it over. In the last row 8190 bytes fit and the 19 of the length header do not.
  const std::vector<Case> cases = {
      {frame("{}"), "{}", ""},
      {"X-Other: a\r\nContent-Length: 2\r\n\r\n{}", "{}", ""},
      {"Content-Length: +2\r\n\r\n{}", "{}", ""},
      {"Content-Length:2\n\n{}", "{}", ""},
      {"Content-Length: 2 \r\n  \t\r\n{}", "{}", ""},
      {"Content-Length: 9\r\nContent-Length: 2\r\n\r\n{}", "{}", ""},
      {"content-length: 2\r\n\r\n{}", "{}", ""},
      {"CONTENT-LENGTH:2\r\n\r\n{}", "{}", ""},
      {"Content-length: 9\r\ncontent-Length: 2\r\n\r\n{}", "{}", ""},
      {"content-length 2\r\n\r\n{}", std::nullopt, "Content-Length required"},
      {"content-lengthx: 2\r\n\r\n{}", std::nullopt, "Content-Length required"},
      {" Content-Length: 2\r\n\r\n{}", std::nullopt, "Content-Length required"},
      {"\r\n{}", std::nullopt, "Content-Length required"},
      {"Content-Length: \r\n\r\n{}", std::nullopt, "cannot parse integer from empty string"},
      {"Content-Length: 2x\r\n\r\n{}", std::nullopt, "invalid digit found in string"},
      {"Content-Length: -2\r\n\r\n{}", std::nullopt, "invalid digit found in string"},
      {"Content-Length: +\r\n\r\n{}", std::nullopt, "invalid digit found in string"},
      {"Content-Length: 99999999999999999999999\r\n\r\n", std::nullopt, "number too large to fit in target type"},
      {"Content-Length: 0\r\n\r\n", std::nullopt, "invalid RPC frame size"},
      {"Content-Length: 8388609\r\n\r\n", std::nullopt, "invalid RPC frame size"},
      {"", std::nullopt, "core disconnected"},
      {"Content-Length: 2\r\n", std::nullopt, "core disconnected"},
      {"Content-Length: 4\r\n\r\n{}", std::nullopt, "failed to fill whole buffer"},
      {"X: \xff\r\nContent-Length: 2\r\n\r\n{}", std::nullopt, "stream did not contain valid UTF-8"},
      {"X: " + std::string(8187, 'a') + "\r\n\r\n", std::nullopt, "RPC header too large"},
      {"X: " + std::string(8185, 'a') + "\r\nContent-Length: 2\r\n\r\n{}", std::nullopt, "RPC header too large"},
  };
  for (const auto& c : cases) {
    UniqueFd fd = MemoryFile(c.stream);
    FrameReader reader(fd.Get());
    auto r = reader.next();
    // Keeps failure output short, since some streams hold over 8000 filler bytes.
    std::string shown = c.stream.substr(0, 60);
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << shown << ": " << r.error().Message();
      EXPECT_EQ(r->dump(), *c.value) << shown;
    } else {
      ASSERT_FALSE(r.has_value()) << shown;
      EXPECT_EQ(r.error().Message(), c.error) << shown;
      // Only an early end is told apart from a bad frame.
      bool ended = c.error == "core disconnected" || c.error == "failed to fill whole buffer";
      // The comparison runs both ways: an early end must carry kEndOfStream, and a malformed frame
      // must not.
      EXPECT_EQ(r.error().Code() == kEndOfStream, ended) << shown;
    }
  }
}

TEST(FrameReader, HeaderBlockOfExactlyTheLimitIsRead) {
  // 8192 bytes with the empty line: "X: " + filler + "\r\n" + "Content-Length: 2\r\n" + "\r\n".
  std::string length = "Content-Length: 2\r\n";
  // That is 8192 - 3 - 2 - 19 - 2 = 8166 filler bytes. The body does not count towards the header
  // limit.
  std::string filler(8192 - 3 - 2 - length.size() - 2, 'a');
  UniqueFd fd = MemoryFile("X: " + filler + "\r\n" + length + "\r\n{}");
  FrameReader reader(fd.Get());
  auto r = reader.next();
  ASSERT_TRUE(r.has_value()) << r.error().Message();
}

TEST(FrameReader, FramesFollowOneAnotherAndBadJsonIsTheReadersMessage) {
  // All three frames are there from the start, so bytes read beyond one frame must be kept for the
  // next call to next().
  UniqueFd fd = MemoryFile(frame(R"({"id":1})") + frame(R"([true])") + frame("{x"));
  FrameReader reader(fd.Get());
  EXPECT_EQ(reader.next().value().dump(), R"({"id":1})");
  EXPECT_EQ(reader.next().value().dump(), "[true]");
  auto bad = reader.next();
  ASSERT_FALSE(bad.has_value());
  // Only the position is compared, not the parser's wording before it. The body "{x" goes wrong at
  // its second character.
  EXPECT_TRUE(bad.error().Message().ends_with(" at line 1 column 2")) << bad.error().Message();
}

TEST(DecodeCoreResponse, Table) {
  struct Case {
    std::string answer;
    std::optional<std::string> result;
    std::string error;
  };
  // The rows with several faults fix the order of the checks: a wrong id is reported before
  // "jsonrpc", and "error" wins over a result beside it. A null result is a valid result, while a
  // missing one is an error. The id must be a JSON integer, so "3" and 3.0 are both refused.
  const std::vector<Case> cases = {
      {R"({"id":3,"result":{"a":1}})", R"({"a":1})", ""},
      {R"({"id":3,"result":null})", "null", ""},
      {R"({"id":4,"result":{}})", std::nullopt, "core response id mismatch"},
      {R"({"id":"3","result":{}})", std::nullopt, "core response id mismatch"},
      {R"({"id":3.0,"result":{}})", std::nullopt, "core response id mismatch"},
      {R"({"result":{}})", std::nullopt, "core response id mismatch"},
      {R"({"jsonrpc":"2.0","id":4,"result":{}})", std::nullopt, "core response id mismatch"},
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", std::nullopt,
       "unexpected core wire version; adapter update required"},
      {R"({"id":3,"error":{"message":"hidden"},"result":{}})", std::nullopt,
       "core RPC error (details withheld; inspect core log)"},
      {R"({"id":3})", std::nullopt, "core RPC result missing"},
  };
  for (const auto& c : cases) {
    auto r = decode_core_response(ParseJsonText(c.answer).value(), 3);
    if (c.result) {
      ASSERT_TRUE(r.has_value()) << c.answer << ": " << r.error().Message();
      EXPECT_EQ(r->dump(), *c.result);
    } else {
      ASSERT_FALSE(r.has_value()) << c.answer;
      // For the "hidden" row this also proves that the text sent by the other side does not reach
      // the message.
      EXPECT_EQ(r.error().Message(), c.error) << c.answer;
    }
  }
}

}  // namespace
}  // namespace kyn::team::core_client
