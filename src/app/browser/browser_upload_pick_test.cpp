// The upload picker as the page and kyn-core's upload requests reach it: through the
// bound method, over the attachment dialog.
#include <map>

#include "app/bindings.h"
#include "app/bridge_service_test_support.h"
#include "app/core/app_context.h"

namespace kyn::app {
namespace {

using testing::BridgeTest;

TEST_F(BridgeTest, TheBoundUploadPickerAnswersTheFirstChosenFile) {
  startSucceeds();
  auto b = make();
  b->events().app.store(&desktop);
  auto methods = BridgeServiceBindings(b);
  std::map<std::string, BoundMethod> byName(methods.begin(), methods.end());
  ASSERT_TRUE(byName.contains("BridgeService.BrowserPickUploadFile"));
  auto pick = [&] { return byName["BridgeService.BrowserPickUploadFile"](Json::array({"req-1"})); };

  desktop.QueueOpenAnswer(std::vector<std::string>{"/tmp/a.pdf", "/tmp/b.pdf"});
  auto chosen = pick();
  ASSERT_TRUE(chosen) << chosen.error().Message();
  EXPECT_EQ(*chosen, (Json{{"path", "/tmp/a.pdf"}, {"cancelled", false}}));

  auto none = pick();  // nothing queued: the user cancelled
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (Json{{"cancelled", true}}));

  desktop.QueueOpenAnswer(Fail("no display"));
  auto failed = pick();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "打开文件选择失败: no display");
}

}  // namespace
}  // namespace kyn::app
