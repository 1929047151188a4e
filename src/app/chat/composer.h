#pragma once
// What the composer asks kyn-core while the user types.

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace kyn::app {

class AppContext;

class Composer {
 public:
  explicit Composer(const AppContext& ctx) : ctx_(ctx) {}
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;

  // kyn-core's token estimate of `text` against the model's input limit, as it answered.
  Result<Json> ComposerInputBudget(const std::string& modelName, const std::string& text);
  Result<std::string> PredictNextUserMessage(const std::string& draft);

 private:
  const AppContext& ctx_;
};

}  // namespace kyn::app
