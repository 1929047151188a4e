#include "sandbox/mode.h"

#include <cctype>

namespace kyn::sandbox {

Mode NormalizeMode(std::string_view mode) {
  size_t b = 0, e = mode.size();
  while (b < e && std::isspace(static_cast<unsigned char>(mode[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(mode[e - 1]))) --e;
  std::string m(mode.substr(b, e - b));
  for (auto& c : m) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '_') c = '-';
  }
  if (m == "readonly" || m == "read-only") return Mode(ModeReadOnly);
  if (m == "fullaccess" || m == "full-access" || m == "dangerfullaccess" || m == "full-access-mode" ||
      m == "danger-full-access")
    return Mode(ModeDangerFullAccess);
  return Mode(ModeWorkspaceWrite);
}

}  // namespace kyn::sandbox
