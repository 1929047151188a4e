/*
 * Carries capture lists, saves and deletions between the front end and kyn-core, and turns a
 * screenshot into an attachment. Calls reach kyn-core through a gateway taken from the shared core
 * link. Saves and deletions are checked here first, so input that is refused sends nothing. A
 * screenshot goes through tool call, answer, file and import in that order, and the first step to
 * fail ends it.
 */
#include "app/captures/capture_service.h"

#include <filesystem>

#include "adapter/gateway.h"
#include "app/core/app_context.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "attachments/attachments.h"
#include "base/base64.h"
#include "base/files.h"
#include "coreapi/approvals.h"
#include "jsonrpc/message.h"

namespace kyn::app {

std::vector<CaptureCard> loadCaptures(CoreLink& core) {
  auto entries = coreValueOrRequire<std::vector<coreapi::CaptureEntry>>(
      &core, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreCapturesListRPC(coreCtx()); });
  std::vector<CaptureCard> cards;
  if (!entries) return cards;
  cards.reserve(entries->size());
  for (const auto& e : *entries) cards.push_back(captureCardFromEntry(e));
  return cards;
}

// A failed load comes back as an empty list and not as an error, since loadCaptures drops the
// reason.
Result<std::vector<CaptureCard>> CaptureService::ListCaptures() {
  return loadCaptures(deps_.core);
}

Status CaptureService::SaveCapture(const CaptureSaveInput& in) {
  coreapi::CaptureSaveRequest req{.ID = in.id,
                                  .Title = trimSpace(in.title),
                                  .Content = trimSpace(in.content),
                                  .SourceSessionID = in.sourceSessionId,
                                  .SourceMessageID = in.sourceMessageId,
                                  .SourceSessionTitle = trimSpace(in.sourceSessionTitle),
                                  .WorkspacePath = trimSpace(in.workspacePath)};
  // Checked after trimming, so a title of two spaces counts as empty.
  if (req.Title.empty()) return Fail(ctx_.t("error.capture.title_empty"));
  if (req.Content.empty()) return Fail(ctx_.t("error.capture.content_empty"));
  return coreErrOrRequire(&deps_.core, [&](adapter::bridgeRuntimeGateway& gw) -> Status {
    auto saved = gw.CoreCapturesSaveRPC(coreCtx(), req);
    // The entry in kyn-core's answer is not used; only success or the error goes back.
    if (!saved) return Fail(saved.error());
    return Ok();
  });
}

Status CaptureService::DeleteCapture(const Id& rawID) {
  const std::string& id = rawID;
  if (id.empty()) return Fail("capture id required");
  return coreErrOrRequire(&deps_.core,
                          [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreCapturesDeleteRPC(coreCtx(), id); });
}

Result<ScreenshotResult> CaptureService::CaptureScreenshot(const std::string& window) {
  Json call{{"name", "screenshot_capture"}, {"args", Json::object()}};
  // Without a window the arguments stay an empty object; a given one is passed on untrimmed.
  if (!window.empty()) call["args"]["window"] = window;
  auto gw = requireRuntimeGateway(&deps_.core);
  if (!gw) return Fail(gw.error());
  auto raw = (*gw)->CoreToolExecuteRPC(coreCtx(), jsonrpc::RawMessage{call.dump()});
  if (!raw) return Fail(raw.error().Wrap("截图执行失败"));
  // With exceptions turned off, broken text gives a discarded value, which the next check turns
  // into an error.
  Json answer = Json::parse(raw->bytes, nullptr, false);
  if (answer.is_discarded() || !answer.is_object())
    return Fail(Error("answer is not a JSON object").Wrap("解析截图结果失败"));
  // The tool's own error text is passed on without a prefix.
  if (json::String(answer, "status") != "ok") return Fail(json::String(answer, "error"));
  const Json output = answer.contains("output") ? answer["output"] : Json();
  std::string path = json::String(output, "path");
  if (path.empty()) return Fail("截图未返回文件路径");
  // The answer holds a path and not the image, so this process must be able to read that file.
  auto bytes = ReadFile(path);
  if (!bytes) return Fail(bytes.error().Wrap("读取截图文件失败"));
  // Calling an empty std::function would throw.
  if (!deps_.importAttachment) return Fail(Error("attachment import is not available").Wrap("截图导入附件失败"));
  // The importer gets the bare file name without its folder, and the media type is fixed, not
  // taken from the answer.
  auto ref = deps_.importAttachment(std::filesystem::path(path).filename().string(), "image/png", Base64Encode(*bytes));
  if (!ref) return Fail(ref.error().Wrap("截图导入附件失败"));
  return ScreenshotResult{
      .attachment = *ref, .width = json::Int(output, "width"), .height = json::Int(output, "height")};
}

}  // namespace kyn::app
