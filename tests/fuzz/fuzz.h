#pragma once
// What every fuzz target shares: the entry point that libFuzzer (or the corpus replay)
// calls, a check that stops the run in any build, scratch folders and input splitting.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/testing/temp_dir.h"

// A target's entry point: libFuzzer's own in the fuzzing build. The corpus replay builds every
// target into one program, so the headers they share compile once; there each entry is known by
// its target's name.
#ifdef KYN_FUZZ_REPLAY
#define KYN_FUZZ_TARGET(name)                                                                                        \
  static int FuzzEntry_##name(const uint8_t* data, size_t size);                                                     \
  [[maybe_unused]] static const bool kFuzzEntryKnown_##name = ::kyn::fuzz::RegisterTarget(#name, &FuzzEntry_##name); \
  static int FuzzEntry_##name(const uint8_t* data, size_t size)
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
#define KYN_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#endif

// A broken contract of the reader under test: reported, then the run stops (also with NDEBUG).
#define FUZZ_CHECK(cond, what)                                                   \
  do {                                                                           \
    if (!(cond)) ::kyn::fuzz::ContractBroken(#cond, (what), __FILE__, __LINE__); \
  } while (0)

namespace kyn::fuzz {

using TargetEntry = int (*)(const uint8_t* data, size_t size);
// The replay program's entries; two targets of one name are refused at start.
bool RegisterTarget(const char* name, TargetEntry entry);

[[noreturn]] void ContractBroken(const char* cond, std::string_view what, const char* file, int line);

inline std::string_view Bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

using ::kyn::testing::TempDir;

// Every entry under `root` by relative path: a file's bytes, "dir", or "-> target" for a link.
std::map<std::string, std::string> Snapshot(const std::string& root);

// The parts between lines that hold only `separator`; one part when there is none.
std::vector<std::string_view> Split(std::string_view data, std::string_view separator);

// A descriptor that reads the bytes and then ends, for readers of a file descriptor.
UniqueFd ReadOnlyFd(std::string_view bytes);

}  // namespace kyn::fuzz
