#include "base/record_fields.h"

#include "base/text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace kyn::json {

std::string ShortTypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> full(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && full ? full.get() : type.name();
  // The last component outside template arguments.
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    if (depth == 0 && name.compare(i, 2, "::") == 0) start = i + 2;
  }
  return name.substr(start);
}

std::string TsTypes::named(const std::type_info& type, std::string_view wanted) {
  if (auto it = nameOf_.find(type.name()); it != nameOf_.end()) return it->second;
  std::string base = wanted.empty() ? ShortTypeName(type) : std::string(wanted);
  for (char& c : base)
    if (!IsAsciiAlnum(c) && c != '_') c = '_';
  // Two types of one short name (in different namespaces) are told apart by a number.
  std::string name = base;
  for (int n = 2; !taken_.insert(name).second; ++n) name = base + std::to_string(n);
  nameOf_.emplace(type.name(), name);
  if (wanted.empty()) standIns_.push_back("export type " + name + " = " + std::string(kStandIn) + ";\n");
  return name;
}

std::string TsTypes::declarations() const {
  std::string out = "// A C++ record that has no field list yet: the page must check what it reads of it.\n";
  out += "export type " + std::string(kStandIn) + " = unknown;\n";
  for (const auto& r : records_) out += "\n" + r;
  if (!standIns_.empty()) out += "\n";
  for (const auto& s : standIns_) out += s;
  return out;
}

}  // namespace kyn::json
