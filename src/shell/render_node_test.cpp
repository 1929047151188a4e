#include "shell/render_node.h"
#include "base/testing/temp_dir.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kyn::shell {
namespace {

namespace fs = std::filesystem;

TEST(RenderNodeTest, OnlyARenderNodeCounts) {
  struct Case {
    const char* name;
    std::vector<std::string> nodes;
    bool gpu;
  };
  const Case cases[] = {
      {"render node", {"card0", "renderD128"}, true},
      {"display node only", {"card0"}, false},
      {"empty folder", {}, false},
  };
  kyn::testing::TempDir tmp;
  const fs::path base = tmp / "dri";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base);
    fs::create_directories(base);
    for (const auto& n : c.nodes) std::ofstream(base / n) << "";
    EXPECT_EQ(HasGpuRenderNode(base.string()), c.gpu);
  }
  fs::remove_all(base);
  EXPECT_FALSE(HasGpuRenderNode(base.string()));  // no folder at all
}

TEST(RenderNodeTest, ToolkitGLIsOffOnlyWithoutAGpuAndWithoutTheUsersChoice) {
  struct Case {
    const char* name;
    bool gpu;
    const char* preset;  // GDK_GL before; nullptr: unset
    const char* after;   // nullptr: still unset
  };
  const Case cases[] = {
      {"no GPU", false, nullptr, "disable"},
      {"GPU", true, nullptr, nullptr},
      {"no GPU, the user's choice", false, "always", "always"},
  };
  kyn::testing::TempDir tmp;
  const fs::path base = tmp / "dri";
  const char* saved = std::getenv("GDK_GL");
  std::string keep = saved != nullptr ? saved : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base);
    fs::create_directories(base);
    if (c.gpu) std::ofstream(base / "renderD128") << "";
    if (c.preset != nullptr)
      ::setenv("GDK_GL", c.preset, 1);
    else
      ::unsetenv("GDK_GL");
    DisableToolkitGLWithoutGpu(base.string());
    const char* now = std::getenv("GDK_GL");
    if (c.after == nullptr)
      EXPECT_EQ(now, nullptr);
    else
      EXPECT_STREQ(now, c.after);
  }
  if (saved != nullptr)
    ::setenv("GDK_GL", keep.c_str(), 1);
  else
    ::unsetenv("GDK_GL");
}

// Whether a GL driver's EGL side is mapped into this process.
bool eglDriverMapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("libEGL_mesa") != std::string::npos || line.find("libLLVM") != std::string::npos) return true;
  return false;
}

TEST(RenderNodeTest, WithoutAGpuThisProcessLoadsNoEGLDriverAndItsChildrenStillCan) {
  // The app's libEGL is glvnd's, as WebKit loads it; without it there is nothing to keep out.
  void* egl = ::dlopen("libEGL.so.1", RTLD_NOW);
  if (egl == nullptr) GTEST_SKIP() << "no libEGL here";
  using QueryString = const char* (*)(void*, int);
  auto query = reinterpret_cast<QueryString>(::dlsym(egl, "eglQueryString"));
  ASSERT_NE(query, nullptr);
  struct Case {
    const char* name;
    bool gpu;
    const char* gdkGL;    // nullptr: unset
    const char* wayland;  // WAYLAND_DISPLAY; nullptr: unset
    bool driver;          // whether EGL's first use loads the driver here
  };
  const Case cases[] = {
      {"no GPU", false, nullptr, nullptr, false},
      {"GPU", true, nullptr, nullptr, true},
      {"no GPU, the user's GDK_GL", false, "always", nullptr, true},
      {"no GPU, a Wayland session", false, nullptr, "wayland-0", true},
  };
  kyn::testing::TempDir tmp;
  const fs::path base = tmp / "dri";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base);
    fs::create_directories(base);
    if (c.gpu) std::ofstream(base / "renderD128") << "";
    // glvnd settles its vendors once per process: each case runs in a child of its own.
    EXPECT_EXIT(
        {
          ::unsetenv("__EGL_VENDOR_LIBRARY_DIRS");
          ::unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
          c.gdkGL != nullptr ? ::setenv("GDK_GL", c.gdkGL, 1) : ::unsetenv("GDK_GL");
          c.wayland != nullptr ? ::setenv("WAYLAND_DISPLAY", c.wayland, 1) : ::unsetenv("WAYLAND_DISPLAY");
          DisableToolkitGLWithoutGpu(base.string());
          // What the web process, started later, inherits: the vendors as they were.
          if (std::getenv("__EGL_VENDOR_LIBRARY_DIRS") != nullptr) std::_Exit(3);
          if (eglDriverMapped()) std::_Exit(4);
          query(nullptr, 0x3055);  // EGL_EXTENSIONS of no display: glvnd loads its vendors
          std::_Exit(eglDriverMapped() ? 1 : 0);
        },
        ::testing::ExitedWithCode(c.driver ? 1 : 0), "");
  }
  ::dlclose(egl);
}

}  // namespace
}  // namespace kyn::shell
