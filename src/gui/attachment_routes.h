#pragma once
// The asset server's routes for attachment images and previewable artifacts, and
// the order in which the main window's asset middleware runs.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "shell/http.h"

namespace kyn {

namespace app {
class BridgeService;
}

inline constexpr const char* kAttachmentImagePath = "/kyn/attachment-image";
inline constexpr const char* kPreviewAssetPath = "/kyn/preview-asset";

// Path checks the routes rely on; each refusal's reason stays out of the reply.
struct AttachmentRouteChecks {
  std::function<Result<std::string>(const std::string&)> resolveImage;
  std::function<Result<std::string>(const std::string&)> resolveArtifact;
  std::function<Result<std::string>(const std::string&)> artifactType;
};

// The bridge the routes ask, set once it exists (the asset server is built before
// it); until then every request is refused as not found.
class AttachmentRouteTarget {
 public:
  void Set(std::weak_ptr<app::BridgeService> bridge);
  std::shared_ptr<app::BridgeService> Get() const;

 private:
  mutable Mutex mu_;
  std::weak_ptr<app::BridgeService> bridge_ KYN_GUARDED_BY(mu_);
};
AttachmentRouteChecks AttachmentChecksVia(std::shared_ptr<AttachmentRouteTarget> target);

// GET only; serves the checked file with a private one-hour cache and nosniff.
shell::Middleware AttachmentImageMiddleware(AttachmentRouteChecks checks);
// As above, typed by extension and sandboxed: an artifact never runs with the
// app's origin.
shell::Middleware PreviewAssetMiddleware(AttachmentRouteChecks checks);

// The main window's middleware, outermost first. Empty entries are skipped.
struct MainAssetMiddleware {
  shell::Middleware pluginIsolation;
  shell::Middleware themeAsset;
  shell::Middleware attachmentImage;
  shell::Middleware previewAsset;
  shell::Middleware browserFrame;
};
std::vector<shell::Middleware> MainAssetChain(MainAssetMiddleware parts);

}  // namespace kyn
