#include "desktophost/types.h"

namespace kyn::desktophost {

Error MakeCode(const std::string& c) {
  return Error(c, c);
}

std::string CodeOf(const Error& err) {
  for (const Error* e = &err; e; e = e->Cause()) {
    if (e->OwnCode().starts_with("desktop_host.")) return e->OwnCode();
  }
  return {};
}

}  // namespace kyn::desktophost
