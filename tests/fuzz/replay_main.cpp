// Runs one fuzz target over stored inputs, without libFuzzer:
//   fuzz_replay <target> <file or folder>...
// The corpus and every past finding replay this way as plain tests.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "tests/fuzz/fuzz.h"

namespace fs = std::filesystem;

namespace kyn::fuzz {
namespace {
std::map<std::string, TargetEntry>& targets() {
  static std::map<std::string, TargetEntry> all;
  return all;
}
}  // namespace

bool RegisterTarget(const char* name, TargetEntry entry) {
  if (!targets().emplace(name, entry).second) {
    std::fprintf(stderr, "two fuzz targets named %s\n", name);
    std::abort();
  }
  return true;
}
}  // namespace kyn::fuzz

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <target> <file or folder>...\n", argv[0]);
    return 2;
  }
  auto target = kyn::fuzz::targets().find(argv[1]);
  if (target == kyn::fuzz::targets().end()) {
    std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
    return 2;
  }
  std::vector<std::string> inputs;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    if (fs::is_directory(argv[i], ec)) {
      for (const auto& e : fs::recursive_directory_iterator(argv[i], ec))
        if (e.is_regular_file()) inputs.push_back(e.path().string());
    } else if (fs::exists(argv[i], ec)) {
      inputs.push_back(argv[i]);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 1;
  }
  for (const auto& path : inputs) {
    auto bytes = kyn::ReadFile(path);
    if (!bytes) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), bytes.error().Message().c_str());
      return 1;
    }
    // Named first, so that a crash below points at its input.
    std::fprintf(stderr, "replay %s\n", path.c_str());
    target->second(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  return 0;
}
