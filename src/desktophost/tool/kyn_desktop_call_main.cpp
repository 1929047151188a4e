// kyn-desktop-call '<json>' ['<json>' ...]: runs each request through one desktop engine, in
// order, and prints each reply on its own line. With "-" the requests are read from standard
// input, one per line, so that window ids from one reply can be used in the next.

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "base/context.h"
#include "desktophost/desktop_abi.h"
#include "desktophost/engine_adapter.h"

namespace {

int run(void* engine, const std::string& request) {
  uintptr_t token = kyn::desktophost::registerCallContext(kyn::Context::Background());
  char* reply = KYNDesktopCall(engine, request.c_str(), token);
  kyn::desktophost::unregisterCallContext(token);
  if (!reply) {
    std::cerr << "kyn-desktop-call: no reply\n";
    return 1;
  }
  std::cout << reply << std::endl;
  bool failed = std::strncmp(reply, "{\"error\"", 8) == 0;
  std::free(reply);
  return failed ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kyn-desktop-call '<request json>' ... | -\n"
                 "  e.g. kyn-desktop-call '{\"operation\":\"discover\",\"retained\":[]}'\n";
    return 64;
  }
  void* engine = KYNDesktopCreate();
  int status = 0;
  if (std::strcmp(argv[1], "-") == 0) {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty()) status = run(engine, line);
    }
  } else {
    for (int i = 1; i < argc; ++i) status = run(engine, argv[i]);
  }
  KYNDesktopDestroy(engine);
  return status;
}
