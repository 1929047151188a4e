#pragma once
// The records and their mappings use the shared text helpers under their own namespace.

#include "base/text.h"

namespace kyn::coreapi {
using kyn::Quote;
using kyn::Trim;
using kyn::TrimSpace;
}  // namespace kyn::coreapi
