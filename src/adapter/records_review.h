#pragma once
// The application's records of the pending diff review and the context figures of a
// session.

#include <cstdint>
#include <string>

namespace kyn::adapter {

struct PendingReview {
  std::string Path;      // trimmed
  std::string Diff;      // trimmed
  bool HasDiff = false;  // as kyn-core said, even with an empty diff

  bool operator==(const PendingReview&) const = default;
};

struct ContextStats {
  int64_t MessageCount = 0;
  int64_t Estimated = 0;

  bool operator==(const ContextStats&) const = default;
};

}  // namespace kyn::adapter
