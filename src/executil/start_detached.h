#pragma once
// Starting helper programs (file managers, editors, URL openers) that the
// application neither waits for nor stops.

#include "base/error.h"
#include "base/process.h"

namespace kyn::executil {

// Starts the command as the caller prepared it and returns once it runs (or the start
// error). The program is not our child: nothing waits for it and no thread watches it,
// and it keeps running when the application ends, so dieWithParent is ignored. Its
// standard streams may be inherited, null or files, not pipes.
Status StartDetached(ProcessOptions command);

}  // namespace kyn::executil
