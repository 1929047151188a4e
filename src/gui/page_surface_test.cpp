/*
 * Checks how the entry's methods join a list that already holds bridge methods, once as
 * descriptions for the page's types and once as callable bindings. Both tests seed the list by
 * hand before binding, so order and name clashes can be seen.
 */
#include "gui/page_surface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/bindings_support.h"
#include "app/snapshot/bootstrap_state.h"
#include "base/record_fields.h"

namespace kyn::gui {
namespace {

// The page's types of the entry's methods come from this walk; the bridge's names are
// described first and stay the bridge's.
TEST(EntryMethods, AreDescribedAfterTheBridgesMethods) {
  json::TsTypes types;
  std::vector<app::BoundSignature> out{{"BridgeService.LoadBootstrap", {}, "BootstrapState"}};
  app::binding::Registry reg(types, out);
  bindEntryMethods(reg, nullptr);
  ASSERT_TRUE(reg.status()) << reg.status().error().Message();
  // One seeded signature plus the entry's two, appended in the order they are bound.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].name, "BridgeService.NotifySystemNotification");
  EXPECT_EQ(out[1].params, (std::vector<std::string>{"string", "string"}));
  EXPECT_EQ(out[1].result, "null");
  EXPECT_EQ(out[2].name, "BridgeService.AcknowledgeCrashReport");
  EXPECT_TRUE(out[2].params.empty());
  EXPECT_EQ(out[2].result, "BootstrapState");

  // The list starts with one of the two names taken, so exactly one of the two binds is a fault.
  std::vector<app::BoundSignature> taken{{"BridgeService.AcknowledgeCrashReport", {}, "null"}};
  app::binding::Registry again(types, taken);
  bindEntryMethods(again, nullptr);
  ASSERT_EQ(again.faults().size(), 1u);
  EXPECT_EQ(again.faults()[0].Message(), "BridgeService.AcknowledgeCrashReport is bound twice");
}

TEST(EntryMethods, ANameTheBridgeBindsStaysTheBridges) {
  app::BoundMethods out;
  out.emplace_back("BridgeService.AcknowledgeCrashReport", [](const Json&) -> Result<Json> { return Json("bridge"); });
  // A null bridge will do: of the calls made below, the first reaches the seeded lambda and the
  // second is refused for its argument count.
  AddEntryBindings(out, nullptr);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].first, "BridgeService.AcknowledgeCrashReport");
  EXPECT_EQ(*out[0].second(Json::array()), "bridge");
  EXPECT_EQ(out[1].first, "BridgeService.NotifySystemNotification");
  auto refused = out[1].second(Json::array({"title only"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "BridgeService.NotifySystemNotification expects 2 arguments, received 1");
}

}  // namespace
}  // namespace kyn::gui
