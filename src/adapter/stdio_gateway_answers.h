#pragma once
// How the gateway's operations treat answers they do not keep. Include only from
// stdio_gateway.cpp.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"

namespace kyn::adapter {

// "Any object, discarded": null passes, and so does any object; another JSON type
// fails as a result that does not decode.
inline Status discardObject(const Result<Json>& answer) {
  if (!answer) return Fail(answer.error());
  if (!answer->is_null() && !answer->is_object())
    return Fail("decode result: expected a JSON object, got " + std::string(answer->type_name()));
  return Ok();
}

// An acknowledgement whose "ok" is false still counts as success, but leaves a
// warning so that a refusal is never invisible. Only the method is logged.
inline Status acceptAck(std::string_view method, const Result<Json>& answer) {
  if (auto st = discardObject(answer); !st) return st;
  if (answer->is_object()) {
    auto it = answer->find("ok");
    if (it != answer->end() && it->is_boolean() && !it->get<bool>())
      log::Warn("stdio_gateway.ack_not_ok", {{"method", std::string(method)}});
  }
  return Ok();
}

}  // namespace kyn::adapter
