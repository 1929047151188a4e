#include "shell/render_node.h"

#include <unistd.h>

#include <cstdlib>

#include <filesystem>

namespace kyn::shell {

bool HasGpuRenderNode(const std::string& devDir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(devDir, ec)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    if (::access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

void DisableToolkitGLWithoutGpu(const std::string& devDir) {
  if (std::getenv("GDK_GL") != nullptr || HasGpuRenderNode(devDir)) return;
  ::setenv("GDK_GL", "disable", 0);
}

}  // namespace kyn::shell
