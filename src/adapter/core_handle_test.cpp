/*
 * Pins the mode spellings and the metadata copy. The mode tests run tables of inputs and expected
 * names; the sandbox table sets the adapter's answer beside that of sandbox::NormalizeMode, which
 * reads some inputs differently. The metadata test compares a copy with a written-out result, then
 * edits the copy to show that the source keeps its values.
 */
#include "adapter/core_handle.h"

#include <gtest/gtest.h>

#include "sandbox/mode.h"

namespace kyn::adapter {
namespace {

// Only whole names match: "plan mode" and "planning" fall to auto, while case and the spaces or
// newline around a name make no difference.
TEST(ModeNamesTest, ExecutionMode) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"  PLAN ", "plan"},   {"plan", "plan"}, {"先出计划", "plan"}, {" 计划优先\n", "plan"},
               {"plan mode", "auto"}, {"", "auto"},     {"auto", "auto"},     {"planning", "auto"}};
  for (const auto& c : cases) EXPECT_EQ(normalizeExecutionMode(c.in), c.want) << c.in;
}

// Each row holds both answers, so a change to either table shows up here. "ro" is read-only for
// the adapter but workspace-write for the policy; "full-access-mode" goes the other way and gives
// full access only in the policy.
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
    // Adds the input to the message when either check fails.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalizeSandboxMode(c.in), c.adapter);
    EXPECT_EQ(sandbox::NormalizeMode(c.in), c.policy);
  }
}

TEST(MetadataCopyTest, DeepAndIndependent) {
  Json src = {{"nested", {{"k", "v"}, {"inner", Json::object()}}},
              {"objects", {{{"a", 1}}, Json::object()}},
              {"texts", {"x", "y"}},
              {"empty_texts", Json::array()},
              {"mixed", {1, "two", Json::object(), {{"b", true}}}},
              {"n", 3.5},
              {"none", nullptr}};
  Json copy = cloneSessionMessageMetadata(src);
  Json want = {{"nested", {{"k", "v"}, {"inner", nullptr}}},
               {"objects", {{{"a", 1}}, nullptr}},
               {"texts", {"x", "y"}},
               {"empty_texts", Json::array()},
               {"mixed", {1, "two", nullptr, {{"b", true}}}},
               {"n", 3.5},
               {"none", nullptr}};
  EXPECT_EQ(copy, want);
  // These edits touch a nested object, an object inside a list and the length of a list; a subtree
  // shared with src would show one of them below.
  copy["nested"]["k"] = "changed";
  copy["objects"][0]["a"] = 2;
  copy["texts"].push_back("z");
  EXPECT_EQ(src["nested"]["k"], "v");
  EXPECT_EQ(src["objects"][0]["a"], 1);
  EXPECT_EQ(src["texts"].size(), 2u);

  EXPECT_TRUE(cloneSessionMessageMetadata(Json::object()).is_null());
  EXPECT_TRUE(cloneSessionMessageMetadata(nullptr).is_null());
  // An object whose one member is an empty list is not empty itself, so it comes back unchanged.
  EXPECT_EQ(cloneSessionMessageMetadata({{"only", Json::array()}}), (Json{{"only", Json::array()}}));
  EXPECT_EQ(cloneSessionMessageMetadataValue("text"), "text");
}

}  // namespace
}  // namespace kyn::adapter
