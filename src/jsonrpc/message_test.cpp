/*
 * Pins down how JSON text becomes a request, notification or response, and how messages, ids,
 * params and errors are written back. The decode tests feed text to Decode or DecodeFrame, check
 * the Status, and only then look into the message, since a refused frame has none. Later tests
 * cover request ids, RPC errors, request building and the writer, and the last one joins both
 * directions by decoding mutated text, marshalling it and decoding it again. Most tests are a
 * table of named cases run in a loop under SCOPED_TRACE, so a failure names its row. Parsed trees
 * may be reused between frames, so two tests keep decoded members alive while further frames are
 * read.
 */
#include "jsonrpc/message.h"
#include "base/frame_nesting.h"
#include "base/mutex.h"
#include "base/test_locale.h"
#include "jsonrpc/invalid_json.h"
#include "jsonrpc/parsed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace kyn::jsonrpc {
namespace {

// A row may set both a kind and an error text: a message that parses but fails validation is
// returned together with its error. Only a nullopt kind means that nothing is returned.
struct DecodeCase {
  const char* name;
  const char* input;
  std::optional<MessageKind> kind;  // nullopt: no message at all
  const char* err;                  // exact text, "" for success, or a prefix ending in "*"
};

// The ASSERT in here ends this helper and not the calling test, so callers still check the message
// themselves afterwards.
void expectErr(const Status& st, const std::string& want) {
  // Returning here also keeps want.back() below from being called on an empty string, which is
  // undefined.
  if (want.empty()) {
    EXPECT_TRUE(st.has_value()) << st.error().Message();
    return;
  }
  ASSERT_FALSE(st.has_value());
  // For "invalid character*" the star is cut off and rfind with position 0 can match at index 0
  // alone, so the result is 0 for a message that starts with the prefix and npos otherwise.
  if (want.back() == '*')
    EXPECT_EQ(st.error().Message().rfind(want.substr(0, want.size() - 1), 0), 0u) << st.error().Message();
  else
    EXPECT_EQ(st.error().Message(), want);
}

// The kind follows from which members are there: a method with a non-null id is a request, a
// method with a null or absent id is a notification, and anything without a method is a response,
// even `{}`. A blank method still counts as present, so it picks the kind first and then fails
// validation, whereas a blank or wrongly typed id yields no message at all.
TEST(DecodeTest, Table) {
  const DecodeCase cases[] = {
      {"empty object", "{}", MessageKind::Response, "jsonrpc response id is required"},
      {"notification", R"({"method":"event","params":{"a":1}})", MessageKind::Notification, ""},
      {"null id is notification", R"({"method":"event","id":null})", MessageKind::Notification, ""},
      {"blank string id", R"({"method":"m","id":"   "})", std::nullopt, "jsonrpc id must not be blank"},
      {"request", R"({"id":1,"method":"m"})", MessageKind::Request, ""},
      {"null result is a result", R"({"id":1,"result":null})", MessageKind::Response, ""},
      {"only id", R"({"id":1})", MessageKind::Response, "jsonrpc response needs result or error"},
      {"null error is absent", R"({"id":1,"error":null})", MessageKind::Response,
       "jsonrpc response needs result or error"},
      {"both", R"({"id":1,"result":1,"error":{"code":1,"message":"x"}})", MessageKind::Response,
       "jsonrpc response cannot include both result and error"},
      {"result without id", R"({"result":1})", MessageKind::Response, "jsonrpc response id is required"},
      {"bool id", R"({"id":true,"method":"m"})", std::nullopt, "jsonrpc id must be a string or number: *"},
      {"object id", R"({"id":{},"method":"m"})", std::nullopt, "jsonrpc id must be a string or number: *"},
      {"blank method notification", R"({"method":"   "})", MessageKind::Notification, "jsonrpc method is required"},
      {"blank method request", R"({"id":2,"method":"  "})", MessageKind::Request, "jsonrpc method is required"},
      {"whitespace only", "  \n ", std::nullopt, "empty jsonrpc message"},
      {"not an object", "[1]", std::nullopt, "json: cannot unmarshal array*"},
      {"not json", "{\"id\":", std::nullopt, "invalid character*"},
      {"method not a string", R"({"id":1,"method":5})", std::nullopt, "json: cannot unmarshal*"},
      {"version member ignored", R"({"jsonrpc":"2.0","id":3,"result":true})", MessageKind::Response, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decode(c.input);
    expectErr(got.Err, c.err);
    // Rows without a kind stop here, because the checks below dereference both the message and the
    // expected kind.
    if (!c.kind) {
      EXPECT_FALSE(got.Message.has_value());
      continue;
    }
    ASSERT_TRUE(got.Message.has_value());
    EXPECT_EQ(got.Message->Kind, *c.kind);
    // Together these three checks show that the optional named by Kind is filled and the other two
    // are empty, so a caller may switch on Kind and dereference the matching one.
    EXPECT_EQ(got.Message->Request.has_value(), *c.kind == MessageKind::Request);
    EXPECT_EQ(got.Message->Notification.has_value(), *c.kind == MessageKind::Notification);
    EXPECT_EQ(got.Message->Response.has_value(), *c.kind == MessageKind::Response);
  }
}

// Numbers and inner white space keep their spelling: the id stays `1.0` and the result keeps the
// space after its colon and comma. The string `x}\"]` puts a brace, an escaped quote and a bracket
// where a careless scan would end the value early.
TEST(DecodeTest, KeepsRawBytesOfMembers) {
  auto got = Decode(R"({ "id" : 1.0 , "result" : {"a": [1, 2.50], "s": "x}\"]"}, "trace":"t1"})");
  ASSERT_TRUE(got.Err.has_value()) << got.Err.error().Message();
  const auto& r = *got.Message->Response;
  EXPECT_EQ(r.ID.Raw(), "1.0");
  EXPECT_EQ(r.Result.bytes, R"({"a": [1, 2.50], "s": "x}\"]"})");
  EXPECT_EQ(r.Trace, "t1");

  // A null result is stored as the four bytes `null`, which is not empty, and that is how it stays
  // apart from an absent result.
  auto null = Decode(R"({"id":1,"result":null})");
  EXPECT_EQ(null.Message->Response->Result.bytes, "null");

  // The error's data is kept raw as well, while code and message are decoded to an integer and to
  // text.
  auto err = Decode(R"({"id":"a","error":{"code":-32601,"message":"nope","data":{"k": 1}}})");
  ASSERT_TRUE(err.Err.has_value());
  ASSERT_TRUE(err.Message->Response->Error.has_value());
  EXPECT_EQ(err.Message->Response->Error->Code, -32601);
  EXPECT_EQ(err.Message->Response->Error->Data.bytes, R"({"k": 1})");
}

// The envelope is found by its structure alone: brackets and quotes inside strings do
// not end a value, escapes count, and a frame whose structure is broken fails even
// where the break is inside the result. The members that are read are checked in full.
TEST(DecodeTest, EnvelopeFoundByStructure) {
  struct Case {
    const char* name;
    std::string input;
    const char* result;  // nullptr: no message
    const char* err;     // as in DecodeTest.Table
  } cases[] = {
      {"brackets inside strings", R"({"id":1,"result":{"a":"}]\"{[","b":["]"]}})", R"({"a":"}]\"{[","b":["]"]})", ""},
      {"escaped backslash before the quote", R"({"id":1,"result":"a\\","trace":"t"})", R"("a\\")", ""},
      {"escaped member name", R"({"\u0069d":1,"result":true})", "true", ""},
      {"members in any order", R"({"trace":"t","result":[[1],[2,{"x":[]}]],"id":9})", R"([[1],[2,{"x":[]}]])", ""},
      {"mismatched brackets", R"({"id":1,"result":[1}})", nullptr, "invalid character*"},
      {"unterminated string in the result", R"({"id":1,"result":"abc})", nullptr, "invalid character*"},
      {"unclosed result", R"({"id":1,"result":{"a":1})", nullptr, "invalid character*"},
      {"trailing content", R"({"id":1,"result":1} x)", nullptr, "invalid character*"},
      {"missing comma", R"({"id":1 "result":1})", nullptr, "invalid character*"},
      {"bad escape in the method", R"({"id":1,"method":"m\q"})", nullptr, "invalid character*"},
      {"invalid UTF-8 in the method", "{\"method\":\"m\xff\"}", nullptr, "invalid character*"},
      {"bad id token", R"({"id":1x,"result":1})", nullptr, "invalid character*"},
      {"error not an object", R"({"id":1,"error":"boom"})", nullptr, "json: cannot unmarshal string into error object"},
      {"error code not an integer", R"({"id":1,"error":{"code":1.5,"message":"m"}})", nullptr,
       "json: cannot unmarshal 1.5 into error code of type int64"},
      {"error code beyond int64", R"({"id":1,"error":{"code":9223372036854775808,"message":"m"}})", nullptr,
       "json: cannot unmarshal 9223372036854775808 into error code of type int64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decode(c.input);
    expectErr(got.Err, c.err);
    // A structural fault leaves no partial message behind, even when the id before it was already
    // readable.
    if (!c.result) {
      EXPECT_FALSE(got.Message.has_value());
      continue;
    }
    ASSERT_TRUE(got.Message && got.Message->Response);
    EXPECT_EQ(got.Message->Response->Result.bytes, c.result);
  }
}

// Every byte of the frame is JSON or the frame is refused, whichever member the fault
// is in and whether or not anyone reads that member; both programs nest as deep.
TEST(DecodeTest, WholeFrameIsValidated) {
  // nested(3) gives `[[[]]]`. The envelope object is itself one level, so kMaxFrameNesting - 1
  // arrays reach the limit exactly and one more array goes past it.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    // Held as std::string because some rows contain a NUL byte. They append it with + to a
    // finished string, since building from a character pointer would stop at the NUL and lose the
    // fault being tested.
    std::string input;
    // An integer too long for 64 bits is valid JSON and is taken, but `1e999`, which no finite
    // double can hold, is refused.
    bool taken;
  } cases[] = {
      {"malformed member no one reads", R"({"id":1,"result":null,"x":[1,]})", false},
      {"malformed inside the result", R"({"id":1,"result":{"a":[tru]}})", false},
      {"malformed error data", R"({"id":1,"error":{"code":1,"message":"m","data":{"a":01}}})", false},
      {"NUL after a number", std::string(R"({"id":1,"result":123)") + '\0' + "}", false},
      {"NUL after the frame", std::string(R"({"id":1,"result":1})") + '\0', false},
      {"leading byte order mark", bom + R"({"id":1,"result":1})", false},
      {"number beyond 64 bits", R"({"id":1,"result":123456789012345678901234567890})", true},
      {"number beyond 64 bits, then NUL",
       std::string(R"({"id":1,"result":123456789012345678901234567890)") + '\0' + "}", false},
      {"number beyond a double", R"({"id":1,"result":1e999})", false},
      {"nesting at the limit", R"({"id":1,"result":)" + nested(kMaxFrameNesting - 1) + "}", true},
      {"nesting past the limit", R"({"id":1,"result":)" + nested(kMaxFrameNesting) + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decode(c.input);
    if (c.taken) {
      EXPECT_TRUE(got.Err.has_value()) << got.Err.error().Message();
      EXPECT_TRUE(got.Message && got.Message->Response);
      continue;
    }
    ASSERT_FALSE(got.Err.has_value());
    // Compared by error identity and not by text, so the check holds whatever wording a particular
    // fault gets.
    EXPECT_TRUE(errors::Is(got.Err.error(), ErrInvalidJSON)) << got.Err.error().Message();
    EXPECT_FALSE(got.Message.has_value());
  }
}

// A result that is most of the frame becomes the frame's own buffer; its bytes and
// the members around it must come out exactly as with a copy.
TEST(DecodeTest, FrameTakenOverKeepsTheResultExact) {
  // Over 100,000 bytes, against a few dozen for the envelope around it, so the result is nearly
  // the whole frame. An escaped quote and a brace sit inside the long string and a space inside
  // the array, to show that the bytes are neither cut short nor compacted.
  std::string big = R"({"k":")" + std::string(100000, 'x') + R"(\"}","n":[1, 2]})";
  // The first frame has the result last, the second has it first with white space before it and
  // members after it. What surrounds the result must be cut from both ends, and the id must still
  // be read correctly.
  const std::string frames[] = {
      R"({"id":7,"result":)" + big + "}",
      "\n {\"result\" : " + big + " ,\"id\":7,\"trace\":\"t\"}  ",
  };
  for (const auto& f : frames) {
    // DecodeFrame takes its argument by value, so this passes a copy and the table's frame stays
    // intact.
    auto got = DecodeFrame(f);
    ASSERT_TRUE(got.Err.has_value()) << got.Err.error().Message();
    ASSERT_TRUE(got.Message && got.Message->Response);
    EXPECT_EQ(got.Message->Response->Result.bytes, big);
    EXPECT_EQ(got.Message->Response->ID.Raw(), "7");
  }
}

// The member a caller decodes carries the tree the frame's one parse built of it: the
// same value as its bytes, wherever it sits in the envelope, and still whole after the
// frames read since have reused the parser.
TEST(DecodeTest, MemberCarriesItsParsedTree) {
  // Where a member is given twice the last one wins, and its tree must be that of the second value
  // too: for `"result":[1],"result":{"c":true}` both bytes and tree are the object.
  struct Case {
    const char* name;
    std::string input;
    const char* member;  // the bytes of result or params
    bool parsed;
  } cases[] = {
      {"result last", R"({"id":1,"result":[{"a":"]}"},2]})", R"([{"a":"]}"},2])", true},
      {"result before trace", R"({"id":1,"result":{"a":[1,{}]},"trace":"t"})", R"({"a":[1,{}]})", true},
      {"result first, id last", R"( {"result" : {"b":null} , "id" : 4 } )", R"({"b":null})", true},
      {"the last of two results", R"({"id":1,"result":[1],"result":{"c":true}})", R"({"c":true})", true},
      {"the first of two results, then another member", R"({"id":1,"result":[1],"result":{"c":2},"x":{}})",
       R"({"c":2})", true},
      {"scalar result", R"({"id":1,"result":"text"})", R"("text")", true},
      {"event params", R"({"method":"event","params":{"event_type":"x","payload":{"d":"é"}}})",
       R"({"event_type":"x","payload":{"d":"é"}})", true},
      {"request params", R"({"id":"r","method":"m","params":[[],[[]]]})", "[[],[[]]]", true},
      {"number beyond 64 bits: bytes only", R"({"id":1,"result":[123456789012345678901234567890]})",
       "[123456789012345678901234567890]", false},
  };
  // Copies of a RawMessage share its tree through the shared_ptr, so these entries keep the trees
  // alive after `got` is gone. They are compared after the loop, when later frames have had the
  // chance to overwrite them.
  std::vector<std::pair<RawMessage, std::string>> kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decode(c.input);
    ASSERT_TRUE(got.Err.has_value()) << got.Err.error().Message();
    ASSERT_TRUE(got.Message.has_value());
    // Takes result for a response and params otherwise. It relies on exactly one of the three
    // optionals being set.
    const RawMessage& m = got.Message->Response  ? got.Message->Response->Result
                          : got.Message->Request ? got.Message->Request->Params
                                                 : got.Message->Notification->Params;
    EXPECT_EQ(m.bytes, c.member);
    // A missing tree is no error: the bytes are still complete, so a reader of `parsed` must
    // handle null and fall back to them.
    EXPECT_EQ(m.parsed != nullptr, c.parsed);
    if (m.parsed) kept.emplace_back(m, c.member);
  }
  for (const auto& [m, bytes] : kept) {
    SCOPED_TRACE(bytes);
    // The expected value comes from a fresh parser that shares nothing with the decoder. It must
    // outlive the comparison, because a simdjson element points into its parser's memory. Both
    // sides are minified so that white space does not matter.
    simdjson::dom::parser parser;
    simdjson::padded_string text(bytes);
    EXPECT_EQ(simdjson::minify(m.parsed->Value()), simdjson::minify(parser.parse(text).value()));
  }
}

// A method or trace is its string's text, whether or not it has escapes, and a member
// name with escapes (a quote or a backslash among them) is read whole.
TEST(DecodeTest, StringMembersAsText) {
  // In the name `x\\` the second backslash is escaped by the first, so the quote after it does end
  // the name. That member's value is the text `method`, which must not be mistaken for the member
  // of that name.
  struct Case {
    const char* name;
    std::string input;
    const char* method;
    const char* trace;
  } cases[] = {
      {"plain", R"({"method":"event","trace":"t-1"})", "event", "t-1"},
      {"escaped letter", R"({"method":"ev\u0065nt","trace":"t\/1"})", "event", "t/1"},
      {"escaped quote and backslash", R"({"method":"a\"b\\","trace":"\\"})", "a\"b\\", "\\"},
      {"not ASCII", "{\"method\":\"\xc3\xa9v\xe2\x80\x94nt\"}", "\xc3\xa9v\xe2\x80\x94nt", ""},
      {"name with an escaped quote before the method", R"({"x\"y":1,"method":"m"})", "m", ""},
      {"name ending in a backslash before the trace", R"({"x\\":"method","method":"m","trace":"t"})", "m", "t"},
      {"escaped names", R"({"\u006dethod":"m","tr\u0061ce":"t"})", "m", "t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decode(c.input);
    ASSERT_TRUE(got.Err.has_value()) << got.Err.error().Message();
    // No row has an id, so each must arrive as a notification; an absent trace reads as an empty
    // string.
    ASSERT_TRUE(got.Message && got.Message->Notification);
    EXPECT_EQ(got.Message->Notification->Method, c.method);
    EXPECT_EQ(got.Message->Notification->Trace, c.trace);
  }
}

// A frame's tree goes back for reuse once its message is gone, on whichever thread that
// happens: messages decoded on one thread and dropped on another keep their own trees,
// and a weak pointer to a member holds its tree back until it goes too.
TEST(DecodeTest, ParsedTreesAcrossThreads) {
  // The second member's length runs from 0 to 8 with n % 9, so neighbouring frames differ in
  // length as well as in number.
  auto event = [](int n) {
    return "{\"method\":\"event\",\"params\":{\"n\":" + std::to_string(n) + ",\"s\":\"" + std::string(n % 9, 'x') +
           "\"}}";
  };
  // Reads n twice, first from the tree and then from the bytes. A missing tree or a failed lookup
  // gives -1, which cannot equal the real n because the test uses no negative numbers.
  auto nOf = [](const DecodeResult& r) -> std::pair<int64_t, int64_t> {
    const RawMessage& p = r.Message->Notification->Params;
    auto fromTree = p.parsed ? p.parsed->Value()["n"].get_int64() : simdjson::INCORRECT_TYPE;
    return {fromTree.error() ? -1 : fromTree.value(), Json::parse(p.bytes).at("n").get<int64_t>()};
  };

  auto first = Decode(event(7));
  ASSERT_TRUE(first.Err.has_value());
  // Does not keep the tree alive, but it stays in scope while the next eight frames are decoded.
  std::weak_ptr<const ParsedJSON> weak = first.Message->Notification->Params.parsed;
  // Drops the last owner of the first tree. The weak pointer must still read as expired after the
  // later decodes, and those must hold their own numbers, 100 to 107.
  first = {};
  std::vector<DecodeResult> later;
  for (int i = 0; i < 8; ++i) later.push_back(Decode(event(100 + i)));
  EXPECT_TRUE(weak.expired());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(nOf(later[static_cast<size_t>(i)]).first, 100 + i);
  later.clear();

  // Frame numbers are t * kFrames + i, so thread 2 at step 5 sends 805 and no number occurs twice
  // among the 1600. A tree that ended up with another message's bytes therefore shows as a
  // mismatch.
  constexpr int kThreads = 4, kFrames = 400;
  Mutex mu;
  // Guarded by mu while the threads run.
  std::vector<DecodeResult> handed;  // decoded by one thread, checked and dropped by another
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFrames; ++i) {
        auto got = Decode(event(t * kFrames + i));
        // Has to come before the move below, which leaves `got` without a dependable value.
        if (!got.Err) ++wrong;
        // Declared outside the locked block so that the message is checked and destroyed after mu
        // is released. Trees are thus given back while other threads are decoding, which is the
        // overlap under test.
        std::optional<DecodeResult> other;
        {
          MutexLock lk(mu);
          handed.push_back(std::move(got));
          // The seventh entry triggers a removal, so the pool never stays above six. Both lines
          // compute the same index, because moving from an element does not change the size: at i
          // = 10 with 7 entries it is 3 in both.
          if (handed.size() > 6) {
            other = std::move(handed[static_cast<size_t>(i) % handed.size()]);
            handed.erase(handed.begin() + static_cast<long>(static_cast<size_t>(i) % handed.size()));
          }
        }
        if (other) {
          auto [tree, bytes] = nOf(*other);
          if (tree != bytes) ++wrong;
        }
      }
    });
  // After the joins no other thread touches `handed`, so the remaining entries can be read without
  // the lock.
  for (auto& th : threads) th.join();
  for (const auto& r : handed) {
    auto [tree, bytes] = nOf(r);
    EXPECT_EQ(tree, bytes);
  }
  EXPECT_EQ(wrong.load(), 0);
}

// White space around an id is dropped, while white space within a string id belongs to it: ` 7 `
// becomes `7`, but `" x "` keeps both spaces.
TEST(RequestIDTest, KeepsRawText) {
  struct Case {
    const char* json;
    bool zero;
    const char* str;
    const char* marshal;
  } cases[] = {
      {"1", false, "1", "1"},       {"1.0", false, "1.0", "1.0"},
      {"1e0", false, "1e0", "1e0"}, {R"("7")", false, "7", R"("7")"},
      {" 7 ", false, "7", "7"},     {"null", true, "", "null"},
      {"", true, "", "null"},       {R"(" x ")", false, " x ", R"(" x ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto id = RequestID::Parse(c.json);
    ASSERT_TRUE(id.has_value()) << id.error().Message();
    EXPECT_EQ(id->IsZero(), c.zero);
    EXPECT_EQ(id->String(), c.str);
    EXPECT_EQ(id->MarshalJSON(), c.marshal);
  }
  // Equality compares the raw text, so numbers of equal value but different spelling are different
  // ids.
  EXPECT_NE(*RequestID::Parse("1"), *RequestID::Parse("1.0"));
  EXPECT_NE(*RequestID::Parse("1.0"), *RequestID::Parse("1e0"));
  // String() drops the quotes, so the number 7 and the string "7" look alike there although the
  // ids themselves are unequal. Code that must tell them apart needs Raw() or the id itself.
  EXPECT_EQ(RequestID::Parse("7")->String(), RequestID::Parse(R"("7")")->String());
  EXPECT_EQ(NumberID(42).MarshalJSON(), "42");
  EXPECT_EQ(NumberID(-5).String(), "-5");
}

// A conversion that follows the C locale would stop at the point in `1.5` and take the id for
// malformed.
TEST(RequestIDTest, DecimalPointIgnoresTheLocale) {
  testing::ScopedLocale tr("tr_TR");  // its decimal point is a comma
  // Stops the test if the locale could not be set, since the checks below would then prove nothing
  // about it.
  ASSERT_EQ(tr.error(), "");
  for (const char* json : {"1.5", "-2.25e3"}) {
    auto id = RequestID::Parse(json);
    ASSERT_TRUE(id.has_value()) << json << ": " << id.error().Message();
    EXPECT_EQ(id->String(), json);
  }
  EXPECT_FALSE(RequestID::Parse("1e999").has_value());
}

// The text is built from the trimmed message and a reason found in the data. An empty message is
// replaced by `remote error`, and a reason equal to the message but for case is not repeated.
// Blank strings and non-strings are passed over in the search, so `"reason":"
// ","error":5,"message":"taken"` gives `taken`. Data that is not an object leaves category and
// reason empty.
TEST(RPCErrorTest, FieldsAndText) {
  struct Case {
    const char* name;
    jsonrpc::Error obj;
    const char* text;
    const char* category;
    const char* reason;
  } cases[] = {
      {"empty message uses reason",
       {-32000, "", {R"({"reason":"boom"})"}},
       "jsonrpc error -32000: remote error: boom",
       "",
       "boom"},
      {"reason equal ignoring case",
       {-32000, " Boom ", {R"({"reason":"boom"})"}},
       "jsonrpc error -32000: Boom",
       "",
       "boom"},
      {"reason appended",
       {7, "failed", {R"({"reason":" disk full "})"}},
       "jsonrpc error 7: failed: disk full",
       "",
       "disk full"},
      {"array data", {-1, "x", {R"([1,2])"}}, "jsonrpc error -1: x", "", ""},
      {"null data", {-1, "x", {"null"}}, "jsonrpc error -1: x", "", ""},
      {"category fallback, blank reason skipped",
       {3, "m", {R"({"category":"conflict","reason":"  ","error":5,"message":"taken"})"}},
       "jsonrpc error 3: m: taken",
       "conflict",
       "taken"},
      {"error_category first",
       {3, "m", {R"({"error_category":"not_found","category":"x","detail":"d"})"}},
       "jsonrpc error 3: m: d",
       "not_found",
       "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = NewRPCError(c.obj);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->Error(), c.text);
    EXPECT_EQ(e->ErrorCategory, c.category);
    EXPECT_EQ(e->Reason, c.reason);
    // Extracting fields does not use the data up; its bytes are still those that came in.
    EXPECT_EQ(e->Data, c.obj.Data);
  }
  EXPECT_FALSE(NewRPCError(std::nullopt).has_value());

  // Method, service group and trace of the failed call are read from the data object too, there
  // being no other place for them in an error object.
  auto full = NewRPCError(jsonrpc::Error{
      -32602, "bad", {R"({"method":"turn/start","service_group":"turns","trace":"kyn-1","reason":"r"})"}});
  EXPECT_EQ(full->Method, "turn/start");
  EXPECT_EQ(full->ServiceGroup, "turns");
  EXPECT_EQ(full->Trace, "kyn-1");
}

// Wrapping puts its context before the text, but the recovered error has the original code,
// message and reason, without `set goal`. Its data keeps even the white space.
TEST(RPCErrorTest, SurvivesWrapping) {
  auto e = NewRPCError(jsonrpc::Error{-32601, "no such method", {R"({"reason":"gone", "n": [1, 2]})"}});
  kyn::Error wrapped = e->ToError().Wrap("set goal");
  EXPECT_EQ(wrapped.Message(), "set goal: jsonrpc error -32601: no such method: gone");
  auto back = AsRPCError(wrapped);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Code, -32601);
  EXPECT_EQ(back->Message, "no such method");
  EXPECT_EQ(back->Reason, "gone");
  EXPECT_EQ(back->Data.bytes, R"({"reason":"gone", "n": [1, 2]})");
  EXPECT_FALSE(AsRPCError(kyn::Error("plain")).has_value());
}

// Absent and null params differ: an empty RawMessage leaves the member out, while a Json null is
// sent as `"params":null`.
TEST(NewRequestTest, ParamsAndTrace) {
  struct Case {
    const char* name;
    Params params;
    // Stops short of the trace and the closing brace, because the trace is new for each request;
    // the loop appends both from the request it got back.
    const char* marshal;  // expected wire form after id/method
  } cases[] = {
      {"none", Params{}, R"({"id":1,"method":"m")"},
      {"empty raw", Params{RawMessage{}}, R"({"id":1,"method":"m")"},
      {"raw kept, compacted on the wire", Params{RawMessage{"{ \"a\" : [1, 2] }"}},
       R"({"id":1,"method":"m","params":{"a":[1,2]})"},
      {"json null", Params{Json(nullptr)}, R"({"id":1,"method":"m","params":null)"},
      {"value", Params{Json{{"b", "x y"}}}, R"({"id":1,"method":"m","params":{"b":"x y"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // White space around the method is trimmed before the request is built.
    auto r = NewRequest(NumberID(1), "  m \n", c.params);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Method, "m");
    std::string wire = Marshal(*r);
    EXPECT_EQ(wire, std::string(c.marshal) + R"(,"trace":")" + r->Trace + "\"}");
  }
  // The request holds the caller's bytes unchanged and the compacting happens in Marshal, so
  // Params.bytes and the wire form may differ.
  auto raw = NewRequest(NumberID(1), "m", Params{RawMessage{"{ \"a\" : 1 }"}});
  EXPECT_EQ(raw->Params.bytes, "{ \"a\" : 1 }");
  // Malformed raw params are refused when the request is built, before anything could be sent.
  EXPECT_FALSE(NewRequest(NumberID(1), "m", Params{RawMessage{"{nope"}}).has_value());

  // "kyn-", the time in seconds, then an eight-digit counter; lowercase hex.
  auto parts = [](const std::string& t) -> std::optional<std::pair<std::string, std::string>> {
    const std::string prefix = "kyn-";
    if (!t.starts_with(prefix) || t.size() < prefix.size() + 16) return std::nullopt;
    std::string hex = t.substr(prefix.size());
    if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    // The last eight digits are the counter and the rest is the time: `kyn-6543210000000007`
    // splits into `65432100` and `00000007`. This holds while the counter fits in eight hex
    // digits.
    return std::pair{hex.substr(0, hex.size() - 8), hex.substr(hex.size() - 8)};
  };
  std::string t1 = GenerateTraceID(), t2 = GenerateTraceID();
  auto p1 = parts(t1), p2 = parts(t2);
  ASSERT_TRUE(p1) << t1;
  ASSERT_TRUE(p2) << t2;
  // Exactly one apart, which requires that nothing else draws a trace id between the two calls
  // above.
  EXPECT_EQ(std::stoull(p2->second, nullptr, 16), std::stoull(p1->second, nullptr, 16) + 1);
  // Allows five seconds between making the id and reading the clock here.
  EXPECT_NEAR(static_cast<double>(std::stoull(p1->first, nullptr, 16)), static_cast<double>(std::time(nullptr)), 5);
}

// Members are left out when their bytes are empty, so a result of `null` is written and an empty
// trace is not. A zero id is the exception and is written as null: Marshal does not validate, so
// it also writes a response that Validate would refuse.
TEST(MarshalTest, MemberOrderAndOmission) {
  Response ok{NumberID(3), RawMessage{"null"}, std::nullopt, ""};
  EXPECT_EQ(Marshal(ok), R"({"id":3,"result":null})");
  Response bad{RequestID::FromRaw(R"("a")"), {}, jsonrpc::Error{-1, "x", RawMessage{R"({"k": 1})"}}, "t"};
  EXPECT_EQ(Marshal(bad), R"({"id":"a","error":{"code":-1,"message":"x","data":{"k":1}},"trace":"t"})");
  Response zero{};
  zero.Result = RawMessage{"1"};
  EXPECT_EQ(Marshal(zero), R"({"id":null,"result":1})");
  Notification n{"event", RawMessage{R"({"type":"x"})"}, ""};
  EXPECT_EQ(Marshal(n), R"({"method":"event","params":{"type":"x"}})");
  EXPECT_EQ(CompactJSON("{ \"a b\" : \"c\\\" d\" ,\n \"e\": [ 1 ] }"), R"({"a b":"c\" d","e":[1]})");
}

// Compacting tracks strings and escapes but does not check the JSON. Input that ends within a
// string, or right after a backslash, must come out as it is without a read past the end.
TEST(MarshalTest, CompactingKeepsEveryStringAsItIs) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"white space between tokens", "{ \"a\" :\t[ 1 ,\r\n2 ] }", R"({"a":[1,2]})"},
      {"white space inside strings", R"({"a b":" c	d "})", R"({"a b":" c	d "})"},
      {"escaped quote", R"([ "x\" y" , 1 ])", R"(["x\" y",1])"},
      {"escaped backslash ends the string", R"([ "x\\" , " " ])", R"(["x\\"," "])"},
      {"unicode and escapes", "[ \"\u4e2d \\u6587\" ]", "[\"\u4e2d \\u6587\"]"},
      {"unterminated string kept", "[ \"a  b", "[\"a  b"},
      {"escape at the very end", "[\"a\\", "[\"a\\"},
      {"nothing to drop", R"({"k":[true,null,-1.5e3]})", R"({"k":[true,null,-1.5e3]})"},
      {"only white space", " \n\t ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompactJSON(c.in), c.out);
    // Params go through the same compacting when a message is written, so both paths must agree on
    // the same input.
    Notification n{"m", RawMessage{c.in}, ""};
    EXPECT_EQ(Marshal(n), R"({"method":"m","params":)" + c.out + "}");
  }
}

// Large raw params are checked by another parser than small ones; both must agree on
// what is JSON, including numbers only one of them holds.
TEST(NewRequestTest, LargeRawParamsAreCheckedLikeSmallOnes) {
  std::string filler(100 * 1024, 'x');
  // The row with `1e999` asks Json::accept for its expectation instead of fixing one, so large
  // params are held to whatever that parser decides about the bare number.
  struct Case {
    const char* name;
    std::string params;
    bool ok;
  } cases[] = {
      {"valid", R"({"text":")" + filler + R"(","n":[1,2.5,-3e2]})", true},
      {"integer over 64 bits", R"({"text":")" + filler + R"(","n":123456789012345678901234567890})", true},
      {"huge exponent", R"({"text":")" + filler + R"(","n":1e999})", Json::accept("1e999")},
      {"missing brace", R"({"text":")" + filler + R"(")", false},
      {"trailing garbage", R"({"text":")" + filler + R"("} x)", false},
      {"invalid UTF-8", R"({"text":")" + filler + "\xff\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = NewRequest(NumberID(1), "m", Params{RawMessage{c.params}});
    EXPECT_EQ(r.has_value(), c.ok);
    // Params that pass the check are stored byte for byte, including an integer that does not fit
    // in 64 bits.
    if (r) {
      EXPECT_EQ(r->Params.bytes, c.params);
    }
  }
}

}  // namespace
}  // namespace kyn::jsonrpc

namespace kyn::jsonrpc {
namespace {

// Mutated messages must decode or fail cleanly, and whatever decodes must survive a
// round trip through the writer unchanged in meaning.
TEST(DecodeTest, MutatedInputNeverBreaksTheDecoder) {
  // One seed for a request, a result, an error reply and a notification, so the mutations start
  // from each kind of message.
  const std::string seeds[] = {
      R"({"id":1,"method":"m","params":{"a":[1,2,{"b":"c\"}"}]},"trace":"t"})",
      R"({"id":"x","result":{"k":null},"trace":"kyn-1"})",
      R"({"id":2,"error":{"code":-32000,"message":"m","data":{"reason":"r"}}})",
      R"({"method":"event","params":[true,false,null,1.5e3]})",
  };
  // Mostly characters that carry meaning in JSON, so that edits often land on structure, plus a
  // control character and the byte 0xff, which never occurs in valid UTF-8. The draws below use
  // sizeof - 1 to leave out the terminating NUL.
  const char alphabet[] = "{}[]\":,\\ 0123456789.eE+-truefalsnl\n\x01\xff";
  // With a fixed seed mt19937 yields the same sequence on each run, so a failing input can be
  // reproduced.
  std::mt19937 rng(12345);
  int decoded = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string s = seeds[i % std::size(seeds)];
    int edits = 1 + static_cast<int>(rng() % 4);
    // The empty check protects the modulo below, as deletions shorten the string and a size of 0
    // would divide by zero.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      size_t pos = rng() % s.size();
      // Overwrites, deletes or inserts one character. An insertion goes before pos, which is below
      // the size, so nothing is ever appended at the end.
      switch (rng() % 3) {
        case 0:
          s[pos] = alphabet[rng() % (sizeof alphabet - 1)];
          break;
        case 1:
          s.erase(pos, 1);
          break;
        default:
          s.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]);
      }
    }
    auto got = Decode(s);
    // Refusal is a fine outcome for a mutated message, and so is a message with a validation
    // error; neither goes through the round trip.
    if (!got.Err || !got.Message) continue;
    ++decoded;
    const auto& m = *got.Message;
    std::string again;
    if (m.Request) again = Marshal(*m.Request);
    if (m.Notification) again = Marshal(*m.Notification);
    if (m.Response) again = Marshal(*m.Response);
    auto back = Decode(again);
    // What Marshal wrote for a valid message must be valid again. The assertion also guards the
    // dereference of back.Message on the next line.
    ASSERT_TRUE(back.Err.has_value()) << s << " -> " << again << ": " << back.Err.error().Message();
    EXPECT_EQ(back.Message->Kind, m.Kind) << s;
  }
  // Without a minimum the test would pass even if the decoder refused all 20000 inputs and no
  // round trip ever ran.
  EXPECT_GT(decoded, 100);
}

}  // namespace
}  // namespace kyn::jsonrpc
