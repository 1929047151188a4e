#include "shell/render_node.h"

#include <unistd.h>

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

}  // namespace kyn::shell
