/*
 * Runs the line transport against answers prepared in advance, so no peer process or thread is
 * needed. Harness puts the answers into one in-memory file and collects the requests in another; a
 * test then compares the bytes sent, the values returned or the error text. Because the answers
 * exist before the calls, their ids must follow the transport's own count, which starts at 1. The
 * last table feeds decode_response directly.
 */
#include "team/core_client/lines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "team/core_client/json_text.h"
#include "team/core_client/test_pipes.h"
#include "team/core_client/test_support.h"

namespace kyn::team::core_client {
namespace {

using testing::Contents;
using testing::MemoryFile;

// A transport whose peer has already written `answers`; what it sends is kept in
// an in-memory file.
struct Harness {
  explicit Harness(const std::string& answers) : in(MemoryFile(answers)), out(MemoryFile("")) {}
  // The returned transport borrows the two descriptors, so the Harness has to outlive it.
  Lines lines() { return Lines(in.Get(), out.Get()); }
  std::string sent() { return Contents(out.Get()); }
  UniqueFd in, out;
};

// One successful answer line; `result` is pasted in as raw JSON, so a string result needs its own
// quotes.
std::string answer(uint64_t id, const std::string& result = "{}") {
  return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":)" + result + "}\n";
}

TEST(Lines, RequestsAreCompactSortedLinesWithRisingIds) {
  Harness h(answer(1) + answer(2, R"({"agent_id":"a"})") + answer(3));
  auto lines = h.lines();
  ASSERT_TRUE(lines.call("agent/control", kList).has_value());
  // The members are given out of order on purpose: the line sent must have action, role_id, task.
  auto created = lines.call("agent/control", Json{{"task", "t"}, {"action", "create"}, {"role_id", "r"}});
  ASSERT_TRUE(created.has_value()) << created.error().Message();
  EXPECT_EQ((*created)["agent_id"], "a");
  ASSERT_TRUE(lines.call("agent/run", Json{{"agent_id", "a"}}).has_value());
  EXPECT_EQ(h.sent(),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"agent/control\",\"params\":{\"action\":\"list\"}}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"agent/control\",\"params\":{\"action\":\"create\","
            "\"role_id\":\"r\",\"task\":\"t\"}}\n"
            "{\"id\":3,\"jsonrpc\":\"2.0\",\"method\":\"agent/run\",\"params\":{\"agent_id\":\"a\"}}\n");
}

TEST(Lines, MethodOutsideAllowlistIsNeverSent) {
  // The one prepared answer carries id 1, so the last call can succeed only if the four refusals
  // used up no id.
  Harness h(answer(1));
  auto lines = h.lines();
  // A longer name, an empty one and a different case are tried, so a match by prefix or without
  // regard to case would show up here.
  for (const char* method : {"state/snapshot", "agent/runx", "", "Agent/run"}) {
    auto r = lines.call(method, kList);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "method outside team allowlist");
  }
  EXPECT_EQ(h.sent(), "");
  // The counter did not move either.
  EXPECT_TRUE(lines.call("agent/input", Json::object()).has_value());
}

TEST(Lines, AnswerLineFailures) {
  struct Case {
    std::string answers;
    std::string error;
  };
  // The empty stream gives the frame error because this transport was built without an `ended`
  // error. In the third case the peer's message must not reach the caller.
  const std::vector<Case> cases = {
      {"", "invalid bridge frame"},
      {answer(2), "RPC response id/version mismatch"},
      {R"({"id":1,"jsonrpc":"2.0","error":{"message":"secret detail"}})"
       "\n",
       "core RPC error (details withheld; inspect core log)"},
      {R"({"id":1,"jsonrpc":"2.0"})"
       "\n",
       "RPC result missing"},
  };
  for (const auto& c : cases) {
    Harness h(c.answers);
    auto lines = h.lines();
    auto r = lines.call("agent/control", kList);
    ASSERT_FALSE(r.has_value()) << c.answers;
    EXPECT_EQ(r.error().Message(), c.error) << c.answers;
  }
  Harness notJson("{\"id\":1,\n");
  auto lines = notJson.lines();
  auto r = lines.call("agent/control", kList);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().ends_with("at line 2 column 0")) << r.error().Message();
}

TEST(Lines, AnswerOfEightMebibytesIsTheLimit) {
  // The result string fills the line to the byte.
  auto line = [](size_t total) {
    // `total` counts the whole line, its line feed included, as the size check in Lines::call
    // does.
    std::string head = R"({"id":1,"jsonrpc":"2.0","result":")", tail = "\"}\n";
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
  };
  {
    Harness h(line(kMaxMessage));
    auto lines = h.lines();
    auto r = lines.call("agent/control", kList);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    // The 37 bytes taken off are the 34 of `head` and the 3 of `tail`.
    EXPECT_EQ(r->get_ref<const std::string&>().size(), kMaxMessage - 37);
  }
  // One byte more is still read, because the reader is allowed kMaxMessage + 1, and the size check
  // then refuses it.
  Harness h(line(kMaxMessage + 1));
  auto lines = h.lines();
  auto r = lines.call("agent/control", kList);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "invalid bridge frame");
}

TEST(Lines, WriteErrorIsTheSystemsMessage) {
  testing::Pipe p;
  // With the read end closed, a write to the pipe fails with EPIPE. The signal has to be ignored
  // before the call, or it would end the test process.
  p.read.Reset();
  IgnoreSigpipe();
  Harness h(answer(1));
  // Requests go to the broken pipe; the Harness serves as input alone, and its answer is not
  // reached.
  Lines lines(h.in.Get(), p.write.Get());
  auto r = lines.call("agent/control", kList);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), std::strerror(EPIPE));
}

TEST(DecodeResponse, Table) {
  struct Case {
    std::string answer;
    uint64_t id;
    std::optional<std::string> result;  // compact, when accepted
    std::string error;
  };
  const std::string mismatch = "RPC response id/version mismatch";
  const std::string rpcError = "core RPC error (details withheld; inspect core log)";
  // The parser keeps 2.0 and 2e0 as floating point, so they are not the integer id 2. A null
  // result is a valid result, while a null error still counts as an error.
  const std::vector<Case> cases = {
      {R"({"id":1,"jsonrpc":"2.0","result":null})", 1, "null", ""},
      {R"({"id":2,"jsonrpc":"2.0","result":{"a":1},"extra":true})", 2, R"({"a":1})", ""},
      {R"({"id":1,"jsonrpc":"2.0","result":{}})", 2, std::nullopt, mismatch},
      {R"({"id":"2","jsonrpc":"2.0","result":{}})", 2, std::nullopt, mismatch},
      {R"({"id":2.0,"jsonrpc":"2.0","result":{}})", 2, std::nullopt, mismatch},
      {R"({"id":2e0,"jsonrpc":"2.0","result":{}})", 2, std::nullopt, mismatch},
      {R"({"id":-1,"jsonrpc":"2.0","result":{}})", 1, std::nullopt, mismatch},
      {R"({"id":2,"result":{}})", 2, std::nullopt, mismatch},
      {R"({"id":2,"jsonrpc":"1.0","result":{}})", 2, std::nullopt, mismatch},
      {R"({"id":2,"jsonrpc":2.0,"result":{}})", 2, std::nullopt, mismatch},
      {R"([2])", 2, std::nullopt, mismatch},
      {R"({"id":2,"jsonrpc":"2.0","error":null,"result":{}})", 2, std::nullopt, rpcError},
      {R"({"id":2,"jsonrpc":"2.0","error":{"code":1}})", 2, std::nullopt, rpcError},
      {R"({"id":2,"jsonrpc":"2.0"})", 2, std::nullopt, "RPC result missing"},
  };
  for (const auto& c : cases) {
    // Parsing real text gives the ids the same number kinds that an answer from the wire would
    // have.
    auto value = ParseJsonText(c.answer);
    ASSERT_TRUE(value.has_value()) << c.answer;
    auto r = decode_response(*value, c.id);
    if (c.result) {
      ASSERT_TRUE(r.has_value()) << c.answer << ": " << r.error().Message();
      EXPECT_EQ(r->dump(), *c.result) << c.answer;
    } else {
      ASSERT_FALSE(r.has_value()) << c.answer;
      EXPECT_EQ(r.error().Message(), c.error) << c.answer;
    }
  }
}

}  // namespace
}  // namespace kyn::team::core_client
