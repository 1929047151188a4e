/*
 * Derives TypeScript names from C++ type information and joins the collected declarations into one
 * text. A name clash does not stop the collecting: claim notes it, and declarations then fails
 * with all of them listed.
 */
#include "base/record_fields.h"

#include "base/text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace kyn::json {

std::string FullTypeName(const std::type_info& type) {
  int status = 0;
  // The demangler allocates its result with malloc, hence free as the deleter.
  std::unique_ptr<char, void (*)(void*)> full(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && full ? full.get() : type.name();
}

std::string ShortTypeName(const std::type_info& type) {
  std::string name = FullTypeName(type);
  // The last component outside template arguments.
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    // Only a "::" at depth 0 moves the start, so "kyn::Box<kyn::Card>" gives "Box<kyn::Card>".
    if (depth == 0 && name.compare(i, 2, "::") == 0) start = i + 2;
  }
  return name.substr(start);
}

std::string TsTypes::claim(const std::type_info& type, std::string_view wanted, bool standIn) {
  std::string name(wanted);
  for (char& c : name)
    if (!IsAsciiAlnum(c) && c != '_') c = '_';
  // The first type keeps the name. Names are compared after cleaning, where "Box<int>" has become
  // "Box_int_", so types differing only in punctuation clash too.
  if (auto [it, fresh] = taken_.emplace(name, FullTypeName(type)); !fresh)
    collisions_.push_back(name + " (" + it->second + " and " + FullTypeName(type) + ")");
  nameOf_.emplace(type.name(), name);
  if (standIn) standIns_.push_back("export type " + name + " = " + std::string(kStandIn) + ";\n");
  return name;
}

Result<std::string> TsTypes::declarations() const {
  if (!collisions_.empty()) {
    std::string all;
    for (const auto& c : collisions_) all += (all.empty() ? "" : "; ") + c;
    return Fail("two types take one name in the page's types, give one a KYN_PAGE_NAME: " + all);
  }
  std::string out = "// A C++ record that has no field list yet: the page must check what it reads of it.\n";
  out += "export type " + std::string(kStandIn) + " = unknown;\n";
  for (const auto& r : records_) out += "\n" + r;
  if (!standIns_.empty()) out += "\n";
  for (const auto& s : standIns_) out += s;
  return out;
}

}  // namespace kyn::json
