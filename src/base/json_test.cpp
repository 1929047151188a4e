#include "base/json.h"

#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace kyn {
namespace {

TEST(Json, OmitEmptyAndOptionalMembers) {
  Json j = Json::object();
  json::PutOmitEmpty(j, "name", std::string("a"));
  json::PutOmitEmpty(j, "empty", std::string());
  json::PutOmitEmpty(j, "zero", 0);
  json::PutOmitEmpty(j, "no", false);
  json::PutOmitEmpty(j, "list", std::vector<int>{});
  json::PutOmitEmpty(j, "unset", std::optional<std::string>{});
  json::PutOmitEmpty(j, "set", std::optional<std::string>{"x"});
  json::PutOptional(j, "tri", std::optional<bool>{false});
  json::PutOptional(j, "triUnset", std::optional<bool>{});
  EXPECT_EQ(DumpJson(j), R"({"name":"a","set":"x","tri":false})");
}

TEST(Json, OrderIsKeptAsWritten) {
  Json j;
  j["z"] = 1;
  j["a"] = 2;
  EXPECT_EQ(DumpJson(j), R"({"z":1,"a":2})");
}

TEST(Json, GetToleratesMissingNullAndWrongType) {
  auto j = ParseJson(R"({"s":"v","n":null,"i":"not a number","b":true,"x":3})").value();
  std::string s = "keep";
  EXPECT_TRUE(json::Get(j, "s", s));
  EXPECT_EQ(s, "v");
  std::string n = "keep";
  EXPECT_FALSE(json::Get(j, "n", n));
  EXPECT_EQ(n, "keep");
  int i = 7;
  EXPECT_FALSE(json::Get(j, "i", i));
  EXPECT_EQ(i, 7);
  std::optional<bool> b;
  EXPECT_TRUE(json::Get(j, "b", b));
  EXPECT_EQ(b, true);
  EXPECT_EQ(json::Int(j, "x"), 3);
  EXPECT_EQ(json::String(j, "missing", "dflt"), "dflt");
  EXPECT_FALSE(ParseJson("{bad"));
}

TEST(Json, TimesUseRfc3339WithZeroTime) {
  Json j;
  j["t"] = Time();
  j["u"] = Time::FromUnix(1, 5000);
  EXPECT_EQ(DumpJson(j), R"({"t":"0001-01-01T00:00:00Z","u":"1970-01-01T00:00:01.000005Z"})");
  EXPECT_EQ(j["u"].get<Time>(), Time::FromUnix(1, 5000));
  Json bad = {{"t", "yesterday"}};
  Time t = Time::FromUnix(5, 0);
  EXPECT_FALSE(json::Get(bad, "t", t));
  EXPECT_EQ(t, Time::FromUnix(5, 0));
}

}  // namespace
}  // namespace kyn
