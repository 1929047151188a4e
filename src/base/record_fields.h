#pragma once
// One field list per record drives its JSON writer, its lenient reader and the type the
// page sees, so a member is named once:
//
//   struct Card { std::string id; std::optional<int64_t> size; std::string path; };
//   KYN_RECORD_FIELDS(Card, KYN_FIELD(id), KYN_FIELD(size), KYN_FIELD(path, json::Emit::OmitEmpty));
//
// The macro goes in the record's namespace, after the record. Members are written in the
// list's order; a member whose JSON key differs from its name is listed as
// json::Field("key", &Self::member).
//
// Members are read leniently unless their entry says otherwise (json::Read); a record that
// must be an object to be read names its error with KYN_RECORD_OBJECT.
//
// The page's types of every namespace meet in one file, so no two types may take one name
// there: a type whose C++ name says too little names itself with KYN_PAGE_NAME. A type
// written and read as a plain JSON value (a string, a number or null) is that value there
// when it says so with KYN_PAGE_AS, or KYN_PAGE_STRING for a string.

#include <array>
#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/json.h"

namespace kyn::json {

// When a member is written.
enum class Emit {
  Always,      // every time; an unset optional as null
  OmitEmpty,   // left out when empty (IsEmptyValue: "", 0, false, [], unset)
  OmitAbsent,  // an optional left out only when unset
  // Read only from an object. A free-form object (a Json member) is left out unless it is a
  // non-empty object; any other member is written as OmitAbsent.
  OmitUnlessObject,
  OmitZero,  // as OmitEmpty, and a time is left out when it is the zero time
  // A record's members written into this one as if they were its own (the key is unused):
  // json::Inline(&Self::member).
  Inline,
  // An optional left out only when unset; the value written in full: every member of it and
  // of the records in it (as members, optionals or list elements), their omit rules set aside.
  Whole,
};

// How a member is read. A refused value throws the JSON library's error, which fails the
// whole record where it is read (a bound call answers it as the call's error).
enum class Read {
  Lenient,  // absent, null or of another type: the member keeps its value
  // Absent or null keeps it; any other value is read as its type reads it, which refuses
  // what it cannot take (a record by its own entries).
  Typed,
  // As Json::value reads: absent keeps it; null or another type is refused, and so is a
  // record read from a value that is no object. A plain member only: an optional one is
  // read leniently.
  Exact,
  // A list keeps the elements it can read and drops the others; no list keeps it.
  EachLenient,
  // Absent, null or of another type is refused, and so is a record read from a value that
  // is no object; an integer keeps its whole part and is refused beyond its type. A plain
  // member only.
  Required,
};

template <class T, class M>
struct FieldOf {
  const char* key;
  M T::*member;
  Emit emit;
  Read read;
};

template <class T, class M>
constexpr FieldOf<T, M> Field(const char* key, M T::*member, Emit emit = Emit::Always, Read read = Read::Lenient) {
  return {key, member, emit, read};
}
template <class T, class M>
constexpr FieldOf<T, M> Field(const char* key, M T::*member, Read read) {
  return {key, member, Emit::Always, read};
}

template <class T, class M>
constexpr FieldOf<T, M> Inline(M T::*member) {
  return {"", member, Emit::Inline, Read::Lenient};
}

template <class T, class... M>
struct FieldList {
  const char* name;  // the record's name in the page's types
  std::tuple<FieldOf<T, M>...> fields;
};

template <class T, class... M>
constexpr FieldList<T, M...> Fields(const char* name, FieldOf<T, M>... f) {
  return {name, {f...}};
}

// A record with a field list: KynRecordFields is found by argument-dependent lookup.
template <class T>
concept HasFields = requires {
  KynRecordFields(std::type_identity<T>{});
};

template <class T>
constexpr auto FieldsOf() {
  return KynRecordFields(std::type_identity<T>{});
}

// A type named for the page by KYN_PAGE_NAME, found by argument-dependent lookup.
template <class T>
concept HasPageName = requires {
  { KynPageName(std::type_identity<T>{}) } -> std::convertible_to<const char*>;
};

// A type the page sees as another, named by KYN_PAGE_AS.
template <class T>
concept HasPageAs = requires {
  KynPageAs(std::type_identity<T>{});
};
template <HasPageAs T>
using PageAs = typename decltype(KynPageAs(std::type_identity<T>{}))::type;

template <class T>
struct isOptional : std::false_type {};
template <class T>
struct isOptional<std::optional<T>> : std::true_type {};

template <class M>
Json WholeJson(const M& v);

template <class T, class M>
void WriteField(Json& j, const T& record, const FieldOf<T, M>& f) {
  const M& v = record.*f.member;
  switch (f.emit) {
    case Emit::Whole:
      if constexpr (isOptional<M>::value) {
        if (v) j[f.key] = WholeJson(*v);
      } else {
        j[f.key] = WholeJson(v);
      }
      return;
    case Emit::Inline:
      if constexpr (HasFields<M>) {
        std::apply([&](const auto&... in) { (WriteField(j, v, in), ...); }, FieldsOf<M>().fields);
        return;
      }
      break;
    case Emit::OmitZero:
      if constexpr (std::is_same_v<M, Time>) {
        if (!v.IsZero()) j[f.key] = v;
      } else {
        PutOmitEmpty(j, f.key, v);
      }
      return;
    case Emit::Always:
      if constexpr (isOptional<M>::value)
        j[f.key] = v ? Json(*v) : Json(nullptr);
      else
        j[f.key] = v;
      return;
    case Emit::OmitUnlessObject:
      if constexpr (std::is_same_v<M, Json>) {
        if (v.is_object() && !v.empty()) j[f.key] = v;
        return;
      }
      [[fallthrough]];
    case Emit::OmitAbsent:
      if constexpr (isOptional<M>::value)
        PutOptional(j, f.key, v);
      else
        j[f.key] = v;
      return;
    case Emit::OmitEmpty:
      PutOmitEmpty(j, f.key, v);
      return;
  }
  throw std::logic_error(std::string("json::Inline names no record: ") + f.key);
}

template <HasFields T>
void WriteFields(Json& j, const T& record) {
  j = Json::object();
  std::apply([&](const auto&... f) { (WriteField(j, record, f), ...); }, FieldsOf<T>().fields);
}

template <class T>
struct isVector : std::false_type {};
template <class T, class A>
struct isVector<std::vector<T, A>> : std::true_type {};

template <class M>
Json WholeJson(const M& v) {
  if constexpr (isOptional<M>::value) {
    return v ? WholeJson(*v) : Json(nullptr);
  } else if constexpr (isVector<M>::value) {
    Json list = Json::array();
    for (const auto& e : v) list.push_back(WholeJson(e));
    return list;
  } else if constexpr (HasFields<M>) {
    Json j = Json::object();
    auto put = [&](const auto& f) {
      Json member = WholeJson(v.*f.member);
      if (f.emit == Emit::Inline && member.is_object())
        for (auto& [k, e] : member.items()) j[k] = std::move(e);
      else
        j[f.key] = std::move(member);
    };
    std::apply([&](const auto&... f) { (put(f), ...); }, FieldsOf<M>().fields);
    return j;
  } else {
    return Json(v);
  }
}

template <class M>
struct isRecordMember : std::bool_constant<HasFields<M>> {};
template <class M>
struct isRecordMember<std::optional<M>> : std::bool_constant<HasFields<M>> {};

// A record whose reader refuses anything but an object, named by KYN_RECORD_OBJECT.
template <class T>
concept HasObjectError = requires {
  { KynRecordObjectError(std::type_identity<T>{}) } -> std::convertible_to<const char*>;
};

template <HasFields T>
void ReadFields(const Json& j, T& record);

template <class T, class M>
void ReadField(const Json& j, T& record, const FieldOf<T, M>& f) {
  M& out = record.*f.member;
  if constexpr (HasFields<M>) {
    if (f.emit == Emit::Inline) {
      ReadFields(j, out);
      return;
    }
  }
  if constexpr (!isOptional<M>::value) {
    if (f.read == Read::Exact) {
      out = j.value(f.key, static_cast<const M&>(out));
      return;
    }
    if (f.read == Read::Required) {
      const Json& v = j.at(f.key);
      if constexpr (std::integral<M> && !std::same_as<M, bool>)
        out = IntegerOrThrow<M>(v);
      else
        out = v.template get<M>();
      return;
    }
  }
  // A record (or an unset one) is replaced only by an object: anything else is of the wrong
  // type, not an empty record.
  if (!j.is_object()) return;
  auto it = j.find(f.key);
  if (it == j.end()) return;
  if (f.read == Read::Typed) {
    if constexpr (isOptional<M>::value) {
      if (!it->is_null()) out = it->template get<typename M::value_type>();
    } else {
      if (!it->is_null()) out = it->template get<M>();
    }
    return;
  }
  if constexpr (isVector<M>::value) {
    if (f.read == Read::EachLenient) {
      if (!it->is_array()) return;
      M kept;
      for (const auto& e : *it)
        if (typename M::value_type v{}; GetValue(e, v)) kept.push_back(std::move(v));
      out = std::move(kept);
      return;
    }
  }
  if ((isRecordMember<M>::value || f.emit == Emit::OmitUnlessObject) && !it->is_object()) return;
  GetValue(*it, out);
}

// Members absent, null or of the wrong type keep their value, so one odd member does not
// lose the record; a member read otherwise says so in its entry.
template <HasFields T>
void ReadFields(const Json& j, T& record) {
  if constexpr (HasObjectError<T>)
    if (!j.is_object()) throw std::invalid_argument(KynRecordObjectError(std::type_identity<T>{}));
  std::apply([&](const auto&... f) { (ReadField(j, record, f), ...); }, FieldsOf<T>().fields);
}

// --- The page's types -------------------------------------------------------------------

// TypeScript declarations for the C++ types the page meets. A record with a field list
// becomes an interface; a record without one yet becomes a named stand-in for unknown, so
// the page cannot read into it unchecked.
class TsTypes {
 public:
  // The TypeScript type of T, declaring the records it needs.
  template <class T>
  std::string ref();
  // Every declaration so far, records in the order first met, stand-ins after them; fails
  // when two types took one name.
  Result<std::string> declarations() const;
  // The stand-in's own declaration, which the others name.
  static constexpr std::string_view kStandIn = "Unmigrated";

 private:
  // The name of a type, the page name it asked for or else its own; a stand-in is declared.
  template <class T>
  std::string named(std::string_view own, bool standIn);
  std::string claim(const std::type_info& type, std::string_view wanted, bool standIn);
  template <HasFields T>
  std::string record();

  std::map<std::string, std::string> nameOf_;  // type_info name -> TypeScript name
  std::map<std::string, std::string> taken_;   // TypeScript name -> the C++ type that took it
  std::vector<std::string> collisions_;
  std::vector<std::string> records_;
  std::vector<std::string> standIns_;
};

// The unqualified C++ name of a type, templates left as they are.
std::string ShortTypeName(const std::type_info& type);
// Its qualified name.
std::string FullTypeName(const std::type_info& type);

template <class T>
struct isStringMap : std::false_type {};
template <class V, class C, class A>
struct isStringMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class T>
struct isFixedArray : std::false_type {};
template <class T, std::size_t N>
struct isFixedArray<std::array<T, N>> : std::true_type {};
template <class T>
struct isPair : std::false_type {};
template <class A, class B>
struct isPair<std::pair<A, B>> : std::true_type {};

template <class T>
std::string TsTypes::ref() {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_void_v<V> || std::is_same_v<V, std::nullptr_t>)
    return "null";
  else if constexpr (std::is_same_v<V, bool>)
    return "boolean";
  else if constexpr (std::is_arithmetic_v<V>)
    return "number";
  else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view> || std::is_same_v<V, Time>)
    return "string";
  else if constexpr (HasPageAs<V>)
    return ref<PageAs<V>>();
  else if constexpr (std::is_same_v<V, Json>)
    return "unknown";  // any JSON value: the reader looks before it uses
  else if constexpr (isOptional<V>::value)
    return ref<typename V::value_type>() + " | null";
  else if constexpr (isVector<V>::value) {
    std::string e = ref<typename V::value_type>();
    return e.find(' ') == std::string::npos ? e + "[]" : "(" + e + ")[]";
  } else if constexpr (isStringMap<V>::value)
    return "Record<string, " + ref<typename V::mapped_type>() + ">";
  else if constexpr (isPair<V>::value)
    return "[" + ref<typename V::first_type>() + ", " + ref<typename V::second_type>() + "]";
  else if constexpr (isFixedArray<V>::value) {
    // Written as a JSON array of its N values: a tuple of N.
    std::string e = ref<typename V::value_type>(), out = "[";
    for (std::size_t i = 0; i < std::tuple_size_v<V>; ++i) out += (i ? ", " : "") + e;
    return out + "]";
  } else if constexpr (HasFields<V>)
    return record<V>();
  else
    return named<V>(ShortTypeName(typeid(V)), true);
}

template <class T>
std::string TsTypes::named(std::string_view own, bool standIn) {
  if (auto it = nameOf_.find(typeid(T).name()); it != nameOf_.end()) return it->second;
  if constexpr (HasPageName<T>) own = KynPageName(std::type_identity<T>{});
  return claim(typeid(T), own, standIn);
}

template <HasFields T>
std::string TsTypes::record() {
  constexpr auto list = FieldsOf<T>();
  auto known = nameOf_.find(typeid(T).name());
  if (known != nameOf_.end()) return known->second;
  std::string name = named<T>(list.name, false);
  std::string body, extends;
  std::apply(
      [&](const auto&... f) {
        auto member = [&](const auto& field) {
          using M = std::remove_cvref_t<decltype(std::declval<T>().*field.member)>;
          if (field.emit == Emit::Inline) {
            extends += (extends.empty() ? " extends " : ", ") + ref<M>();
            return;
          }
          std::string type;
          bool always = field.emit == Emit::Always || (field.emit == Emit::Whole && !isOptional<M>::value);
          if constexpr (isOptional<M>::value)
            type = always ? ref<M>() : ref<typename M::value_type>();
          else
            type = ref<M>();
          body += "  " + std::string(field.key) + (always ? ": " : "?: ") + type + ";\n";
        };
        (member(f), ...);
      },
      list.fields);
  records_.push_back("export interface " + name + extends + " {\n" + body + "}\n");
  return name;
}

}  // namespace kyn::json

// The reader and writer are templates, so a record whose members cannot all be read is
// still written; its reader fails only where it is used.
#define KYN_RECORD_FIELDS(T, ...)                         \
  constexpr auto KynRecordFields(std::type_identity<T>) { \
    using Self [[maybe_unused]] = T;                      \
    return ::kyn::json::Fields<T>(#T, __VA_ARGS__);       \
  }                                                       \
  template <std::same_as<::kyn::Json> J>                  \
  void to_json(J& j, const T& v) {                        \
    ::kyn::json::WriteFields(j, v);                       \
  }                                                       \
  template <std::same_as<::kyn::Json> J>                  \
  void from_json(const J& j, T& v) {                      \
    ::kyn::json::ReadFields(j, v);                        \
  }

// The name a type goes by in the page's types, for one whose C++ name is taken there:
// KYN_PAGE_NAME(Session, RecordingSession), in the type's namespace.
#define KYN_PAGE_NAME(T, PageName)                           \
  constexpr const char* KynPageName(std::type_identity<T>) { \
    return #PageName;                                        \
  }

// A type written and read as the JSON of another, which the page sees as that one:
// KYN_PAGE_AS(Budget, std::optional<int64_t>), in the type's namespace.
#define KYN_PAGE_AS(T, ...)                                                    \
  constexpr std::type_identity<__VA_ARGS__> KynPageAs(std::type_identity<T>) { \
    return {};                                                                 \
  }

// A type written and read as a JSON string: KYN_PAGE_STRING(Id).
#define KYN_PAGE_STRING(T) KYN_PAGE_AS(T, std::string)

// The error of a record read from a value that is no object, in the record's namespace:
// KYN_RECORD_OBJECT(Request, "the request is not an object"). Without it such a record
// reads as nothing.
#define KYN_RECORD_OBJECT(T, error)                                   \
  constexpr const char* KynRecordObjectError(std::type_identity<T>) { \
    return error;                                                     \
  }

// A member whose JSON key is its name.
#define KYN_FIELD(member, ...) ::kyn::json::Field(#member, &Self::member __VA_OPT__(, ) __VA_ARGS__)
