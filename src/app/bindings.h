#pragma once
// The bound facade: "BridgeService.<Method>" names mapped to handlers that decode
// the call's JSON argument array, run the method and encode its result. The handler
// signature matches the desktop registry's, so the gui entry installs them as they are.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace kyn::app {

class BridgeService;

using BoundMethod = std::function<Result<Json>(const Json& args)>;
using BoundMethods = std::vector<std::pair<std::string, BoundMethod>>;

// Every bound method of `bridge`; the handlers keep it alive. A registration fault
// (a name bound twice) is logged and that binding left out.
BoundMethods BridgeServiceBindings(std::shared_ptr<BridgeService> bridge);
// The same, or the first registration fault: what tests check.
Result<BoundMethods> BridgeServiceBindingsChecked(std::shared_ptr<BridgeService> bridge);

// What the front end reads of a failed call: the message and the cause's error
// category and reason (from a kyn-core error reply when there is one).
struct BoundFailure {
  std::string message;
  std::string category;
  std::string reason;
  Json data;  // null when there is none
};
BoundFailure EncodeBoundError(const Error& err);

}  // namespace kyn::app
