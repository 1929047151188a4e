#include "coreapi/bulk_decode.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "coreapi/bulk_decode_test_support.h"
#include "coreapi/codec.h"

namespace kyn::coreapi {
namespace {

// The kind of every node, so that a tree that prints the same but holds a signed
// number where a parse gives an unsigned one still differs.
std::string shape(const Json& j) {
  std::string out(1, static_cast<char>('0' + static_cast<int>(j.type())));
  if (j.is_object())
    for (const auto& [k, v] : j.items()) out += k + ":" + shape(v) + ",";
  if (j.is_array())
    for (const auto& v : j) out += shape(v) + ",";
  return out;
}

// Records compare their shared parts by address; these compare what they hold.
bool same(const SessionMessage& a, const SessionMessage& b) {
  auto flat = [](SessionMessage m) {
    m.ChangeSet = nullptr;
    m.Rollback = nullptr;
    return m;
  };
  auto held = [](const auto& x, const auto& y) { return (!x && !y) || (x && y && *x == *y); };
  return flat(a) == flat(b) && held(a.ChangeSet, b.ChangeSet) && held(a.Rollback, b.Rollback);
}

bool same(const std::vector<SessionMessage>& a, const std::vector<SessionMessage>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) { return same(x, y); });
}

bool same(StateSnapshot a, StateSnapshot b) {
  bool messages = same(a.Messages, b.Messages);
  a.Messages.clear();
  b.Messages.clear();
  return messages && a == b;
}

template <class T>
void expectSame(const Result<T>& fast, const Result<T>& tree) {
  ASSERT_EQ(fast.has_value(), tree.has_value()) << (fast ? tree.error().Message() : fast.error().Message());
  if (!tree) {
    EXPECT_EQ(fast.error().Message(), tree.error().Message());
    return;
  }
  EXPECT_TRUE(same(*fast, *tree));
  EXPECT_EQ(DumpJson(Json(*fast)), DumpJson(Json(*tree)));
}

// Odd answers decode to exactly what the tree path gives: the same records, the same
// leniency for members of a wrong type, the same errors.
TEST(BulkDecodeTest, TranscriptsMatchTheTreePath) {
  // Counts beyond their field are left at zero by both, not converted with an undefined result.
  const std::string beyondInt64 =
      R"([{"changeSet":{"additions":1e300,"deletions":18446744073709551615,"files":[{"additions":-9.3e18,"deletions":true}]}}])";
  const std::string cases[] = {
      "",
      "null",
      "[]",
      R"([{"role":"user","type":"message","content":"a \"quoted\" line\nnext \u00e9 \ud83d\ude00","time":"2024-05-01T10:00:00.123456789Z","image_paths":["/a.png","/b c.png"],"metadata":{"kyn_gui":{"id":"m1","n":3,"neg":-4,"f":1.5,"big":18446744073709551615,"list":[true,null,"x"]},"z":{}}}])",
      // A duplicate member decides by its last occurrence, even when that one is odd.
      R"([{"role":"user","role":5,"content":"x","content":"y","metadata":{"a":1,"a":"two"},"metadata":[1]}])",
      // Members of a wrong type leave their field at the zero value.
      R"([{"role":true,"time":"not a time","image_paths":["ok",3],"metadata":"text","changeSet":[],"rollback":"no"}])",
      R"([null,{"changeSet":{"id":"c","additions":2.9,"deletions":"3","truncated":1,"files":[{"path":"a","additions":-1,"diff":"@@"},7,null]},"rollback":{"userMessageId":"u","unsupported":true,"files":[{"path":"p","existedBefore":true,"contentBase64":"AA=="}]}}])",
      R"([{"role":"user"},"text"])",
      R"({"role":"user"})",
      R"([{"role":"user"}] trailing)",
      R"([{"role":"us)",
      R"([{"n":1e400}])",
      beyondInt64,
      R"([{"metadata":{"huge":123456789012345678901234567890}}])",
      // Names alike in length or prefix are told apart; duplicates of the same length, the
      // empty name included, keep the first one's place and the last one's value.
      R"([{"rolf":"x","tyme":"y","contents":"z","metadatum":{"a":1},"role":"user","metadata":{"id":1,"ids":2,"i":3,"ab":4,"ba":5,"id":{"x":[1]},"":6,"":7}}])",
      // Metadata many levels deep.
      "[{\"metadata\":{\"d\":" + std::string(60, '[') + "{\"k\":\"v\"}" + std::string(60, ']') + ",\"e\":{}}}]",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    expectSame(DecodeSessionMessages(c), viaTree<std::vector<SessionMessage>>(c));
  }
  auto fast = DecodeSessionMessages(cases[3]);
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(shape((*fast)[0].Metadata), shape((*viaTree<std::vector<SessionMessage>>(cases[3]))[0].Metadata));
  auto beyond = DecodeSessionMessages(beyondInt64);
  ASSERT_TRUE(beyond.has_value());
  const auto& counts = *(*beyond)[0].ChangeSet;
  EXPECT_EQ(counts.Additions, 0);
  EXPECT_EQ(counts.Deletions, 0) << "a number beyond the field must not wrap round";
  EXPECT_EQ(counts.Files.at(0).Additions, 0);
}

TEST(BulkDecodeTest, SnapshotsMatchTheTreePath) {
  const std::string cases[] = {
      "",
      "null",
      "{}",
      R"({"foreground_workspace":"/w","workspaces":[{"path":"/w","name":"w","trusted":true,"active":false,"session_count":4,"current_session_id":"s"},3],
          "sessions":[{"id":"s","workspace_path":"/w","title":"T","archived":true,"updated_at":"2024-05-01T10:00:00Z","running":true,"message_count":12,"pending_prompts":1.0,"active":true}],
          "current_session":{"id":"s","needs_attention":"yes"},
          "messages":[{"role":"assistant","content":"hi","time":"2024-05-01T10:00:01Z"}],
          "tasks":[{"id":"t","kind":"shell","status":"running","started_at":"2024-05-01T10:00:00Z","ended_at":"bad","can_kill":true,"can_resume":false,"metadata":{"pid":42}}],
          "agents":[{"id":"a","parent_agent_id":"p","role_id":"r","status":"idle","created_at":"2024-05-01T10:00:00Z"}]})",
      R"({"current_session":null,"sessions":{},"messages":"x","tasks":[null],"agents":[[]]})",
      "[]",
      "\"text\"",
      R"({"sessions":[}])",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    expectSame(DecodeStateSnapshot(c), viaTree<StateSnapshot>(c));
  }
}

// The fast tree is the tree nlohmann's parse gives, node kinds and member order
// included; what the fast parser refuses is left to the caller's parse.
TEST(FastParseTree, GivesTheTreeOfTheTreeParse) {
  const char* same[] = {
      R"({"b":1,"a":-1,"c":1.5,"d":"x\u00e9\n","e":[true,false,null],"f":{}})",
      R"({"k":1,"k":{"z":[0,-0.0,1e3]}})",                 // the last duplicate wins, in the first one's place
      R"({"k":{"a":[1,{"b":2}]},"j":[[],[{}]],"k":"s"})",  // a container replaced by a later scalar
      R"({"k":[1],"k":null,"m":{"x":1},"m":{"y":2}})",
      R"([18446744073709551615,-9223372036854775808,"中文"])",
      R"(  "text"  )",
  };
  for (const char* text : same) {
    SCOPED_TRACE(text);
    auto fast = FastParseTree(text);
    ASSERT_TRUE(fast.has_value());
    Json tree = Json::parse(text);
    EXPECT_EQ(*fast, tree);
    EXPECT_EQ(fast->dump(), tree.dump());
    EXPECT_EQ(shape(*fast), shape(tree));
  }
  for (const char* text : {"{\"a\":1", "[1,]", "", "{\"n\":123456789012345678901234567890}"})
    EXPECT_FALSE(FastParseTree(text).has_value()) << text;
}

}  // namespace
}  // namespace kyn::coreapi
