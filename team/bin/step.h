#pragma once
// One team step: the session's next role runs as one kyn-core agent and leaves a
// summary for the role after it.

#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "team/bin/store.h"
#include "team/core_client/rpc.h"

namespace kyn::team {

// Longest summary kept of a role's output, in code points.
inline constexpr size_t kSummaryLimit = 4000;

// The caller holds the store's session lock. Returns the session's value form.
Result<Json> step(const store::Store& store, std::string_view id, core_client::Rpc& transport);

}  // namespace kyn::team
