/*
 * Tests the capture service against a scripted gateway, looking both at what the service returns
 * and at the calls the gateway recorded. Most tests begin with ready(), whose cleared call log
 * makes index 0 the test's own first call; those about a missing kyn-core begin with startFails
 * instead. The tests of the screenshot steps build their own service with withImporter, whose
 * import stores its arguments in the fixture.
 */
#include "app/captures/capture_service.h"

#include "app/bridge_service_test_support.h"
#include "coreapi/approvals.h"
#include "jsonrpc/message.h"

namespace kyn::app {
namespace {

using testing::BridgeTest;
using testing::stateOf;

class CapturesTest : public BridgeTest {
 protected:
  std::shared_ptr<BridgeService> ready() {
    // The start-up result is scripted before make() builds the service.
    startSucceeds();
    auto b = make();
    // Calls made while the service was built must not count in the tests' call numbers.
    gateway->ClearCalls();
    return b;
  }
  // A service whose attachment import records what it was given.
  CaptureService withImporter(BridgeService& b, Result<conv::AttachmentRef> answer) {
    // The import holds a pointer to the fixture and the service holds references into b, so the
    // returned service must not outlive either.
    return CaptureService(b.context(),
                          {.core = b.core(),
                           .importAttachment = [this, answer](const std::string& name, const std::string& type,
                                                              const std::string& data) -> Result<conv::AttachmentRef> {
                             imported.push_back({name, type, data});
                             return answer;
                           }});
  }
  std::vector<std::vector<std::string>> imported;
};

TEST_F(CapturesTest, ListingTrimsEveryMemberButTheContentAndKeepsKynCoreOrder) {
  auto b = ready();
  gateway->Answer("CoreCapturesListRPC",
                  std::vector<coreapi::CaptureEntry>{{.ID = " c2 ", .Title = " second ", .Content = "  body\n"},
                                                     {.ID = "c1", .Title = "first", .WorkspacePath = " /ws "}});
  auto cards = loadCaptures(b->core());
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].id, "c2");
  EXPECT_EQ(cards[0].title, "second");
  EXPECT_EQ(cards[0].content, "  body\n");
  EXPECT_EQ(cards[1].workspacePath, "/ws");
  // The snapshot must keep the content's blanks too, not only the cards that loadCaptures returns.
  Json snapshot = b->snapshots().loadBootstrapWithOptions(kSourceRPC, kBootstrapScopeIncludeDeferred);
  EXPECT_EQ(snapshot["captures"][0]["content"], "  body\n");
}

TEST_F(CapturesTest, ListingIsEmptyWithoutKynCoreAndRaisesNoNotice) {
  startFails("no kyn-core");
  auto b = make();
  EXPECT_TRUE(loadCaptures(b->core()).empty());
  Json snapshot = b->snapshots().loadBootstrapWithOptions(kSourceRPC, kBootstrapScopeIncludeDeferred);
  EXPECT_EQ(snapshot["captures"], Json::array());
  // 采集 is the word for captures, so no notice may contain it.
  for (const auto& n : stateOf(*b).notifications) EXPECT_EQ(Json(n).dump().find("采集"), std::string::npos) << Json(n);
}

TEST_F(CapturesTest, SavingTrimsEverythingAndRefusesBlankTitleOrContent) {
  auto b = ready();
  auto& svc = *b->workspaceTools()->captures;
  auto blankTitle = svc.SaveCapture({.title = "  ", .content = "x"});
  ASSERT_FALSE(blankTitle);
  EXPECT_EQ(blankTitle.error().Message(), b->context().t("error.capture.title_empty"));
  auto blankContent = svc.SaveCapture({.title = "t", .content = " \n "});
  ASSERT_FALSE(blankContent);
  EXPECT_EQ(blankContent.error().Message(), b->context().t("error.capture.content_empty"));
  // Both refusals came before the gateway was reached.
  EXPECT_EQ(gateway->CallCount("CoreCapturesSaveRPC"), 0u);

  // Saving trims the content, unlike listing: "  body  " is sent as "body".
  auto saved = svc.SaveCapture(
      {.id = " c1 ", .title = " T ", .content = "  body  ", .sourceSessionId = " s ", .workspacePath = " /ws "});
  ASSERT_TRUE(saved) << saved.error().Message();
  Json req = gateway->CallsOf("CoreCapturesSaveRPC").at(0).Args["req"];
  EXPECT_EQ(req["id"], "c1");
  EXPECT_EQ(req["title"], "T");
  EXPECT_EQ(req["content"], "body");
  EXPECT_EQ(req["source_session_id"], "s");
  EXPECT_EQ(req["workspace_path"], "/ws");
}

// The page's ids reach kyn-core trimmed; the title beside them is trimmed as text.
TEST_F(CapturesTest, SavedFromThePageItsIdsReachKynCoreTrimmed) {
  auto b = ready();
  // The ids are Json values so that a row can hold null as well as a string.
  struct Case {
    Json id, session, message;
    std::string want, wantSession, wantMessage;
  };
  // The second row surrounds the ids with tabs, line breaks and other blanks. In the third, the
  // space inside "c 1" stays, while a blank id and a null one both end up empty.
  for (const auto& c : std::vector<Case>{
           {"c1", "s1", "m1", "c1", "s1", "m1"},
           {" c1 ", "\ts1\n", "\r\n m1 \v\f", "c1", "s1", "m1"},
           {" c 1 ", " ", nullptr, "c 1", "", ""},
       }) {
    SCOPED_TRACE(c.id.dump());
    // Cleared for each row, so that call 0 below belongs to this row.
    gateway->ClearCalls();
    Json card{{"id", c.id},
              {"title", " T "},
              {"content", "body"},
              {"sourceSessionId", c.session},
              {"sourceMessageId", c.message}};
    // Goes in as JSON through the bound method, as a call from the page does, so decoding the ids
    // is tested too.
    auto saved = testing::callBound(b, "SaveCapture", Json::array({card}));
    ASSERT_TRUE(saved) << saved.error().Message();
    Json req = gateway->CallsOf("CoreCapturesSaveRPC").at(0).Args["req"];
    // An empty member is left out.
    EXPECT_EQ(req.value("id", ""), c.want);
    EXPECT_EQ(req.value("title", ""), "T");
    EXPECT_EQ(req.value("source_session_id", ""), c.wantSession);
    EXPECT_EQ(req.value("source_message_id", ""), c.wantMessage);
  }
}

TEST_F(CapturesTest, DeleteNeedsAnIdAndPassesKynCoreErrorsOn) {
  auto b = ready();
  auto& svc = *b->workspaceTools()->captures;
  // A blank id is empty once trimmed and is refused with the service's own message.
  EXPECT_EQ(svc.DeleteCapture(" ").error().Message(), "capture id required");
  // Fails a single call, so the deletion of c1 further down succeeds.
  gateway->FailOnce("CoreCapturesDeleteRPC", Error("capture not found: c9"));
  EXPECT_EQ(svc.DeleteCapture("c9").error().Message(), "capture not found: c9");
  EXPECT_TRUE(svc.DeleteCapture("c1"));
}

TEST_F(CapturesTest, ScreenshotSendsTheToolCallAndImportsTheFile) {
  auto b = ready();
  std::string png = path("shot.png");
  writeFile(png, "PNGDATA");
  Json answer{{"status", "ok"}, {"output", {{"path", png}, {"width", 1280}, {"height", 800}}}};
  gateway->Answer("CoreToolExecuteRPC", jsonrpc::RawMessage{answer.dump()});
  auto svc = withImporter(*b, conv::AttachmentRef{.Name = "shot.png", .Path = "/imported/shot.png"});
  // An empty window must leave the tool's arguments as {}, which the recorded call is compared
  // with below.
  auto shot = svc.CaptureScreenshot("");
  ASSERT_TRUE(shot) << shot.error().Message();
  EXPECT_EQ(shot->attachment.Path, "/imported/shot.png");
  EXPECT_EQ(shot->width, 1280);
  EXPECT_EQ(shot->height, 800);
  ASSERT_EQ(imported.size(), 1u);
  // The last string is the Base64 of the seven bytes "PNGDATA": PNG gives UE5H, DAT gives REFU,
  // and the single A left over gives QQ==.
  EXPECT_EQ(imported[0], (std::vector<std::string>{"shot.png", "image/png", "UE5HREFUQQ=="}));
  EXPECT_EQ(Json::parse(gateway->CallsOf("CoreToolExecuteRPC").at(0).Args["params"].get<std::string>()),
            (Json{{"name", "screenshot_capture"}, {"args", Json::object()}}));
  // The scripted answer serves a second call, whose window name keeps its blanks. It is found at
  // index 1, as the log was not cleared in between.
  ASSERT_TRUE(svc.CaptureScreenshot(" Terminal "));
  EXPECT_EQ(Json::parse(gateway->CallsOf("CoreToolExecuteRPC").at(1).Args["params"].get<std::string>())["args"],
            (Json{{"window", " Terminal "}}));
}

TEST_F(CapturesTest, ScreenshotErrorChain) {
  auto b = ready();
  std::string png = path("shot.png");
  // The file must really exist, or the row for a failing import would already stop at reading it.
  writeFile(png, "x");
  struct Case {
    std::string name;
    std::optional<std::string> answer;  // nullopt: the call fails
    bool importFails;
    std::string want;
  };
  // The rows follow the order of the steps, each failing one step later than the row before. Only
  // the status row expects a message without a prefix, because there the tool's own text is passed
  // on.
  const std::vector<Case> cases = {
      {"call fails", std::nullopt, false, "截图执行失败: tool crashed"},
      {"not JSON", "not json", false, "解析截图结果失败: answer is not a JSON object"},
      {"status not ok", R"({"status":"denied","error":"没有屏幕录制权限"})", false, "没有屏幕录制权限"},
      {"no path", R"({"status":"ok","output":{}})", false, "截图未返回文件路径"},
      {"unreadable", R"({"status":"ok","output":{"path":"/nonexistent/x.png"}})", false, "读取截图文件失败: "},
      {"import fails", Json{{"status", "ok"}, {"output", {{"path", png}}}}.dump(), true, "截图导入附件失败: disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the script of the previous row, so that its answer or failure cannot serve this one.
    gateway->ClearScript("CoreToolExecuteRPC");
    if (c.answer)
      gateway->Answer("CoreToolExecuteRPC", jsonrpc::RawMessage{*c.answer});
    else
      gateway->FailWith("CoreToolExecuteRPC", Error("tool crashed"));
    // In the rows where the import does not fail it would succeed, so an error there must come
    // from an earlier step.
    auto svc = withImporter(*b, c.importFails ? Result<conv::AttachmentRef>(Fail("disk full"))
                                              : Result<conv::AttachmentRef>(conv::AttachmentRef{}));
    imported.clear();
    auto shot = svc.CaptureScreenshot("");
    ASSERT_FALSE(shot);
    // Tests for a prefix, as the message for an unreadable file goes on with the reason of the
    // read error.
    EXPECT_EQ(shot.error().Message().rfind(c.want, 0), 0u) << shot.error().Message();
    if (!c.importFails) {
      // A failure in an earlier step must end the work before anything is imported.
      EXPECT_TRUE(imported.empty());
    }
  }
}

TEST_F(CapturesTest, ScreenshotWithoutKynCoreIsRuntimeCoreUnavailable) {
  startFails("no kyn-core");
  auto b = make();
  auto shot = b->workspaceTools()->captures->CaptureScreenshot("");
  ASSERT_FALSE(shot);
  // The gateway is asked for before the tool call, so its error arrives without the prefix that a
  // failed call gets.
  EXPECT_EQ(shot.error().Message(), "runtime core unavailable");
}

}  // namespace
}  // namespace kyn::app
