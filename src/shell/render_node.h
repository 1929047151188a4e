#pragma once
// Whether this machine has a GPU that WebKit can composite with.

#include <string>

namespace kyn::shell {

// True when `devDir` holds a DRM render node we may open. Without one (Xvfb, most
// virtual machines) GL runs on a software rasteriser.
bool HasGpuRenderNode(const std::string& devDir = "/dev/dri");

// Without a render node the app's pages paint without compositing, and this process's
// own GL serves nothing: GTK's (a GLX probe through Mesa when it starts) is turned off
// and WebKit's side of the app gets no EGL driver (the web process keeps its own),
// unless the user set GDK_GL. Call before the toolkit starts, while no other thread runs.
void DisableToolkitGLWithoutGpu(const std::string& devDir = "/dev/dri");

}  // namespace kyn::shell
