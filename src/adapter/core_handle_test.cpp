#include "adapter/core_handle.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "sandbox/mode.h"

namespace kyn::adapter {
namespace {

TEST(ModeNamesTest, ExecutionMode) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"  PLAN ", "plan"},   {"plan", "plan"}, {"先出计划", "plan"}, {" 计划优先\n", "plan"},
               {"plan mode", "auto"}, {"", "auto"},     {"auto", "auto"},     {"planning", "auto"}};
  for (const auto& c : cases) EXPECT_EQ(normalizeExecutionMode(c.in), c.want) << c.in;
}

TEST(ModeNamesTest, SandboxModeInBothTables) {
  struct Case {
    const char* in;
    const char* adapter;
    const char* policy;
  } cases[] = {
      {"Read_Only", "read-only", "read-only"},
      {" readonly ", "read-only", "read-only"},
      {"workspace_write", "workspace-write", "workspace-write"},
      {"ro", "read-only", "workspace-write"},
      {"ww", "workspace-write", "workspace-write"},
      {"full", "danger-full-access", "workspace-write"},
      {"danger", "danger-full-access", "workspace-write"},
      {"ALLOW_ALL", "danger-full-access", "workspace-write"},
      {"full-access-mode", "workspace-write", "danger-full-access"},
      {"FullAccess", "danger-full-access", "danger-full-access"},
      {"full_access", "danger-full-access", "danger-full-access"},
      {"DangerFullAccess", "danger-full-access", "danger-full-access"},
      {"danger_full_access", "danger-full-access", "danger-full-access"},
      {"完全访问", "danger-full-access", "workspace-write"},
      {"完全访问权限", "danger-full-access", "workspace-write"},
      {"", "workspace-write", "workspace-write"},
      {"nonsense", "workspace-write", "workspace-write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalizeSandboxMode(c.in), c.adapter);
    EXPECT_EQ(sandbox::NormalizeMode(c.in), c.policy);
  }
}

TEST(CoreHandleTest, IsAnInterface) {
  // Nothing implements it; it must stay abstract and usable through a pointer.
  EXPECT_TRUE(std::is_abstract_v<Core>);
  EXPECT_TRUE(std::has_virtual_destructor_v<Core>);
}

}  // namespace
}  // namespace kyn::adapter
