#include <sys/stat.h>

#include <set>

#include "app/attachments/chosen_files.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/event_hub.h"
#include "app/core/path_text.h"
#include "app/shell/shell_service.h"
#include "base/log.h"
#include "base/mutex.h"

namespace kyn::app {

void ShellService::setDropHandlers(DropHandlers handlers) {
  MutexLock lk(dropMu_);
  dropHandlers_ = std::move(handlers);
}

namespace {

std::string dataAttribute(const DropTarget& t, const std::string& name) {
  auto it = t.dataAttributes.find(name);
  return it == t.dataAttributes.end() ? std::string() : it->second;
}

std::string lowerExtension(const std::string& path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return toLowerASCII(path.substr(dot));
}

std::string joinPaths(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    if (!out.empty()) out += " | ";
    out += p;
  }
  return out;
}

}  // namespace

bool isBrowserDropTarget(const WindowDropContext& ctx) {
  return ctx.target && dataAttribute(*ctx.target, "data-browser-dropzone") == "browser-panel";
}

bool isComposerDropTarget(const WindowDropContext& ctx) {
  if (!ctx.target) return false;
  const DropTarget& t = *ctx.target;
  if (t.id == "chat-composer") return true;
  for (const auto& c : t.classList)
    if (c == "composer" || c == "composer--docked") return true;
  return dataAttribute(t, "data-composer-dropzone") == "chat-composer";
}

bool isThemeSkinDropPath(const std::string& path) {
  std::string ext = lowerExtension(path);
  if (ext == ".kyn-theme" || ext == ".zip") return true;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

std::vector<std::string> droppedThemeSkinPaths(const WindowDropEvent* event) {
  if (!event || !event->context) return {};
  bool composer = isComposerDropTarget(*event->context);
  std::vector<std::string> out;
  for (auto& p : compactPaths(event->context->paths)) {
    if (composer && lowerExtension(p) != ".kyn-theme") continue;
    if (isThemeSkinDropPath(p)) out.push_back(std::move(p));
  }
  return out;
}

void ShellService::HandleComposerFilesDropped(const WindowDropEvent* event) {
  log::Info("bridge.drop.received", {{"hasEvent", event != nullptr}});
  DropHandlers handlers;
  {
    MutexLock lk(dropMu_);
    handlers = dropHandlers_;
  }
  const WindowDropContext* ctx = event && event->context ? &*event->context : nullptr;
  std::vector<std::string> paths;
  if (ctx) {
    paths = compactPaths(ctx->paths);
    if (!paths.empty())
      log::Info("bridge.drop.files", {{"count", static_cast<int64_t>(paths.size())}, {"paths", joinPaths(paths)}});
    if (isBrowserDropTarget(*ctx)) {
      if (handlers.browserFilesDropped)
        handlers.browserFilesDropped(paths);
      else
        log::Warn("bridge.browser_host.file_drop_failed", {{"error", "browser host is not available"}});
      return;
    }
  }

  auto skins = droppedThemeSkinPaths(event);
  if (!skins.empty()) {
    log::Info("bridge.drop.theme_skin_hit", {{"count", static_cast<int64_t>(skins.size())}});
    Status st = handlers.importThemeSkins ? handlers.importThemeSkins(skins)
                                          : Status(Fail("theme skin installation is not available"));
    if (!st) log::Warn("bridge.drop.theme_skin_import_failed", {{"error", st.error().Message()}});
    return;
  }

  if (ctx && isComposerDropTarget(*ctx) && !paths.empty()) {
    rememberChosenFiles(paths);
    if (deps_.emit) deps_.emit(kEventComposerFilesDropped, {.paths = paths});
  }
}

}  // namespace kyn::app
