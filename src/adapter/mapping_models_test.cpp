/*
 * Checks the mappings from JSON text to application record: wire and wireList decode the text into
 * kyn-core's records, the mapping runs on those, and the outcome is compared with a whole expected
 * record. Most text values are padded with blanks, so a field that loses its trimming fails the
 * comparison. Comparing whole records also catches a field that the mapping forgets to copy.
 */
#include <gtest/gtest.h>

#include <string>

#include "adapter/mapping_models.h"
#include "adapter/mapping_plan.h"
#include "adapter/mapping_test_support.h"
#include "coreapi/codec.h"

namespace kyn::adapter {
namespace {

// Covers a configuration with every expected field filled, then a catalogue with nested endpoints
// and plan models.
TEST(ModelMappingTest, ConfigsAndCatalog) {
  auto models = modelConfigsFromCoreAPI(wireList<coreapi::ModelConfig>(
      R"([{"label":" L ","name":" n ","api_base":" b ","api_key_masked":" sk-*** ","model":" m ","source":" s ",)"
      R"("active":true,"supports_reasoning_effort":true,"reasoning_levels":["low"],"supports_vision":true,)"
      R"("supports_tools":true,"provider_id":" p ","format":" f ","preset_id":" ps ","context_window":100,)"
      R"("edit_kind":" e ","can_edit":true,"can_delete":true}])"));
  EXPECT_EQ(
      models,
      (std::vector<ModelConfig>{
          {"L", "n", "b", "sk-***", "m", "s", true, true, {"low"}, true, true, "p", "f", "ps", 100, "e", true, true}}));

  // The preset also sends supports_image_generation, which has no counterpart in the expected
  // record.
  auto catalog = modelCatalogFromCoreAPI(wire<coreapi::ModelCatalogState>(
      R"({"providers":[{"id":" p ","name":" P ","website":" w ","api_key_env":" K ",)"
      R"("endpoints":[{"plan":" std ","format":" f ","api_base":" b "}],"default_models":["m1"]}],)"
      R"("presets":[{"id":" x ","name":" X ","provider_id":" p ","model_name":" mn ","plan":" pl ","format":" f ",)"
      R"("context_window":8,"tags":["t"],"description":" d ","supports_reasoning_effort":true,"reasoning_levels":["r"],)"
      R"("supports_vision":true,"supports_image_generation":true,"supports_tools":true,)"
      R"("plan_models":[{"model_id":" pm ","label":" l ","context_window":4,"supports_vision":false},)"
      R"({"model_id":"q","supports_tools":true,"supports_reasoning_effort":true,"reasoning_levels":["a"]}]}],)"
      R"("allow_custom_provider":true,"allow_custom_model":true})"));
  // Asserted rather than expected, because the next line indexes the list and must not run when it
  // is empty.
  ASSERT_EQ(catalog.Providers.size(), 1u);
  EXPECT_EQ(catalog.Providers[0], (ModelProviderOption{"p", "P", "w", "K", {{"std", "f", "b"}}, {"m1"}}));
  ASSERT_EQ(catalog.Presets.size(), 1u);
  const auto& preset = catalog.Presets[0];
  ModelPresetOption want{"x", "X", "p", "mn", "pl", "f", 8, {"t"}, "d", true, {"r"}, true, true, {}};
  // The first plan model sends only supports_vision, as false, so that flag must be false while
  // the other two stay unset. The second sends no label and no context window, which gives empty
  // text and 0.
  want.PlanModels = {{"pm", "l", 4, std::nullopt, false, std::nullopt, {}},
                     {"q", "", 0, true, std::nullopt, true, {"a"}}};
  EXPECT_EQ(preset, want);
  EXPECT_TRUE(catalog.AllowCustomProvider);
  EXPECT_TRUE(catalog.AllowCustomModel);
}

// The times are compared as parsed values through at, not as text.
TEST(RemoteMappingTest, WorkspacesAndRepoState) {
  auto rw = remoteWorkspacesFromCoreAPI(wireList<coreapi::RemoteWorkspace>(
      R"([{"id":" r ","kind":" git ","platform":" gh ","repo_url":" u ","owner":" o ","repo":" re ",)"
      R"("default_branch":" main ","branch":" dev ","account":" a ","local_path":" /c ","active":true,"exists":true,)"
      R"("last_used_at":"2026-01-01T00:00:00Z"}])"));
  EXPECT_EQ(rw, (std::vector<RemoteWorkspace>{{"r", "git", "gh", "u", "o", "re", "main", "dev", "a", "/c", true, true,
                                               at("2026-01-01T00:00:00Z")}}));
  auto st = remoteRepoStateFromCoreAPI(wire<coreapi::RemoteRepoState>(
      R"({"mode":" m ","platform":" p ","repo_url":" u ","owner":" o ","repo":" r ","default_branch":" d ",)"
      R"("working_branch":" w ","local_path":" l ","account_login":" al ","account_name":" an ",)"
      R"("updated_at":"2026-01-01T00:00:00Z"})"));
  EXPECT_EQ(st, (RemoteRepoState{"m", "p", "u", "o", "r", "d", "w", "l", "al", "an", at("2026-01-01T00:00:00Z")}));
}

TEST(PlanMemoryMappingTest, PlanAndMemory) {
  EXPECT_EQ(
      planSnapshotFromCoreAPI(wire<coreapi::PlanSnapshot>(
          R"({"has_plan":true,"content":" c ","workspace_current":" w ","user_latest":" u ","user_snapshot":" s ",)"
          R"("updated_at":"2026-01-01T00:00:00Z"})")),
      (PlanSnapshot{true, "c", "w", "u", "s", at("2026-01-01T00:00:00Z")}));

  // An empty object must give an empty list of documents but no list of projects at all, so that
  // absent projects differ from an empty list.
  auto none = memorySnapshotFromCoreAPI(wire<coreapi::MemorySnapshot>("{}"));
  EXPECT_TRUE(none.Documents.empty());
  EXPECT_FALSE(none.Projects.has_value());

  auto mem = memorySnapshotFromCoreAPI(wire<coreapi::MemorySnapshot>(
      R"({"documents":[{"scope":" user ","path":" /m ","exists":true,"content":"  body \n","summary":" s "}],)"
      R"("projects":[{"key":" k ","root":" /r ","name":" n ","documents":[]}]})"));
  ASSERT_EQ(mem.Documents.size(), 1u);
  // The content keeps its blanks and line break while the scope and summary around it are trimmed.
  // No update time was sent, hence the default Time.
  EXPECT_EQ(mem.Documents[0], (MemoryDocument{"user", "/m", true, "  body \n", "s", Time{}}));
  // Has to hold before the optional is dereferenced below.
  ASSERT_TRUE(mem.Projects.has_value());
  EXPECT_EQ(*mem.Projects, (std::vector<ProjectMemorySummary>{{"k", "/r", "n", {}}}));
}

}  // namespace
}  // namespace kyn::adapter
