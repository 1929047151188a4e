/*
 * Binds typed functions and raw JSON handlers to a Registry, calls them by name with JSON arrays,
 * and compares the JSON or the error text that comes back. The table test shares three functions
 * bound by Fill and feeds them good, mistyped, missing and oversized arguments. The other tests
 * build a Registry of their own, so no binding carries over between tests. They cover lambdas
 * bound without std::function, refused names, a handler that throws, and the JSON form of an error
 * before and after an encoder is set.
 */
#include "shell/registry.h"

#include <gtest/gtest.h>

namespace kyn::shell {
namespace {

// A failed ASSERT_TRUE returns from Fill but not from the test that called it, so the test would
// go on with methods missing.
void Fill(Registry& r) {
  // The extra parentheses keep the commas between template arguments from splitting the macro's
  // argument.
  ASSERT_TRUE((r.Bind<std::string, std::string, int64_t>(
      "BridgeService.Repeat",
      std::function<Result<std::string>(std::string, int64_t)>([](std::string s, int64_t n) -> Result<std::string> {
        std::string out;
        // A count of zero or less leaves `out` empty; the row with two nulls relies on this, as
        // its count becomes 0.
        for (int64_t i = 0; i < n; ++i) out += s;
        return out;
      }))));
  ASSERT_TRUE((r.Bind<void, bool>("BridgeService.MaybeFail", std::function<Status(bool)>([](bool fail) -> Status {
                                    if (fail) return Fail("it failed", "demo.code");
                                    return Ok();
                                  }))));
  ASSERT_TRUE((r.Bind<Json, std::vector<std::string>>(
      "BridgeService.Count", std::function<Result<Json>(std::vector<std::string>)>(
                                 [](std::vector<std::string> v) -> Result<Json> { return Json(v.size()); }))));
}

TEST(Registry, DecodesArgumentsAndReportsFaults) {
  // The constructor's text is an optional prefix of method names: both "BridgeService.Repeat" and
  // "kyn/internal/app.BridgeService.Repeat" are found, while another prefix is an unknown method.
  Registry r("kyn/internal/app");
  Fill(r);
  struct Case {
    std::string name;
    Json args;
    Json want;            // expected result when ok
    std::string errPart;  // expected error text part when failing
  };
  // Argument numbers in the messages count from 1. Of the two large integers,
  // 18446744073709551616.0 is 2^64 held as a double and 18446744073709551615u is 2^64-1 held as an
  // unsigned integer; both exceed int64_t, whose top is 2^63-1. In failing rows `want` is not
  // compared, but for MaybeFail with false the null is the real expected result of a void method.
  const std::vector<Case> cases = {
      {"BridgeService.Repeat", Json::array({"ab", 3}), "ababab", ""},
      {"kyn/internal/app.BridgeService.Repeat", Json::array({"x", 2}), "xx", ""},
      // null is the zero value, as a missing JavaScript argument
      {"BridgeService.Repeat", Json::array({nullptr, nullptr}), "", ""},
      {"BridgeService.Repeat", Json::array({"ab"}), nullptr, "expects 2 arguments, received 1"},
      {"BridgeService.Repeat", Json::array({"ab", 1, 2}), nullptr, "expects 2 arguments, received 3"},
      {"BridgeService.Repeat", Json::array({"ab", "3"}), nullptr, "argument 2: type must be number"},
      {"BridgeService.Repeat", Json::array({7, 3}), nullptr, "argument 1: type must be string"},
      // A fraction is cut off; a number beyond the argument's type is refused.
      {"BridgeService.Repeat", Json::array({"ab", 2.9}), "abab", ""},
      {"BridgeService.Repeat", Json::array({"ab", 1e300}), nullptr, "argument 2: number out of range"},
      {"BridgeService.Repeat", Json::array({"ab", 18446744073709551616.0}), nullptr, "argument 2: number out of range"},
      {"BridgeService.Repeat", Json::array({"ab", 18446744073709551615u}), nullptr, "argument 2: number out of range"},
      {"BridgeService.Count", Json::array({Json::array({"a", "b"})}), 2, ""},
      {"BridgeService.Count", Json::array({Json::array({"a", 1})}), nullptr, "argument 1"},
      {"BridgeService.MaybeFail", Json::array({false}), nullptr, ""},
      {"BridgeService.MaybeFail", Json::array({true}), nullptr, "it failed"},
      {"BridgeService.Missing", Json::array(), nullptr, "unknown bound method: BridgeService.Missing"},
      {"other/pkg.BridgeService.Repeat", Json::array({"a", 1}), nullptr, "unknown bound method"},
      {"BridgeService.Repeat", Json::object(), nullptr, "arguments must be an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    auto got = r.Call(c.name, c.args);
    // An empty errPart selects the success branch, so a failing row must name some part of its
    // message.
    if (c.errPart.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().Message().find(c.errPart), std::string::npos) << got.error().Message();
    }
  }
}

TEST(Registry, BindsPlainLambdas) {
  Registry r;
  // No template arguments are given here: the result and argument types come from the lambda's own
  // signature.
  ASSERT_TRUE(r.Bind("S.Add", [](int64_t a, int64_t b) -> Result<int64_t> { return a + b; }));
  ASSERT_TRUE(r.Bind("S.Touch", [](const std::string& s) -> Status {
    if (s.empty()) return Fail("empty");
    return Ok();
  }));
  EXPECT_EQ(*r.Call("S.Add", Json::array({2, 40})), 42);
  // A Status handler has no value to return, so success reads as JSON null.
  EXPECT_EQ(*r.Call("S.Touch", Json::array({"x"})), nullptr);
  EXPECT_FALSE(r.Call("S.Touch", Json::array({""})));
}

TEST(Registry, RefusesBadAndDuplicateNames) {
  Registry r;
  auto ok = [](const Json&) -> Result<Json> { return Json(1); };
  EXPECT_TRUE(r.Register("A.B", ok));
  EXPECT_FALSE(r.Register("A.B", ok));
  EXPECT_FALSE(r.Register("", ok));
  EXPECT_FALSE(r.Register("A B", ok));
  // The name is acceptable here; the null handler alone causes the refusal.
  EXPECT_FALSE(r.Register("A.C", nullptr));
  EXPECT_TRUE(r.Has("A.B"));
  // Refused registrations must leave no entry behind, so the one accepted name is all that is
  // listed.
  EXPECT_EQ(r.Names(), std::vector<std::string>{"A.B"});
}

TEST(Registry, ThrowingHandlerBecomesError) {
  Registry r;
  // at(5) on an empty array throws; Call has to turn that into an error result that names the
  // method.
  ASSERT_TRUE(r.Register("S.Throw", [](const Json& a) -> Result<Json> { return Json(a.at(5)); }));
  auto got = r.Call("S.Throw", Json::array());
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Message().find("S.Throw"), std::string::npos);
}

TEST(Registry, EncodesErrorsForThePage) {
  Registry r;
  // Default: message only; a code travels in the cause's data.
  EXPECT_EQ(r.EncodeError(Error("plain")), (Json{{"message", "plain"}, {"cause", nullptr}}));
  // Wrap puts its text before the inner message and keeps the inner error's code.
  Json coded = r.EncodeError(Error("inner", "desktop_host.target_gone").Wrap("outer"));
  EXPECT_EQ(coded["message"], "outer: inner");
  EXPECT_EQ(coded["cause"]["Data"]["code"], "desktop_host.target_gone");

  // Once set, the encoder decides message, category, reason and data for the errors encoded after
  // it.
  r.SetErrorEncoder([](const Error& e) {
    return CallFailure{e.Message(), "not_found", "no such session", Json{{"session", "s1"}}};
  });
  Json enc = r.EncodeError(Error("session missing"));
  EXPECT_EQ(enc["message"], "session missing");
  EXPECT_EQ(enc["cause"]["ErrorCategory"], "not_found");
  EXPECT_EQ(enc["cause"]["Reason"], "no such session");
  // Category and reason appear twice: as fields of the cause, and merged into Data beside the
  // encoder's own "session" entry.
  EXPECT_EQ(enc["cause"]["Data"]["error_category"], "not_found");
  EXPECT_EQ(enc["cause"]["Data"]["reason"], "no such session");
  EXPECT_EQ(enc["cause"]["Data"]["session"], "s1");
}

}  // namespace
}  // namespace kyn::shell
