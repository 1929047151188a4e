#pragma once
// For tests: runs a program to its end and keeps what it wrote.

#include <chrono>
#include <string>

#include "base/error.h"
#include "base/process.h"

namespace kyn::testing {

struct Ran {
  ExitStatus status;
  std::string out;  // its standard output, when piped here
  std::string err;  // its standard error, when piped here
};

// Standard output and error left to inherit are read here; standard input left to inherit
// reads nothing. A program still running after `limit` (scaled as every test limit) is killed
// and its run is an error, so a hung program fails the test instead of holding the suite.
Result<Ran> Run(ProcessOptions opts, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace kyn::testing
