#pragma once
// Captures on kyn-core's capture board and screenshots attached to the next message.

#include <functional>
#include <string>
#include <vector>

#include "app/captures/capture_records.h"
#include "app/conversation/conversation_records.h"
#include "app/id/id.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

class AppContext;
class CoreLink;

// What the front end saves: a card whose id is empty for a new capture and whose
// times are left to kyn-core.
using CaptureSaveInput = CaptureCard;

struct ScreenshotResult {
  conv::AttachmentRef attachment;
  int64_t width = 0;
  int64_t height = 0;
};
KYN_RECORD_FIELDS(ScreenshotResult, KYN_FIELD(attachment), KYN_FIELD(width), KYN_FIELD(height));

// The attachment import the screenshot goes through: name, media type, standard
// Base64 of the bytes.
using AttachmentImporter =
    std::function<Result<conv::AttachmentRef>(const std::string&, const std::string&, const std::string&)>;

// kyn-core's captures in its order; empty on any failure, nothing reported.
std::vector<CaptureCard> loadCaptures(CoreLink& core);

struct CaptureServiceDeps {
  CoreLink& core;
  AttachmentImporter importAttachment;
};

class CaptureService {
 public:
  CaptureService(AppContext& ctx, CaptureServiceDeps deps) : ctx_(ctx), deps_(std::move(deps)) {}

  Result<std::vector<CaptureCard>> ListCaptures();
  // The changes; their binding answers with the snapshot loaded after them.
  Status SaveCapture(const CaptureSaveInput& in);
  Status DeleteCapture(const Id& id);
  Result<ScreenshotResult> CaptureScreenshot(const std::string& window);

 private:
  AppContext& ctx_;
  CaptureServiceDeps deps_;
};

}  // namespace kyn::app
