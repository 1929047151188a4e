/*
 * Checks how a binding registry turns member functions into named handlers that take JSON
 * arguments and answer JSON or an error. Small local classes supply the methods; each test binds
 * them into a list, looks the handlers up by their "BridgeService." name and compares answers with
 * a table of cases. The objects keep state between calls, so the later checks on counters and
 * notes depend on which rows ran before them. The tests also cover how long handlers hold their
 * objects, which bindings are refused, reloads after a change, and a registry that only records
 * signatures.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/bindings_support.h"

namespace kyn::app {
namespace {

// Two unrelated feature classes: the registry binds whichever class a method is on.
struct Counter {
  // Raised by Touch and TouchChecked alone, so a test can tell whether a handler really ran on
  // this object.
  int touched = 0;
  // The parameters mix a value and a const reference on purpose: both have to be read from JSON as
  // plain integers.
  Result<int> Add(int a, const int& b) const { return a + b; }
  Status Refuse(const std::string& why) { return Fail("refused: " + why, "counter.refused"); }
  Status Accept() { return Ok(); }
  std::string Greet(std::string name) const noexcept { return "hello " + name; }
  void Touch() { ++touched; }
  Result<void> TouchChecked() {
    ++touched;
    return Ok();
  }
  // The copy is taken first, so the insert reads from `items` while growing a different vector and
  // its iterators stay valid. With ["a","b"] and true the result is a, b, a, b.
  std::vector<std::string> Echo(const std::vector<std::string>& items, bool twice) {
    std::vector<std::string> out = items;
    if (twice) out.insert(out.end(), items.begin(), items.end());
    return out;
  }
};

struct Notes {
  std::vector<std::string> notes;
  // Returns a bare size_t rather than a Result, and the size is taken after the push, so the first
  // note answers 1.
  size_t Append(const std::string& note) {
    notes.push_back(note);
    return notes.size();
  }
};

// Indexes the handlers by name for lookup. emplace keeps the first entry when a name repeats, so a
// duplicate in the list would show up as a smaller map in the size checks. The map holds copies of
// the handlers, which matters where lifetimes are tested.
std::map<std::string, BoundMethod> byName(const BoundMethods& methods) {
  std::map<std::string, BoundMethod> out;
  for (const auto& [name, fn] : methods) out.emplace(name, fn);
  return out;
}

// A bound call's answer against a case: `want`, or an error whose text begins with `failure`.
void expectAnswer(const Result<Json>& r, const Json& want, const std::string& failure) {
  // An empty `failure` selects the success branch, so a case that expects an error has to give
  // some text. The ASSERT macros return from this helper only; the calling test carries on with
  // its next row.
  if (failure.empty()) {
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, want);
  } else {
    ASSERT_FALSE(r);
    // Only the beginning is compared, which lets a row give the stable part of a message and leave
    // out the detail after it.
    EXPECT_TRUE(r.error().Message().starts_with(failure)) << r.error().Message();
  }
}

TEST(BindingRegistry, DeducesArgumentsAndResultsFromTheMemberFunction) {
  auto counter = std::make_shared<Counter>();
  auto notes = std::make_shared<Notes>();
  BoundMethods out;
  // The registry writes into `out`, and `counter` is the keep-alive that the raw pointers bound
  // below rely on.
  binding::Registry reg(out, counter);
  reg.bind("Add", &Counter::Add, counter.get());
  reg.bind("Refuse", &Counter::Refuse, counter.get());
  reg.bind("Accept", &Counter::Accept, counter.get());
  // Binds through a pointer to const, which works because Greet is a const method.
  reg.bind("Greet", &Counter::Greet, static_cast<const Counter*>(counter.get()));
  reg.bind("Touch", &Counter::Touch, counter.get());
  reg.bind("TouchChecked", &Counter::TouchChecked, counter.get());
  reg.bind("Echo", &Counter::Echo, counter);
  // A shared pointer to a class other than the keep-alive's: the object is given per binding, so
  // one registry can serve several classes.
  reg.bind("Append", &Notes::Append, notes);
  ASSERT_TRUE(reg.status()) << reg.status().error().Message();
  auto m = byName(out);
  // Fatal on purpose: the rows below use at(), which throws for a name that was not bound.
  ASSERT_EQ(m.size(), 8u);

  struct Case {
    std::string name;
    Json args;
    Json want;            // the answer, when it succeeds
    std::string failure;  // else the start of the error's text
    // Read only for calls that fail, so the success rows leave it empty.
    std::string code;
  };
  for (const auto& c : std::vector<Case>{
           {"BridgeService.Add", Json::array({2, 3}), 5},
           {"BridgeService.Add", Json::array({2, nullptr}), 2},  // null: the zero value
           {"BridgeService.Refuse", Json::array({"no"}), {}, "refused: no", "counter.refused"},
           {"BridgeService.Accept", nullptr, nullptr},  // no arguments at all
           {"BridgeService.Greet", Json::array({"kyn"}), "hello kyn"},
           {"BridgeService.Touch", Json::array(), nullptr},
           {"BridgeService.TouchChecked", Json::array(), nullptr},
           {"BridgeService.Echo", Json::array({Json::array({"a", "b"}), true}), Json::array({"a", "b", "a", "b"})},
           {"BridgeService.Append", Json::array({"first"}), 1},
           {"BridgeService.Add",
            Json::array({1}),
            {},
            "BridgeService.Add expects 2 arguments, received 1",
            "app.invalid_argument"},
           {"BridgeService.Greet",
            Json::array(),
            {},
            "BridgeService.Greet expects 1 argument, received 0",
            "app.invalid_argument"},
           {"BridgeService.Touch",
            Json::array({1}),
            {},
            "BridgeService.Touch expects 0 arguments, received 1",
            "app.invalid_argument"},
           {"BridgeService.Add",
            Json::array({1, "two"}),
            {},
            "BridgeService.Add: argument 2: type must be number",
            "app.invalid_argument"},
           {"BridgeService.Echo",
            Json::array({"a", true}),
            {},
            "BridgeService.Echo: argument 1: ",
            "app.invalid_argument"},
           {"BridgeService.Add",
            Json::object(),
            {},
            "BridgeService.Add: arguments must be an array",
            "app.invalid_argument"},
       }) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    auto r = m.at(c.name)(c.args);
    expectAnswer(r, c.want, c.failure);
    // Needed even after expectAnswer, since its fatal checks do not leave this loop and a
    // successful result has no error to read.
    if (!r) {
      EXPECT_EQ(r.error().Code(), c.code);
    }
  }
  // One Touch and one TouchChecked succeeded. The Touch row with a surplus argument was turned
  // down before the method ran, otherwise this would be 3.
  EXPECT_EQ(counter->touched, 2);
  EXPECT_EQ(notes->notes, std::vector<std::string>{"first"});
}

// What a service does with the ids it receives: a blank one is refused, the others are
// answered as they arrived, next to text that is not an id.
struct Ledger {
  // Takes Id by const reference and by value around a plain string, so one call shows that
  // trimming follows the parameter type and not the position. Only `entry` is checked for being
  // empty; a blank `owner` is passed back as "".
  Result<Json> Rename(const Id& entry, const std::string& title, Id owner) const {
    if (entry.empty()) return Fail("entry id is required");
    return Json::array({entry.str(), title, owner.str()});
  }
};

TEST(BindingRegistry, IdParametersArriveTrimmedAndOtherTextAsItIs) {
  auto ledger = std::make_shared<Ledger>();
  BoundMethods out;
  binding::Registry reg(out, ledger);
  reg.bind("Rename", &Ledger::Rename, ledger);
  ASSERT_TRUE(reg.status());
  // Copies the handler out of the map, which is a temporary and is gone after this statement; a
  // reference would dangle.
  auto rename = byName(out).at("BridgeService.Rename");
  struct Case {
    Json args;
    Json want;            // the answer, when it succeeds
    std::string failure;  // else the start of the error's text
  };
  // The third row trims every kind of outer whitespace from "\r\n\t e 1 \v\f" but keeps the inner
  // space, giving "e 1". An entry of whitespace alone becomes empty before Rename sees it, so it
  // gets the same error as null.
  for (const auto& c : std::vector<Case>{
           {Json::array({"e1", " t ", "o1"}), Json::array({"e1", " t ", "o1"})},
           {Json::array({" e1 ", " t ", "\to1\n"}), Json::array({"e1", " t ", "o1"})},
           {Json::array({"\r\n\t e 1 \v\f", "", " o1"}), Json::array({"e 1", "", "o1"})},
           {Json::array({"e1", "t", nullptr}), Json::array({"e1", "t", ""})},  // null: the zero value
           {Json::array({"e1", "t", " \t\n "}), Json::array({"e1", "t", ""})},
           {Json::array({" \t\n ", "t", "o1"}), {}, "entry id is required"},
           {Json::array({nullptr, "t", "o1"}), {}, "entry id is required"},
           {Json::array({7, "t", "o1"}), {}, "BridgeService.Rename: argument 1: type must be string"},
           {Json::array({"e1", "t", Json::array({"o1"})}), {}, "BridgeService.Rename: argument 3: type must be string"},
       }) {
    SCOPED_TRACE(c.args.dump());
    expectAnswer(rename(c.args), c.want, c.failure);
  }
}

TEST(BindingRegistry, HandlersKeepWhatTheyCallAlive) {
  // Weak pointers watch the two objects without adding an owner, so expiry reflects the handlers
  // alone.
  std::weak_ptr<Counter> facade;
  std::weak_ptr<Notes> feature;
  // Declared outside the block so that the handlers outlast the registry and both local shared
  // pointers.
  BoundMethods out;
  {
    auto counter = std::make_shared<Counter>();
    auto notes = std::make_shared<Notes>();
    facade = counter;
    feature = notes;
    binding::Registry reg(out, counter);                // the facade keeps itself alive
    reg.bind("Touch", &Counter::Touch, counter.get());  // a raw pointer into it
    reg.bind("Append", &Notes::Append, notes);          // a shared object of its own
    ASSERT_TRUE(reg.status());
  }
  ASSERT_FALSE(facade.expired());
  ASSERT_FALSE(feature.expired());
  auto m = byName(out);
  EXPECT_TRUE(m.at("BridgeService.Touch")(Json::array()));
  EXPECT_EQ(*m.at("BridgeService.Append")(Json::array({"x"})), 1);
  // The shared pointer from lock() lives only to the end of this statement, so it does not delay
  // the expiry checked below.
  EXPECT_EQ(facade.lock()->touched, 1);
  // Both containers have to be emptied: `m` holds copies of the handlers in `out`, and either set
  // would keep the objects alive.
  m.clear();
  out.clear();
  EXPECT_TRUE(facade.expired());
  EXPECT_TRUE(feature.expired());
}

TEST(BindingRegistry, RefusesTwiceBoundNamesBadNamesAndMissingObjects) {
  auto counter = std::make_shared<Counter>();
  auto notes = std::make_shared<Notes>();
  BoundMethods out;
  {
    // This registry is gone before the second one starts, so the later clash on Touch can only be
    // found by looking at the names already in `out`.
    binding::Registry first(out, counter);
    first.bind("Touch", &Counter::Touch, counter.get());
    ASSERT_TRUE(first.status());
  }
  // A refused bind does not stop the ones after it. Faults pile up in call order, which the
  // expected list below relies on.
  binding::Registry reg(out, counter);
  reg.bind("Add", &Counter::Add, counter.get());
  reg.bind("Add", &Notes::Append, notes);             // the same name from another class
  reg.bind("Touch", &Counter::Touch, counter.get());  // already in `out` from another registry
  reg.bind("touch", &Counter::Touch, counter.get());
  reg.bind("Two Words", &Counter::Touch, counter.get());
  reg.bind("", &Counter::Touch, counter.get());
  reg.bind("Nobody", &Counter::Touch, static_cast<Counter*>(nullptr));
  reg.bind("NobodyShared", &Notes::Append, std::shared_ptr<Notes>());

  std::vector<std::string> faults;
  for (const auto& f : reg.faults()) {
    faults.push_back(f.Message());
    EXPECT_EQ(f.Code(), "app.binding_invalid");
  }
  EXPECT_EQ(faults, (std::vector<std::string>{
                        "BridgeService.Add is bound twice",
                        "BridgeService.Touch is bound twice",
                        "BridgeService.touch: a bound name is a capitalised identifier",
                        "BridgeService.Two Words: a bound name is a capitalised identifier",
                        "BridgeService.: a bound name is a capitalised identifier",
                        "BridgeService.Nobody: no object to call",
                        "BridgeService.NobodyShared: no object to call",
                    }));
  // The status carries the first fault only; the full list comes from faults().
  ASSERT_FALSE(reg.status());
  EXPECT_EQ(reg.status().error().Message(), "BridgeService.Add is bound twice");
  // The first binding of a name stays; nothing else was added.
  ASSERT_EQ(out.size(), 2u);
  // 1 + 1 = 2 shows that Counter::Add still answers under this name, and the empty notes show that
  // Append was not called in its place.
  EXPECT_EQ(*byName(out).at("BridgeService.Add")(Json::array({1, 1})), 2);
  EXPECT_TRUE(notes->notes.empty());

  // A raw object needs the keep-alive; a shared one keeps itself.
  BoundMethods loose;
  binding::Registry unheld(loose, nullptr);
  unheld.bind("Touch", &Counter::Touch, counter.get());
  unheld.bind("Append", &Notes::Append, notes);
  ASSERT_EQ(unheld.faults().size(), 1u);
  EXPECT_EQ(unheld.faults()[0].Message(), "BridgeService.Touch: a raw object needs the registry's keep-alive");
  ASSERT_EQ(loose.size(), 1u);
  EXPECT_EQ(loose[0].first, "BridgeService.Append");
}

// A change bound with a reload answers what the reload gives once the change has
// succeeded; a change that fails answers its error and reloads nothing.
TEST(BindingRegistry, AChangeAnswersTheReloadOnlyWhenItSucceeds) {
  auto counter = std::make_shared<Counter>();
  int reloads = 0;
  // The lambda captures `reloads` and `counter` by reference, so both must outlive the handlers;
  // they are declared before `out` and `m` and therefore destroyed after them. Putting `touched`
  // in the answer reveals the order: "1" after the first Touch means the change ran before the
  // reload.
  binding::Reload reload = binding::reloadOf<std::vector<std::string>>([&] {
    ++reloads;
    return std::vector<std::string>{"reloaded", std::to_string(counter->touched)};
  });
  BoundMethods out;
  binding::Registry reg(out, counter);
  reg.bind("Touch", &Counter::Touch, counter.get(), reload);
  reg.bind("TouchChecked", &Counter::TouchChecked, counter.get(), reload);
  reg.bind("Refuse", &Counter::Refuse, counter.get(), reload);
  // An empty function is a fault even though the method and object are fine, so Accept is not
  // bound and three handlers remain.
  reg.bind("Accept", &Counter::Accept, counter.get(), binding::reloadOf<int>({}));
  ASSERT_EQ(reg.faults().size(), 1u);
  EXPECT_EQ(reg.faults()[0].Message(), "BridgeService.Accept: nothing to reload");
  auto m = byName(out);
  ASSERT_EQ(m.size(), 3u);

  struct Case {
    std::string name;
    Json args;
    Json want;
    std::string failure;
    // A running total across the rows, not a count per call, so reordering the rows changes the
    // expected values.
    int reloads;  // after the call
  };
  // Touch and TouchChecked each reload once, taking the total from 0 to 2. The refused call and
  // the one with a wrong argument count leave it at 2.
  for (const auto& c : std::vector<Case>{
           {"BridgeService.Touch", Json::array(), Json::array({"reloaded", "1"}), "", 1},
           {"BridgeService.TouchChecked", Json::array(), Json::array({"reloaded", "2"}), "", 2},
           {"BridgeService.Refuse", Json::array({"no"}), {}, "refused: no", 2},
           {"BridgeService.Touch", Json::array({1}), {}, "BridgeService.Touch expects 0 arguments", 2},
       }) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    expectAnswer(m.at(c.name)(c.args), c.want, c.failure);
    EXPECT_EQ(reloads, c.reloads);
  }

  // Described with the reload's type; nothing needs to run.
  json::TsTypes types;
  std::vector<BoundSignature> sigs;
  // Built from a type collector and a signature list, this registry records descriptions instead
  // of handlers. That is why the null object and the empty reload below are accepted here, though
  // both are faults when binding for real.
  binding::Registry describe(types, sigs);
  describe.bind("Refuse", &Counter::Refuse, static_cast<Counter*>(nullptr),
                binding::reloadOf<std::vector<std::string>>({}));
  ASSERT_TRUE(describe.status());
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].params, std::vector<std::string>{"string"});
  // Refuse itself returns only a Status; the described result comes from the reload's
  // std::vector<std::string>.
  EXPECT_EQ(sigs[0].result, "string[]");
}

}  // namespace
}  // namespace kyn::app
