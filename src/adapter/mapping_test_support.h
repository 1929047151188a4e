#pragma once

#include <gtest/gtest.h>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "coreapi/codec.h"

namespace kyn::adapter {

// Records decoded from kyn-core's wire text, failing the test when the text does not decode.
template <class T>
T wire(const char* text) {
  auto j = ParseJson(text);
  EXPECT_TRUE(j.has_value()) << text;
  auto v = coreapi::Decode<T>(j ? *j : Json());
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : T{};
}

template <class T>
std::vector<T> wireList(const char* text) {
  auto j = ParseJson(text);
  EXPECT_TRUE(j.has_value()) << text;
  auto v = coreapi::DecodeList<T>(j ? *j : Json());
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : std::vector<T>{};
}

Time at(const char* rfc3339) {
  return ParseRFC3339(rfc3339).value();
}

}  // namespace kyn::adapter
