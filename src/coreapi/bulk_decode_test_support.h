#pragma once
// The reference the one-pass decoders are held to: parse the whole tree, then decode it.

#include <string>

#include "coreapi/codec.h"

namespace kyn::coreapi {

template <class T>
Result<T> viaTree(const std::string& json) {
  Json j;
  if (!json.empty()) {
    auto parsed = ParseJson(json);
    if (!parsed) return Fail(parsed.error());
    j = std::move(*parsed);
  }
  if constexpr (requires { typename T::value_type; })
    return DecodeList<typename T::value_type>(j);
  else
    return Decode<T>(j);
}

}  // namespace kyn::coreapi
