/*
 * Reduces loosely spelled sandbox mode names to the three canonical ones, so " Read_Only " gives
 * "read-only".
 */
#include "sandbox/mode.h"
#include "base/text.h"

namespace kyn::sandbox {

Mode NormalizeMode(std::string_view mode) {
  size_t b = 0, e = mode.size();
  while (b < e && IsAsciiSpace(mode[b])) ++b;
  while (e > b && IsAsciiSpace(mode[e - 1])) --e;
  std::string m(mode.substr(b, e - b));
  for (auto& c : m) {
    c = AsciiLower(c);
    if (c == '_') c = '-';
  }
  if (m == "readonly" || m == "read-only") return Mode(ModeReadOnly);
  if (m == "fullaccess" || m == "full-access" || m == "dangerfullaccess" || m == "full-access-mode" ||
      m == "danger-full-access")
    return Mode(ModeDangerFullAccess);
  // Empty and unrecognised names end here, so a misspelt mode does not turn into full access.
  return Mode(ModeWorkspaceWrite);
}

}  // namespace kyn::sandbox
