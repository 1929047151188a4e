/*
 * Pins the shape of the fixed snapshot data: sixteen distinct prompts and four migration rows,
 * each with a filled name, scope, target list and note list. Adding or removing an entry means
 * changing the counts here.
 */
#include "app/snapshot/bootstrap_fixed.h"

#include <gtest/gtest.h>

#include <set>

namespace kyn::app {
namespace {

TEST(BootstrapFixed, SuggestionsAndMigrationRowsAreWellFormed) {
  auto suggestions = defaultInputSuggestions();
  EXPECT_EQ(suggestions.size(), 16u);
  EXPECT_EQ(std::set<std::string>(suggestions.begin(), suggestions.end()).size(), suggestions.size());
  auto rows = migrationBoundaries();
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& r : rows) {
    for (const auto* key : {"name", "scope"}) EXPECT_FALSE(r.at(key).get<std::string>().empty()) << key;
    for (const auto* key : {"targets", "notes"}) {
      ASSERT_TRUE(r.at(key).is_array()) << key;
      EXPECT_FALSE(r.at(key).empty()) << key;
    }
  }
}

}  // namespace
}  // namespace kyn::app
