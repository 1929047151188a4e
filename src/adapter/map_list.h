#pragma once

#include <vector>

namespace kyn::adapter {

// Each element of `in` through `f`, in order.
template <class Out, class In, class F>
std::vector<Out> MapList(const std::vector<In>& in, F f) {
  std::vector<Out> out;
  out.reserve(in.size());
  for (const auto& v : in) out.push_back(f(v));
  return out;
}

}  // namespace kyn::adapter
