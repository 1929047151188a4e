#pragma once
// What the composer asks kyn-core while the user types.

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace kyn::app {

class CoreLink;

class Composer {
 public:
  explicit Composer(CoreLink& core) : core_(core) {}
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;

  // kyn-core's token estimate of `text` against the model's input limit, as it answered.
  Result<Json> ComposerInputBudget(const std::string& modelName, const std::string& text);
  Result<std::string> PredictNextUserMessage(const std::string& draft);

 private:
  CoreLink& core_;
};

}  // namespace kyn::app
