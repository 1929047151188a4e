// Links opened with kyn-gui's URL scheme and its command line: only the exact sign-in
// return link counts as one, in any build's scheme.

#include "gui/entry.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::gui;

KYN_FUZZ_TARGET(link_scheme) {
  std::string_view input = fuzz::Bytes(data, size);
  for (std::string_view bundle : {"com.velmora.kyn-app", "com.velmora.kyn-app.dev", "com.velmora.kyn-app.beta"}) {
    std::string scheme = urlSchemeFor(bundle);
    if (isAccountReturn(input, scheme))
      FUZZ_CHECK(input == scheme + "://login-done", "a link other than the sign-in return counted as one");
  }
  (void)urlSchemeFor(input);
  (void)linuxApplicationID(input);
  std::vector<std::string> args = {"kyn-gui"};
  for (auto part : fuzz::Split(input, "--")) args.emplace_back(part);
  std::string ws = resolveStartupWorkspace(args);
  FUZZ_CHECK(ws.empty() || input.find(ws) != std::string_view::npos, "a workspace the command line did not name");
  return 0;
}
