#pragma once
// PR_SET_PDEATHSIG fires when the *thread* that forked exits, not the process. kyn-core
// may be (re)started from any caller's thread, so every start is handed to one thread
// that lives as long as the program; the child then dies only with the program.

#include <memory>

#include "base/error.h"
#include "base/process.h"

namespace kyn::adapter {

Result<std::unique_ptr<Process>> spawnFromLongLivedThread(const ProcessOptions& opts);

}  // namespace kyn::adapter
