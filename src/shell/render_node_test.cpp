#include "shell/render_node.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
  fs::path base = fs::temp_directory_path() / ("kyn-dri-" + std::to_string(::getpid()));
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
  fs::path base = fs::temp_directory_path() / ("kyn-dri-gl-" + std::to_string(::getpid()));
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
  fs::remove_all(base);
  if (saved != nullptr)
    ::setenv("GDK_GL", keep.c_str(), 1);
  else
    ::unsetenv("GDK_GL");
}

}  // namespace
}  // namespace kyn::shell
