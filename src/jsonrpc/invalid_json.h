#pragma once
// The error of a frame that is not JSON, compared with errors::Is.

#include "base/error.h"

namespace kyn::jsonrpc {

// Anywhere in the frame, in a member that is read or not.
extern const kyn::Error ErrInvalidJSON;

}  // namespace kyn::jsonrpc
