/*
 * Pins down how the field lists given to KYN_RECORD_FIELDS turn records into JSON, read them back
 * and describe them to a page as TypeScript. Small records carry different emit and read rules,
 * and table-driven cases compare the complete JSON text, so key order and left-out keys count too.
 * Several reading tests start from a prefilled record, which tells a kept value from a default.
 * The type tests call ref on a json::TsTypes, which returns a type's TypeScript spelling and
 * registers what it needs, and then declarations, which yields the text or reports a clash of
 * names.
 */
#include "base/record_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kyn::fieldstest {

struct Inner {
  std::string name;
  int64_t size = 0;
};
// Entries without a rule get the defaults: the key is written even for an empty or zero value, and
// reading leaves the member alone when its key is absent, null or of a type it cannot take.
KYN_RECORD_FIELDS(Inner, KYN_FIELD(name), KYN_FIELD(size));

struct Unlisted {
  int x = 0;
};
// nlohmann/json finds this pair by argument-dependent lookup, so the type works as a member of a
// listed record without a field list of its own. In JSON it is a bare number, not an object.
inline void to_json(Json& j, const Unlisted& u) {
  j = u.x;
}
inline void from_json(const Json& j, Unlisted& u) {
  u.x = j.get<int>();
}

struct Outer {
  std::string id;
  std::optional<int64_t> count;  // null when unset
  std::string note;              // left out when empty
  std::optional<Inner> inner;    // left out when unset
  std::optional<bool> flag;      // left out when unset, false kept
  std::vector<Inner> items;
  Unlisted legacy;
  Json extra;
  std::nullptr_t never = nullptr;
};
// The first entry names its JSON key by hand, so the member id travels as "key"; the others go by
// the member's name. OmitEmpty on the optional flag asks whether it is set, not what it holds,
// which is why false still gets written.
KYN_RECORD_FIELDS(Outer, json::Field("key", &Outer::id), KYN_FIELD(count), KYN_FIELD(note, json::Emit::OmitEmpty),
                  KYN_FIELD(inner, json::Emit::OmitAbsent), KYN_FIELD(flag, json::Emit::OmitEmpty), KYN_FIELD(items),
                  KYN_FIELD(legacy), KYN_FIELD(extra), KYN_FIELD(never));

TEST(RecordFields, WritesMembersInListOrderByTheirRule) {
  struct Case {
    const char* name;
    Outer value;
    const char* json;
  };
  // Members without an omit rule show their empty form in the first case: null for count and
  // extra, [] for items, 0 for legacy. In the second, count holds 0 and is written as 0, since
  // only an unset optional becomes null.
  const std::vector<Case> cases{
      {"unset and empty", Outer{}, R"({"key":"","count":null,"items":[],"legacy":0,"extra":null,"never":null})"},
      {"every member set",
       Outer{.id = "a",
             .count = 0,
             .note = "n",
             .inner = Inner{"i", 2},
             .flag = true,
             .items = {{"x", 1}},
             .legacy = {7},
             .extra = Json{{"k", 1}}},
       R"({"key":"a","count":0,"note":"n","inner":{"name":"i","size":2},"flag":true,)"
       R"("items":[{"name":"x","size":1}],"legacy":7,"extra":{"k":1},"never":null})"},
      {"an optional set to false is written", Outer{.flag = false},
       R"({"key":"","count":null,"flag":false,"items":[],"legacy":0,"extra":null,"never":null})"},
  };
  for (const auto& c : cases) {
    // The whole table shares one assertion, so the trace is what names the failing case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DumpJson(Json(c.value)), c.json);
  }
}

TEST(RecordFields, ReadingKeepsWhatIsAbsentNullOrOfTheWrongType) {
  struct Case {
    const char* name;
    const char* json;
    Inner want;
  };
  // 2.9 becomes 2 because the conversion to an integer drops the fraction, while the string "3" is
  // not parsed as a number and leaves the 9 in place.
  for (const auto& c : std::vector<Case>{
           {"both", R"({"name":"a","size":3})", {"a", 3}},
           {"absent and null keep the value", R"({"size":null})", {"kept", 9}},
           {"wrong types keep the value", R"({"name":1,"size":"3"})", {"kept", 9}},
           {"a fraction is cut off", R"({"size":2.9})", {"kept", 2}},
           {"not an object", R"([1])", {"kept", 9}},
       }) {
    SCOPED_TRACE(c.name);
    // These values differ from Inner's defaults, so a reader that reset a member to empty or 0
    // instead of keeping it would be caught.
    Inner got{"kept", 9};
    from_json(Json::parse(c.json), got);
    EXPECT_EQ(got.name, c.want.name);
    EXPECT_EQ(got.size, c.want.size);
  }
  // get starts from a default Outer, so keys missing here, such as note, stay at their defaults.
  // The records inside the optional and the list may be partial as well.
  Outer o = Json::parse(R"({"key":"k","count":4,"inner":{"name":"n"},"items":[{"size":1}]})").get<Outer>();
  EXPECT_EQ(o.id, "k");
  EXPECT_EQ(o.count, 4);
  ASSERT_TRUE(o.inner);
  EXPECT_EQ(o.inner->name, "n");
  ASSERT_EQ(o.items.size(), 1u);
  EXPECT_EQ(o.items[0].size, 1);
}

struct Holder {
  Inner fixed;
  std::optional<Inner> maybe;
  Json meta;  // a free-form object
};
// The rule on meta works both ways: reading takes nothing but an object, so 7 or null leaves the
// old one there.
KYN_RECORD_FIELDS(Holder, KYN_FIELD(fixed), KYN_FIELD(maybe, json::Emit::OmitAbsent),
                  KYN_FIELD(meta, json::Emit::OmitUnlessObject));

TEST(RecordFields, NestedRecordsAndFreeObjectsAreTakenOnlyFromObjects) {
  struct Case {
    const char* name;
    const char* json;
    const char* want;  // the record read over a kept one, written again
  };
  // A nested object replaces the old record instead of merging into it: fixed starts as "kept" and
  // 1, and reading {"name":"f"} gives size 0, not 1. Missing keys keep their old values only in
  // the record that from_json is called on.
  for (const auto& c : std::vector<Case>{
           {"objects are taken", R"({"fixed":{"name":"f"},"maybe":{"size":2},"meta":{"a":[1]}})",
            R"({"fixed":{"name":"f","size":0},"maybe":{"name":"","size":2},"meta":{"a":[1]}})"},
           {"other types keep the value", R"({"fixed":"x","maybe":[],"meta":7})",
            R"({"fixed":{"name":"kept","size":1},"maybe":{"name":"m","size":3},"meta":{"k":true}})"},
           {"null keeps the value", R"({"fixed":null,"maybe":null,"meta":null})",
            R"({"fixed":{"name":"kept","size":1},"maybe":{"name":"m","size":3},"meta":{"k":true}})"},
       }) {
    SCOPED_TRACE(c.name);
    Holder got{.fixed = {"kept", 1}, .maybe = Inner{"m", 3}, .meta = Json{{"k", true}}};
    from_json(Json::parse(c.json), got);
    EXPECT_EQ(DumpJson(Json(got)), c.want);
  }
  // With nothing to keep, a value of the wrong type must leave the optional unset, not create an
  // empty Inner in it.
  Holder unset;
  from_json(Json::parse(R"({"maybe":"x"})"), unset);
  EXPECT_FALSE(unset.maybe);
  // Only a non-empty object is written.
  for (const Json& meta : {Json(), Json::object(), Json::array({1}), Json("s")}) {
    SCOPED_TRACE(DumpJson(meta));
    // fixed is written although it is empty, as it has no omit rule. The unset maybe and the
    // refused meta leave no key behind.
    EXPECT_EQ(DumpJson(Json(Holder{.meta = meta})), R"({"fixed":{"name":"","size":0}})");
  }
}

struct Checked {
  std::string name;
  int64_t size = 0;
  std::vector<std::string> tags;
  std::string note;
};
// The read rules differ in what they refuse. Exact lets the key be absent but throws on null or
// another type. Typed throws on another type but keeps the value for null. EachLenient drops the
// list entries it cannot read, and keeps the old list when the value is no list at all.
KYN_RECORD_FIELDS(Checked, KYN_FIELD(name, json::Read::Exact), KYN_FIELD(size, json::Read::Typed),
                  KYN_FIELD(tags, json::Emit::OmitEmpty, json::Read::EachLenient), KYN_FIELD(note));

struct Boxed {
  std::optional<Inner> inner;
  bool on = false;
};
KYN_RECORD_FIELDS(Boxed, KYN_FIELD(inner, json::Read::Typed), KYN_FIELD(on));
// Makes reading anything but an object, null included, throw with these words, where Inner's plain
// list ignores such input.
KYN_RECORD_OBJECT(Boxed, "a box is not an object");

TEST(RecordFields, ReadRulesRefuseWhatTheirEntrySays) {
  struct Case {
    const char* name;
    const char* json;
    const char* want;  // the record read over a kept one, written again; "!" and the error
  };
  // Takes the prefilled record by value, so each case starts afresh and one lambda serves both
  // Checked and Boxed. A thrown error becomes "!" and its text, which lets results and refusals
  // share one expected column.
  auto read = [](const char* text, auto kept) {
    try {
      from_json(Json::parse(text), kept);
      return DumpJson(Json(kept));
    } catch (const std::exception& e) {
      return "!" + std::string(e.what());
    }
  };
  // The error texts are nlohmann/json's own, so a change of wording there shows up here. The array
  // case fails in value(), which works on objects only.
  for (const auto& c : std::vector<Case>{
           {"every member", R"({"name":"n","size":2,"tags":["a","b"],"note":"x"})",
            R"({"name":"n","size":2,"tags":["a","b"],"note":"x"})"},
           {"absent keeps each", R"({})", R"({"name":"k","size":9,"tags":["t"],"note":"m"})"},
           {"a typed member keeps its value for null", R"({"size":null})",
            R"({"name":"k","size":9,"tags":["t"],"note":"m"})"},
           {"a typed member refuses another type", R"({"size":"2"})",
            "![json.exception.type_error.302] type must be number, but is string"},
           {"an exact member refuses null", R"({"name":null})",
            "![json.exception.type_error.302] type must be string, but is null"},
           {"an exact member refuses a value that is no object", R"([])",
            "![json.exception.type_error.306] cannot use value() with array"},
           {"a list keeps what it can read", R"({"tags":["a",1,null,"b"]})",
            R"({"name":"k","size":9,"tags":["a","b"],"note":"m"})"},
           {"no list keeps the list", R"({"tags":"a"})", R"({"name":"k","size":9,"tags":["t"],"note":"m"})"},
           {"a lenient member still keeps its value", R"({"note":3})",
            R"({"name":"k","size":9,"tags":["t"],"note":"m"})"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.json, Checked{"k", 9, {"t"}, "m"}), c.want);
  }
  // For a record, Typed only singles out null; any other value goes to Inner's own lenient list.
  // So the string "i" is not refused but read into a fresh Inner, which leaves an empty name and
  // size 0 in place of "k" and 1.
  for (const auto& c : std::vector<Case>{
           {"an object", R"({"inner":{"name":"i"},"on":true})", R"({"inner":{"name":"i","size":0},"on":true})"},
           {"a typed record keeps its value for null", R"({"inner":null})",
            R"({"inner":{"name":"k","size":1},"on":false})"},
           {"a typed record is read by its own rules", R"({"inner":"i"})",
            R"({"inner":{"name":"","size":0},"on":false})"},
           {"no object is refused in the record's words", R"(1)", "!a box is not an object"},
           {"nor is null", R"(null)", "!a box is not an object"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.json, Boxed{.inner = Inner{"k", 1}}), c.want);
  }
}

struct Strict {
  int32_t n = 0;
  std::string s;
  Inner inner;
  std::string note;  // may be absent
};
// Required means that the key must be there and must convert, with null refused. It does not reach
// into a nested record: inner has to exist, but its members are still read leniently, so {} and
// {"size":"2"} both give an empty Inner.
KYN_RECORD_FIELDS(Strict, KYN_FIELD(n, json::Read::Required), KYN_FIELD(s, json::Read::Required),
                  KYN_FIELD(inner, json::Read::Required), KYN_FIELD(note, json::Read::Exact));

TEST(RecordFields, RequiredMembersMustBePresentAndOfTheirType) {
  struct Case {
    const char* name;
    const char* json;
    const char* want;  // written again, or "!" and the error
  };
  // 2147483648 is one more than int32_t can hold and is refused rather than wrapped, while -1.5
  // loses its fraction toward zero and becomes -1.
  for (const auto& c : std::vector<Case>{
           {"every member", R"({"n":1,"s":"a","inner":{"name":"i","size":2}})",
            R"({"n":1,"s":"a","inner":{"name":"i","size":2},"note":""})"},
           {"an integer keeps its whole part", R"({"n":-1.5,"s":"","inner":{}})",
            R"({"n":-1,"s":"","inner":{"name":"","size":0},"note":""})"},
           {"absent", R"({"s":"a","inner":{}})", "![json.exception.out_of_range.403] key 'n' not found"},
           {"null", R"({"n":1,"s":null,"inner":{}})",
            "![json.exception.type_error.302] type must be string, but is null"},
           {"another type", R"({"n":"1","s":"a","inner":{}})",
            "![json.exception.type_error.302] type must be number, but is string"},
           {"beyond the integer's type", R"({"n":2147483648,"s":"a","inner":{}})",
            "![json.exception.out_of_range.406] number out of range"},
           {"a record read as its own rules read it", R"({"n":1,"s":"a","inner":{"size":"2"}})",
            R"({"n":1,"s":"a","inner":{"name":"","size":0},"note":""})"},
           {"no object", R"([1])", "![json.exception.type_error.304] cannot use at() with array"},
       }) {
    SCOPED_TRACE(c.name);
    std::string got;
    try {
      // Nothing is prefilled here: get starts from a default Strict, so an absent note comes back
      // as an empty string.
      got = DumpJson(Json(Json::parse(c.json).get<Strict>()));
    } catch (const std::exception& e) {
      got = "!" + std::string(e.what());
    }
    EXPECT_EQ(got, c.want);
  }
}

struct Stamped {
  Time at;
  std::string label;
};
// OmitZero covers an empty string as well as a zero Time, so a default Stamped writes no keys.
KYN_RECORD_FIELDS(Stamped, KYN_FIELD(at, json::Emit::OmitZero), KYN_FIELD(label, json::Emit::OmitZero));

struct Entry {
  Stamped stamp;
  bool seen = false;
};
// Inline puts the keys of stamp straight into Entry's object, with no "stamp" key around them. The
// two records share one set of keys, so their names must not overlap.
KYN_RECORD_FIELDS(Entry, json::Inline(&Self::stamp), KYN_FIELD(seen));

TEST(RecordFields, WriteRulesForTimesAndInlinedRecords) {
  struct Case {
    const char* name;
    Entry value;
    const char* json;
  };
  // FromUnixNano counts nanoseconds, so 1'000'000'000 is one second past the epoch. The inlined
  // keys come before seen because Inline stands first in the list.
  for (const auto& c : std::vector<Case>{
           {"a zero time is left out, an unset record too", Entry{}, R"({"seen":false})"},
           {"a time and an inlined record's members",
            Entry{.stamp = {Time::FromUnixNano(1'000'000'000), "l"}, .seen = true},
            R"({"at":"1970-01-01T00:00:01Z","label":"l","seen":true})"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DumpJson(Json(c.value)), c.json);
  }
  // The inlined record is read from the same object.
  Entry read = Json::parse(R"({"at":"1970-01-01T00:00:02Z","label":"x","seen":true})").get<Entry>();
  EXPECT_EQ(read.stamp.at, Time::FromUnixNano(2'000'000'000));
  EXPECT_EQ(read.stamp.label, "x");
  EXPECT_TRUE(read.seen);

  json::TsTypes ts;
  // Only Entry is asked for. Stamped has to be declared along with it, or the extends clause would
  // name an unknown type.
  EXPECT_EQ(ts.ref<Entry>(), "Entry");
  auto declared = ts.declarations();
  ASSERT_TRUE(declared) << declared.error().Message();
  // A member that may be left out when written is declared with ?, since the page may not find its
  // key.
  EXPECT_NE(declared->find("export interface Stamped {\n  at?: string;\n  label?: string;\n}\n"), std::string::npos)
      << *declared;
  EXPECT_NE(declared->find("export interface Entry extends Stamped {\n  seen: boolean;\n}\n"), std::string::npos)
      << *declared;
}

struct Part {
  std::string name;  // left out when empty, but for a whole record
  std::optional<int64_t> size;
  Stamped stamp;
};
KYN_RECORD_FIELDS(Part, KYN_FIELD(name, json::Emit::OmitEmpty), KYN_FIELD(size, json::Emit::OmitAbsent),
                  json::Inline(&Self::stamp));
struct Whole {
  std::optional<Part> part;
  std::vector<Part> parts;
  Part own;
};
// Whole suspends the omit rules inside the member's record, in list elements and the inlined
// Stamped too. It does not force out the member itself: an unset part still has no key.
KYN_RECORD_FIELDS(Whole, KYN_FIELD(part, json::Emit::Whole), KYN_FIELD(parts, json::Emit::Whole),
                  KYN_FIELD(own, json::Emit::Whole));

TEST(RecordFields, AWholeMemberIsWrittenInFull) {
  // The zero Time is the start of year 1, not the Unix epoch, and the unset size turns into null
  // once its omit rule is suspended.
  const char* emptyPart = R"({"name":"","size":null,"at":"0001-01-01T00:00:00Z","label":""})";
  struct Case {
    const char* name;
    Whole value;
    std::string json;
  };
  for (const auto& c : std::vector<Case>{
           {"an unset optional is left out, an empty list kept", Whole{},
            std::string(R"({"parts":[],"own":)") + emptyPart + "}"},
           {"set members, in lists too, and a record inlined",
            Whole{.part = Part{.name = "p", .size = 2, .stamp = {Time::FromUnixNano(1'000'000'000), "l"}},
            .parts = {Part{}}},
            std::string(R"({"part":{"name":"p","size":2,"at":"1970-01-01T00:00:01Z","label":"l"},"parts":[)") +
                emptyPart + R"(],"own":)" + emptyPart + "}"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DumpJson(Json(c.value)), c.json);
  }
  // Written on its own, the record keeps its omit rules.
  EXPECT_EQ(DumpJson(Json(Part{})), "{}");

  json::TsTypes ts;
  EXPECT_EQ(ts.ref<Whole>(), "Whole");
  auto declared = ts.declarations();
  ASSERT_TRUE(declared) << declared.error().Message();
  // part is the one member whose key can be missing, so it alone gets ?; parts and own are written
  // even when empty.
  EXPECT_NE(declared->find("export interface Whole {\n  part?: Part;\n  parts: Part[];\n  own: Part;\n}\n"),
            std::string::npos)
      << *declared;
}

TEST(RecordFields, DeclaresThePagesTypes) {
  json::TsTypes ts;
  EXPECT_EQ(ts.ref<Outer>(), "Outer");
  // The brackets matter: Inner | null[] would mean an Inner or a list of nulls.
  EXPECT_EQ(ts.ref<std::vector<std::optional<Inner>>>(), "(Inner | null)[]");
  EXPECT_EQ((ts.ref<std::map<std::string, int>>()), "Record<string, number>");
  EXPECT_EQ((ts.ref<std::pair<bool, std::string>>()), "[boolean, string]");
  EXPECT_EQ((ts.ref<std::vector<std::array<std::string, 2>>>()), "([string, string])[]");
  auto declared = ts.declarations();
  ASSERT_TRUE(declared) << declared.error().Message();
  // Compared as a whole, so nothing extra may be declared: the map, pair and array spelled out
  // above add no text. Inner comes before Outer although Outer was asked for first. An omit rule
  // turns into ?, and an optional without one into | null.
  EXPECT_EQ(*declared,
            "// A C++ record that has no field list yet: the page must check what it reads of it.\n"
            "export type Unmigrated = unknown;\n"
            "\n"
            "export interface Inner {\n"
            "  name: string;\n"
            "  size: number;\n"
            "}\n"
            "\n"
            "export interface Outer {\n"
            "  key: string;\n"
            "  count: number | null;\n"
            "  note?: string;\n"
            "  inner?: Inner;\n"
            "  flag?: boolean;\n"
            "  items: Inner[];\n"
            "  legacy: Unlisted;\n"
            "  extra: unknown;\n"
            "  never: null;\n"
            "}\n"
            "\n"
            "export type Unlisted = Unmigrated;\n");
}

namespace other {
// Shares its unqualified name with the outer Inner. The page has no namespaces to tell them apart,
// so the two cannot be declared together.
struct Inner {
  bool on = false;
};
KYN_RECORD_FIELDS(Inner, KYN_FIELD(on));
struct Renamed {
  bool on = false;
};
KYN_RECORD_FIELDS(Renamed, KYN_FIELD(on));
KYN_PAGE_NAME(Renamed, OtherRenamed);
struct Unlisted {};
// The page name keeps this type apart from the outer Unlisted. third::Unlisted has no such name
// and therefore clashes.
KYN_PAGE_NAME(Unlisted, OtherUnlisted);
}  // namespace other
namespace third {
struct Unlisted {};
}  // namespace third

TEST(RecordFields, TwoTypesOfOneNameFailThePagesTypes) {
  {
    // Each part of the test uses a TsTypes of its own, so a clash provoked in one cannot carry
    // into the next.
    json::TsTypes ts;
    EXPECT_EQ(ts.ref<Inner>(), "Inner");
    ts.ref<other::Inner>();
    // The clash is reported here, not by ref. The message must hold the qualified C++ name, which
    // shows the maintainer which type needs a KYN_PAGE_NAME.
    auto declared = ts.declarations();
    ASSERT_FALSE(declared);
    EXPECT_NE(declared.error().Message().find("kyn::fieldstest::other::Inner"), std::string::npos);
  }
  {
    json::TsTypes ts;
    ts.ref<Unlisted>();
    ts.ref<third::Unlisted>();
    EXPECT_FALSE(ts.declarations()) << "stand-ins take names too";
  }
  json::TsTypes ts;
  EXPECT_EQ(ts.ref<Unlisted>(), "Unlisted");
  EXPECT_EQ(ts.ref<other::Unlisted>(), "OtherUnlisted");
  EXPECT_EQ(ts.ref<other::Renamed>(), "OtherRenamed");
  auto declared = ts.declarations();
  ASSERT_TRUE(declared) << declared.error().Message();
  EXPECT_NE(declared->find("export interface OtherRenamed {\n  on: boolean;\n}\n"), std::string::npos);
  EXPECT_NE(declared->find("export type OtherUnlisted = Unmigrated;\n"), std::string::npos);
}

// Written as a string by its own to_json; the page sees a string, not a stand-in.
struct Code {
  std::string text;
};
inline void to_json(Json& j, const Code& c) {
  j = c.text;
}
// Tells the TypeScript side what to_json produces. The macro is given only the type's name, so a
// to_json that stops writing a string needs a change here too.
KYN_PAGE_STRING(Code)
struct Coded {
  Code code;
  std::vector<Code> more;
};
KYN_RECORD_FIELDS(Coded, KYN_FIELD(code), KYN_FIELD(more));

TEST(RecordFields, ATypeWrittenAsAStringIsAStringToThePage) {
  json::TsTypes ts;
  EXPECT_EQ(ts.ref<Code>(), "string");
  EXPECT_EQ(ts.ref<Coded>(), "Coded");
  auto declared = ts.declarations();
  ASSERT_TRUE(declared) << declared.error().Message();
  EXPECT_NE(declared->find("export interface Coded {\n  code: string;\n  more: string[];\n}\n"), std::string::npos);
  // An unlisted type without a page macro would show up as "export type Code = Unmigrated;".
  EXPECT_EQ(declared->find("Code ="), std::string::npos) << "no stand-in for it";
}

// Read by its own stricter reader from a number or null; the page sees that value.
struct Budget {
  std::optional<int64_t> value;
};
// The page's type is derived from the one named here, so number and null both come from the
// optional.
KYN_PAGE_AS(Budget, std::optional<int64_t>)

TEST(RecordFields, ATypeWrittenAsAnotherIsThatOneToThePage) {
  json::TsTypes ts;
  EXPECT_EQ(ts.ref<Budget>(), "number | null");
  // A union taken over from another type needs brackets in a list just as a direct optional does.
  EXPECT_EQ(ts.ref<std::vector<Budget>>(), "(number | null)[]");
  auto declared = ts.declarations();
  ASSERT_TRUE(declared) << declared.error().Message();
  EXPECT_EQ(declared->find("Budget"), std::string::npos) << "no stand-in for it";
}

}  // namespace kyn::fieldstest
