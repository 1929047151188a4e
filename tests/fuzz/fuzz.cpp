/*
 * Helpers for the fuzz targets: one reports a broken contract and aborts, the others record a
 * folder's contents, cut an input into parts and put bytes behind a descriptor.
 */
#include "tests/fuzz/fuzz.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace kyn::fuzz {

void ContractBroken(const char* cond, std::string_view what, const char* file, int line) {
  std::fprintf(stderr, "contract broken at %s:%d: %.*s (%s)\n", file, line, static_cast<int>(what.size()), what.data(),
               cond);
  std::fflush(stderr);
  std::abort();
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // An iteration error ends the walk and leaves the entries gathered so far.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root, ec).string();
    // Links are tested first because is_directory follows them, and a link to a folder would be
    // recorded as "dir".
    if (it->is_symlink(ec)) {
      out[rel] = "-> " + fs::read_symlink(it->path(), ec).string();
    } else if (it->is_directory(ec)) {
      out[rel] = "dir";
    } else {
      auto bytes = ReadFile(it->path().string());
      out[rel] = bytes ? *bytes : "unreadable";
    }
  }
  return out;
}

// The parts are views into data, which must outlive them. "a\n--\nb" with separator "--" gives "a"
// and "b"; a separator on the very first line has no newline before it and does not split.
std::vector<std::string_view> Split(std::string_view data, std::string_view separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  std::string marker = "\n" + std::string(separator) + "\n";
  while (true) {
    size_t at = data.find(marker, start);
    if (at == std::string_view::npos) break;
    parts.push_back(data.substr(start, at - start));
    start = at + marker.size();
  }
  parts.push_back(data.substr(start));
  return parts;
}

UniqueFd ReadOnlyFd(std::string_view bytes) {
  UniqueFd fd(::memfd_create("kyn-fuzz-input", MFD_CLOEXEC));
  // Writing leaves the offset at the end, so without the rewind a reader would get no bytes.
  if (!fd || !WriteAll(fd.Get(), bytes) || ::lseek(fd.Get(), 0, SEEK_SET) != 0)
    ContractBroken("memfd", "cannot make an input descriptor", __FILE__, __LINE__);
  return fd;
}

}  // namespace kyn::fuzz
