/*
 * Clears dieWithParent on its own copy of the options, then leaves the start to StartOrphan.
 */
#include "executil/start_detached.h"

namespace kyn::executil {

Status StartDetached(ProcessOptions command) {
  command.dieWithParent = false;
  return StartOrphan(command);
}

}  // namespace kyn::executil
