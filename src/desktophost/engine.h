#pragma once
// What the host needs from an accessibility engine. The host asks at run time (dynamic_cast)
// which of the optional interfaces an engine offers.

#include <vector>

#include "base/context.h"
#include "desktophost/types.h"

namespace kyn::desktophost {

class Engine {
 public:
  virtual ~Engine() = default;
  virtual Status Close() = 0;
  virtual Result<Inspection> Inspect(const Context& ctx, const Target& target) = 0;
  virtual Status Perform(const Context& ctx, const Target& target, const ElementAction& action) = 0;
  virtual void Release(const Target& target) = 0;
  virtual Status Validate(const Context& ctx, const Target& target) = 0;
  virtual Result<std::vector<Window>> Windows(const Context& ctx, int64_t pid) = 0;
};

class DiscoveryEngine {
 public:
  virtual ~DiscoveryEngine() = default;
  virtual Status Availability(const Context& ctx) = 0;
  virtual Result<std::vector<Window>> Discover(const Context& ctx, const std::vector<Target>& retained) = 0;
};

class CaptureEngine {
 public:
  virtual ~CaptureEngine() = default;
  // Fills MIME, Width, Height and Data only.
  virtual Result<CapturedImage> Capture(const Context& ctx, const Target& target) = 0;
};

class DiscoveryIssuesReporter {
 public:
  virtual ~DiscoveryIssuesReporter() = default;
  virtual std::vector<DiscoveryIssue> DiscoveryIssues() = 0;
};

class DiscoveryTruncatedReporter {
 public:
  virtual ~DiscoveryTruncatedReporter() = default;
  virtual bool DiscoveryTruncated() = 0;
};

}  // namespace kyn::desktophost
