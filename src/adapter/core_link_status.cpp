/*
 * Picks the reason shown for a kyn-core failure by testing the error against known kinds in turn;
 * the first match wins.
 */
#include "adapter/core_link_status.h"

#include <cerrno>

#include "base/context.h"
#include "coreapi/sidecar/errors.h"

namespace kyn::adapter {

std::string CoreFailureReason(const Error& err) {
  if (errors::Is(err, sidecar::ErrBinaryNotFound)) return kCoreFailureNotFound;
  // An executable named outright that is not there.
  if (errors::FindCode(err, kCoreResolveFailedCode)) {
    const Error* sys = errors::FindErrno(err);
    // ENOENT counts only together with the resolve code, since other missing files say nothing
    // about the executable.
    if (sys && sys->OwnErrno() == ENOENT) return kCoreFailureNotFound;
  }
  if (errors::Is(err, DeadlineExceeded)) return kCoreFailureTimedOut;
  return {};
}

}  // namespace kyn::adapter
