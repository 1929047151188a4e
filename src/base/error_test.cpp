/*
 * Checks that wrapping keeps what callers rely on: the sentinel's identity, the joined text and
 * the codes. The level functions fail from the inside out, each adding context in a different way,
 * by macro or by hand.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace kyn {
namespace {

const Error kSentinel{"not found", "not_found"};

Result<int> level3() { return Fail(kSentinel); }
Result<int> level2() {
  int v = KYN_TRY_WRAP(level3(), "read manifest");
  return v + 1;
}
Status level1() {
  auto r = level2();
  if (!r) return Fail(r.error().Wrap("resolve binary"));
  return Ok();
}

TEST(Error, IsFindsSentinelThreeLevelsDown) {
  Status s = level1();
  ASSERT_FALSE(s);
  Error outer = s.error().Wrap("stdio client start");
  EXPECT_TRUE(errors::Is(outer, kSentinel));
  EXPECT_EQ(outer.Message(), "stdio client start: resolve binary: read manifest: not found");
  EXPECT_EQ(outer.Code(), "not_found");
}

TEST(Error, IsDoesNotMatchSameTextFromAnotherSentinel) {
  // Equal text and code are not enough, because a separately built error has its own identity.
  Error lookalike{"not found", "not_found"};
  EXPECT_FALSE(errors::Is(lookalike.Wrap("x"), kSentinel));
  EXPECT_TRUE(errors::Is(Error(kSentinel).Wrap("a").Wrap("b"), kSentinel));
}

TEST(Error, TryPassesValuesThrough) {
  auto ok = []() -> Result<int> { return 41; };
  // The macro yields the plain int 41 here, and adding 1 gives 42.
  auto use = [&]() -> Result<int> { return KYN_TRY(ok()) + 1; };
  EXPECT_EQ(*use(), 42);
}

TEST(Error, InnermostCodeWinsAndFindCodeLocatesLink) {
  // Wrap leaves the outer link without a code, so WithCode marks only "middle" and the chain holds
  // two codes.
  Error e = Error("boom", "inner.code").Wrap("middle").WithCode("outer.code");
  EXPECT_EQ(e.Code(), "inner.code");
  ASSERT_NE(errors::FindCode(e, "outer.code"), nullptr);
  EXPECT_EQ(errors::FindCode(e, "outer.code")->Text(), "middle");
  EXPECT_EQ(errors::FindCode(e, "absent"), nullptr);
}

}  // namespace
}  // namespace kyn
