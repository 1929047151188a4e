#pragma once
// Whether this machine has a GPU that WebKit can composite with.

#include <string>

namespace kyn::shell {

// True when `devDir` holds a DRM render node we may open. Without one (Xvfb, most
// virtual machines) GL runs on a software rasteriser.
bool HasGpuRenderNode(const std::string& devDir = "/dev/dri");

}  // namespace kyn::shell
