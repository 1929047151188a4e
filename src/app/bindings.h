#pragma once
// The bound facade: "BridgeService.<Method>" names mapped to handlers that decode
// the call's JSON argument array, run the method and encode its result. The handler
// signature matches the desktop registry's, so the gui entry installs them as they are.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace kyn::json {
class TsTypes;
}

namespace kyn::app {

class BridgeService;

using BoundMethod = std::function<Result<Json>(const Json& args)>;
using BoundMethods = std::vector<std::pair<std::string, BoundMethod>>;

// A bound method as the page calls it, in the page's types.
struct BoundSignature {
  std::string name;  // "BridgeService.<Method>"
  std::vector<std::string> params;
  std::string result;
};

// Every bound method of `bridge`; the handlers keep it alive. A registration fault
// (a name bound twice) is logged and that binding left out.
BoundMethods BridgeServiceBindings(std::shared_ptr<BridgeService> bridge);
// The same, or the first registration fault: what tests check.
Result<BoundMethods> BridgeServiceBindingsChecked(std::shared_ptr<BridgeService> bridge);

// Every bound name with its types, declaring the records they need in `types`; no
// service is built or called. The first registration fault, if any.
Result<std::vector<BoundSignature>> DescribeBindings(json::TsTypes& types);

// What the front end reads of a failed call: the message and the cause's error
// category and reason (from a kyn-core error reply when there is one).
struct BoundFailure {
  std::string message;
  std::string category;
  std::string reason;
  Json data;  // null when there is none
};
// A storage failure (a full disk, a read-only or forbidden folder) is worded in `language`
// with the file it concerns; the system's own words stay in the log.
BoundFailure EncodeBoundError(const Error& err, std::string_view language = "zh");
// The worded text of a storage failure in `language`, or nullopt when `err` is none.
std::optional<std::string> storageFailureText(const Error& err, std::string_view language);
// What the page shows of a failure that reaches it other than as a call's answer (a turn
// that could not start, a notice), worded as that call's error would be.
std::string shownFailureText(const Error& err, std::string_view language);

}  // namespace kyn::app
