// Reading what kyn-core-fake records while it may still be writing.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace kyn::fakecore {

// The whole lines of a record file. The fake appends a line with one write, but a
// reader can still see the part of it that landed on the first page: a line
// without its end is not there yet.
inline std::vector<std::string> RecordedLines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (in.eof()) break;
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace kyn::fakecore
