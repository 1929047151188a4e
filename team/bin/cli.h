#pragma once
// kyn-team's entry point: parse, run one command, print its result and exit.

#include "base/error.h"
#include "base/json.h"
#include "team/bin/args.h"

namespace kyn::team {

// Exit status: 0 success, 1 failed command, 2 command-line error.
int main(int argc, char** argv);

// Runs one parsed command and gives its result value.
Result<Json> Run(const Args& args);

}  // namespace kyn::team
