/*
 * Checks the card and catalogue conversions together with the JSON they end up as. Adapter records
 * go through the conversion functions first, and the results are then either handed to
 * hasConfiguredModel or turned into JSON and compared key by key. A change to the omission rules
 * in to_json can therefore fail these tests although the conversions are untouched.
 */
#include "app/models/model_cards.h"

#include <gtest/gtest.h>

#include <map>

#include "app/core/test_support.h"

namespace kyn::app {
namespace {

class ModelCards : public testing::AppEnvTest {};

// Sets the fields the usability check reads, plus a fixed name; the rest keep the adapter's
// defaults.
adapter::ModelConfig model(bool active, std::string base, std::string id, std::string key, std::string source) {
  adapter::ModelConfig m;
  m.Name = "m";
  m.Active = active;
  m.APIBase = std::move(base);
  m.Model = std::move(id);
  m.APIKeyMasked = std::move(key);
  m.Source = std::move(source);
  return m;
}

TEST_F(ModelCards, ConfiguredModelTable) {
  struct Case {
    std::string name;
    std::vector<adapter::ModelConfig> models;
    std::map<std::string, std::string> env;
    bool want;
  };
  // Neighbouring rows differ in one condition, so a failure points at one rule. In the blank
  // variable row " " trims to nothing, the environment shortcut fails, and with no cards the
  // answer is false.
  const std::vector<Case> cases = {
      {"nothing", {}, {}, false},
      {"all three variables, no models", {}, {{"KYN_API_BASE", "b"}, {"KYN_API_KEY", "k"}, {"KYN_MODEL", "m"}}, true},
      {"a blank variable does not count", {}, {{"KYN_API_BASE", "b"}, {"KYN_API_KEY", " "}, {"KYN_MODEL", "m"}}, false},
      {"active with a stored key", {model(true, "https://a", "x", "sk-***", "config")}, {}, true},
      {"active without a key", {model(true, "https://a", "x", "", "config")}, {}, false},
      {"active without a key, key in the environment",
       {model(true, "https://a", "x", "", "config")},
       {{"KYN_API_KEY", "k"}},
       true},
      {"subscription needs no key", {model(true, "https://a", "x", "", "kyn_subscription")}, {}, true},
      {"inactive does not count", {model(false, "https://a", "x", "sk", "config")}, {}, false},
      {"blank model id", {model(true, "https://a", " ", "sk", "config")}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each row, or variables from the previous row or the surrounding process would
    // decide the result.
    for (const char* v : {"KYN_API_BASE", "KYN_API_KEY", "KYN_MODEL"}) ::unsetenv(v);
    for (const auto& [k, v] : c.env) setEnv(k, v);
    std::vector<ModelCard> cards;
    // Built through the real conversion, so the subscription row depends on the source being
    // copied into the card.
    for (const auto& m : c.models) cards.push_back(modelCardFromConfig(m));
    EXPECT_EQ(hasConfiguredModel(cards), c.want);
  }
}

TEST_F(ModelCards, SubscriptionModelsGetTheirConnection) {
  // Assigning a card to Json runs its to_json, so the checks below see the emitted keys.
  Json sub = modelCardFromConfig(model(true, "https://a", "x", "", "kyn_subscription"));
  EXPECT_EQ(sub["connectionId"], "kyn_subscription");
  EXPECT_EQ(sub["connectionName"], "KYN Agent");
  Json plain = modelCardFromConfig(model(true, "https://a", "x", "", "config"));
  // Empty text members leave no key, while the empty reasoningLevels of a card is still written as
  // [].
  EXPECT_FALSE(plain.contains("connectionId"));
  EXPECT_FALSE(plain.contains("label"));
  EXPECT_EQ(plain["reasoningLevels"], Json::array());
}

TEST_F(ModelCards, CatalogueIsCopiedWithOptionalMembersLeftOut) {
  adapter::ModelCatalogState c;
  c.Providers.push_back({"p", "P", "https://p", "P_KEY", {{"pro", "openai", "https://api"}}, {"m1", "m2"}});
  adapter::ModelPresetOption preset;
  preset.ID = "x";
  adapter::PlanModel plan;
  plan.ModelID = "pm";
  // One flag is set to false and the others stay unset, which shows below that false is written
  // and absent is left out.
  plan.SupportsVision = false;
  preset.PlanModels = {plan};
  c.Presets = {preset};
  c.AllowCustomModel = true;
  Json s = Json::object();
  {
    auto state = buildModelCatalogState(c);
    EXPECT_FALSE(state.allowCustomProvider);
    EXPECT_TRUE(state.allowCustomModel);
    // The lists are converted to JSON values here, so the checks can run after `state` is gone.
    s["providers"] = state.providers;
    s["presets"] = state.presets;
  }
  ASSERT_EQ(s["providers"].size(), 1u);
  EXPECT_EQ(s["providers"][0]["endpoints"][0],
            (Json{{"plan", "pro"}, {"format", "openai"}, {"apiBase", "https://api"}}));
  // Two plain strings in braces make an array, not a key with its value.
  EXPECT_EQ(s["providers"][0]["defaultModels"], (Json{"m1", "m2"}));
  ASSERT_EQ(s["presets"].size(), 1u);
  // Both lists are empty in this preset, yet only reasoningLevels is dropped; tags stays as [].
  EXPECT_FALSE(s["presets"][0].contains("reasoningLevels"));
  EXPECT_EQ(s["presets"][0]["tags"], Json::array());
  Json pm = s["presets"][0]["planModels"][0];
  EXPECT_EQ(pm["supportsVision"], false);
  EXPECT_FALSE(pm.contains("supportsTools"));
  EXPECT_FALSE(pm.contains("reasoningLevels"));
}

}  // namespace
}  // namespace kyn::app
