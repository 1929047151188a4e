#pragma once
// For tests: wait for something another thread makes true instead of sleeping and hoping.

#include <chrono>
#include <thread>

namespace kyn {

// Polls `cond` until it holds or `limit` has passed; returns its last answer. The limit is
// generous on purpose: it only bounds a failing test, a loaded machine must not hit it.
template <class Cond>
bool WaitUntil(Cond&& cond, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kyn
