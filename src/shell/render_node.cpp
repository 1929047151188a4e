#include "shell/render_node.h"

#include <dlfcn.h>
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

namespace {

// WebKit's side of the app asks EGL for a display when a page starts, and glvnd's
// libEGL then loads Mesa with libLLVM: over 20 MB of relocated pages for a process that
// paints nothing with GL once compositing is off. glvnd reads its vendor list once per
// process, on the first EGL call, so that call is made here with the list pointed at
// nothing and the environment put back at once: the web process, which cannot start
// without EGL, still finds Mesa. Only an already loaded libEGL is touched; a user who
// chose the vendors keeps them. Measured on X11 only; a Wayland session keeps EGL.
void keepEGLDriverOutOfThisProcess() {
  if (std::getenv("__EGL_VENDOR_LIBRARY_DIRS") != nullptr || std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES") != nullptr ||
      std::getenv("WAYLAND_DISPLAY") != nullptr)
    return;
  void* egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (egl == nullptr) return;
  using QueryString = const char* (*)(void* display, int name);
  if (auto query = reinterpret_cast<QueryString>(::dlsym(egl, "eglQueryString")); query != nullptr) {
    ::setenv("__EGL_VENDOR_LIBRARY_DIRS", "/dev/null", 1);
    constexpr int kExtensions = 0x3055;  // EGL_EXTENSIONS; on no display it lists the vendors' client extensions
    query(nullptr, kExtensions);
    ::unsetenv("__EGL_VENDOR_LIBRARY_DIRS");
  }
  ::dlclose(egl);
}

}  // namespace

void DisableToolkitGLWithoutGpu(const std::string& devDir) {
  if (std::getenv("GDK_GL") != nullptr || HasGpuRenderNode(devDir)) return;
  ::setenv("GDK_GL", "disable", 0);
  keepEGLDriverOutOfThisProcess();
}

}  // namespace kyn::shell
