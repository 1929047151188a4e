// The registries described without services: the page's types come from this walk, so it
// must name exactly what a built facade binds.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/bindings.h"
#include "app/bindings_support.h"
#include "app/bridge_service_test_support.h"
#include "app/snapshot/bootstrap_state.h"

namespace kyn::app {
namespace {

// A record holding an Id both directly and inside a vector, to show that an id becomes a string at
// either depth.
struct Label {
  Id id;
  std::vector<Id> owners;
  std::string text;
};
KYN_RECORD_FIELDS(Label, KYN_FIELD(id), KYN_FIELD(owners), KYN_FIELD(text));

// One method for each shape a binding can meet here: const and non-const, Result, Status and void,
// arguments by reference and by value, and none at all.
struct Shelf {
  Result<ResourceCheck> Find(const std::string& name, int64_t limit) const {
    return ResourceCheck{.name = name, .status = std::to_string(limit)};
  }
  Status Drop(const std::vector<std::string>&) { return Ok(); }
  Status Forget(const Id&, Id) { return Ok(); }
  Status Tag(const Label&) { return Ok(); }
  void Touch() {}
  Result<std::map<std::string, int64_t>> Peek(bool) { return {}; }
};

TEST(BindingDescription, GivesEachNameItsParameterAndResultTypes) {
  json::TsTypes types;
  std::vector<BoundSignature> out;
  binding::Registry reg(types, out);
  // The instance is null because describing reads only the method's type. The cast is still
  // needed: it gives the null pointer a class, const for the const method Find.
  reg.bind("Find", &Shelf::Find, static_cast<const Shelf*>(nullptr));
  reg.bind("Drop", &Shelf::Drop, static_cast<Shelf*>(nullptr));
  reg.bind("Forget", &Shelf::Forget, static_cast<Shelf*>(nullptr));
  reg.bind("Tag", &Shelf::Tag, static_cast<Shelf*>(nullptr));
  reg.bind("Touch", &Shelf::Touch, static_cast<Shelf*>(nullptr));
  reg.bind("Peek", &Shelf::Peek, static_cast<Shelf*>(nullptr));
  // Binding Touch a second time must leave one fault and no second signature, so the seven calls
  // give six entries in out.
  reg.bind("Touch", &Shelf::Touch, static_cast<Shelf*>(nullptr));
  ASSERT_EQ(reg.faults().size(), 1u);
  EXPECT_EQ(reg.faults()[0].Message(), "BridgeService.Touch is bound twice");
  struct Want {
    std::string name;
    std::vector<std::string> params;
    std::string result;
  };
  // The order is that of the bind calls, since the loop below compares by index.
  const std::vector<Want> want{
      {"BridgeService.Find", {"string", "number"}, "ResourceCheck"},
      {"BridgeService.Drop", {"string[]"}, "null"},
      {"BridgeService.Forget", {"string", "string"}, "null"},  // an id is a string to the page
      {"BridgeService.Tag", {"Label"}, "null"},
      {"BridgeService.Touch", {}, "null"},
      {"BridgeService.Peek", {"boolean"}, "Record<string, number>"},
  };
  // Fatal, because the loop would otherwise index past the end of a shorter out.
  ASSERT_EQ(out.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(out[i].name, want[i].name);
    EXPECT_EQ(out[i].params, want[i].params);
    EXPECT_EQ(out[i].result, want[i].result);
  }
  auto declared = types.declarations();
  ASSERT_TRUE(declared) << declared.error().Message();
  EXPECT_NE(declared->find("export interface ResourceCheck {\n  name: string;\n"), std::string::npos);
  // The whole interface is matched up to its closing brace, so an extra or reordered field fails;
  // for ResourceCheck only the first field is fixed.
  EXPECT_NE(declared->find("export interface Label {\n  id: string;\n  owners: string[];\n  text: string;\n}\n"),
            std::string::npos);
  EXPECT_EQ(declared->find("export type Id "), std::string::npos) << "no stand-in for an id";
}

class BindingDescriptionOfTheFacade : public testing::BridgeTest {};

// DescribeBindings walks the automation and workspace tool registries even without a facade, so
// the two sets agree only if make() builds a facade that has both features.
TEST_F(BindingDescriptionOfTheFacade, NamesEveryMethodTheFacadeBinds) {
  startSucceeds();
  auto methods = BridgeServiceBindingsChecked(make());
  ASSERT_TRUE(methods) << methods.error().Message();
  std::set<std::string> bound;
  for (const auto& [name, fn] : *methods) bound.insert(name);

  json::TsTypes types;
  auto described = DescribeBindings(types);
  ASSERT_TRUE(described) << described.error().Message();
  std::set<std::string> names;
  for (const auto& sig : *described) names.insert(sig.name);
  EXPECT_EQ(names, bound);
  // The set swallows repeats, so the size comparison is what shows that no name was described
  // twice.
  EXPECT_EQ(names.size(), described->size());
}

}  // namespace
}  // namespace kyn::app
