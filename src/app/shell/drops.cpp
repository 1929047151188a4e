// Drop routing: which target a drop landed on and which dropped paths are theme skins.

#include <sys/stat.h>

#include <set>

#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/event_hub.h"
#include "app/core/path_text.h"
#include "app/shell/shell_service.h"

namespace kyn::app {

namespace {

// A missing attribute reads as empty, which never equals the non-empty values the callers compare
// with.
std::string dataAttribute(const DropTarget& t, const std::string& name) {
  auto it = t.dataAttributes.find(name);
  return it == t.dataAttributes.end() ? std::string() : it->second;
}

// The dot must come after the last slash: "/a.b/file" has none, while "/a/Skin.ZIP" gives ".zip".
std::string lowerExtension(const std::string& path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return toLowerASCII(path.substr(dot));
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

// The two extensions are accepted without touching the disk. Any other path must be an existing
// directory; a failed stat means no.
bool isThemeSkinDropPath(const std::string& path) {
  std::string ext = lowerExtension(path);
  if (ext == ".kyn-theme" || ext == ".zip") return true;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

// Works on the compacted paths and keeps their order; no event or no context gives an empty list.
std::vector<std::string> droppedThemeSkinPaths(const WindowDropEvent* event) {
  if (!event || !event->context) return {};
  bool composer = isComposerDropTarget(*event->context);
  std::vector<std::string> out;
  for (auto& p : compactPaths(event->context->paths)) {
    // On the composer only .kyn-theme files count as skins, so a .zip or a folder dropped there
    // can still be attached to the message.
    if (composer && lowerExtension(p) != ".kyn-theme") continue;
    if (isThemeSkinDropPath(p)) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace kyn::app
