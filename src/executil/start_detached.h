#pragma once
// Starting helper programs (file managers, editors, URL openers) that the
// application neither waits for nor stops.

#include "base/error.h"
#include "base/process.h"

namespace kyn::executil {

// Starts the command as the caller prepared it and returns once it runs (or the start
// error). A background thread waits for it and logs "host.launcher_exited" at debug
// level when it ends badly. The child is not tied to our lifetime: it keeps running
// when the application ends, so dieWithParent is ignored.
Status StartDetached(ProcessOptions command);

}  // namespace kyn::executil
