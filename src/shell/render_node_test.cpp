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

}  // namespace
}  // namespace kyn::shell
