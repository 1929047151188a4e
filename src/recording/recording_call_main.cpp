// kyn-recording-call '<json>': one request through the recording entry point, the reply on
// standard output; exits 1 when the reply is an error. For tests and diagnosis.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "recording/native_protocol.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kyn-recording-call '<json request>'\n");
    return 2;
  }
  char* reply = KYNRecordingCall(argv[1]);
  std::string text(reply);
  std::free(reply);
  std::printf("%s\n", text.c_str());
  auto parsed = kyn::ParseJson(text);
  return parsed && parsed->is_object() && parsed->contains("error") ? 1 : 0;
}
