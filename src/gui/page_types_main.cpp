// kyn-page-types: writes the page's types from the C++ declarations, the bound methods'
// parameters and results, the events and the records they carry, so that a member,
// method or event renamed here fails the page's type check. Built with kyn-gui, whose
// entry and desktop pet add methods and events of their own.
//
//   kyn-page-types <file>   rewrites <file> when what it holds differs (else leaves it,
//                           so nothing that depends on it is rebuilt)
//   kyn-page-types          prints it

#include <cstdio>
#include <iostream>
#include <string>

#include "app/bindings.h"
#include "app/bindings_support.h"
#include "app/browser/browser_host_service.h"
#include "app/conversation/conversation_records.h"
#include "app/core/page_events.h"
#include "app/snapshot/bootstrap_state.h"
#include "base/files.h"
#include "base/record_fields.h"
#include "gui/page_surface.h"
#include "update/downloader.h"

namespace {

template <class Payload>
void addEvent(std::string& table, kyn::json::TsTypes& types, const kyn::app::PageEvent<Payload>& event) {
  table += "  " + kyn::JsonString(event.name) + ": " + types.ref<Payload>() + ";\n";
}

kyn::Result<std::string> pageTypes() {
  kyn::json::TsTypes types;
  auto methods = KYN_TRY(kyn::app::DescribeBindings(types));
  kyn::app::binding::Registry entry(types, methods);
  kyn::gui::bindEntryMethods(entry, nullptr);
  KYN_TRY(entry.status());
  std::string table =
      "// Every bound method: what the page passes and what it is answered.\nexport interface BoundMethods {\n";
  for (const auto& m : methods) {
    std::string args;
    for (const auto& p : m.params) args += (args.empty() ? "" : ", ") + p;
    table += "  " + kyn::JsonString(m.name) + ": { args: [" + args + "]; result: " + m.result + " };\n";
  }
  table += "}\n";
  table +=
      "\n// Every event the back end sends the page, with what it carries.\nexport interface BridgeEventPayloads {\n";
#define KYN_PAGE_EVENT_TYPE_(C, N, P) addEvent(table, types, kyn::app::C);
  KYN_PAGE_EVENTS(KYN_PAGE_EVENT_TYPE_)
#undef KYN_PAGE_EVENT_TYPE_
#define KYN_GUI_PAGE_EVENT_TYPE_(C, N, P) addEvent(table, types, kyn::gui::C);
  KYN_GUI_PAGE_EVENTS(KYN_GUI_PAGE_EVENT_TYPE_)
#undef KYN_GUI_PAGE_EVENT_TYPE_
  table += "}\nexport type BridgeEvent = keyof BridgeEventPayloads;\n";
  std::string declarations = KYN_TRY(types.declarations());
  return "// Generated from the C++ records and bindings by kyn-page-types at build time: do not edit.\n\n" +
         declarations + "\n" + table;
}

}  // namespace

int main(int argc, char** argv) {
  auto text = pageTypes();
  if (!text) {
    std::fprintf(stderr, "kyn-page-types: %s\n", text.error().Message().c_str());
    return 1;
  }
  if (argc < 2) {
    std::cout << *text;
    return 0;
  }
  if (auto held = kyn::ReadFile(argv[1], size_t{16} << 20); held && *held == *text) return 0;
  if (auto st = kyn::WriteFileAtomic(argv[1], *text); !st) {
    std::fprintf(stderr, "kyn-page-types: %s\n", st.error().Message().c_str());
    return 1;
  }
  return 0;
}
