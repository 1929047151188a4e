#pragma once
// For tests: wait for something another thread makes true instead of sleeping and hoping.

#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace kyn {

// How much longer than usual a test may wait on this machine: KYN_TEST_TIME_SCALE (a
// number, 1 when not above 1), which a slow or loaded CI sets for every limit of every
// test at once. Unset, the machine's load per core decides: beside a busy machine's work
// a test gets its share of the cores, and its steps stretch by about that much.
inline double TimeScaleOf(const char* setting, double loadPerCore) {
  double s = setting ? std::strtod(setting, nullptr) : loadPerCore;
  return s > 1 ? s : 1.0;
}

inline double TestTimeScale() {
  static const double scale = [] {
    double load = 0;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    int n = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    return TimeScaleOf(std::getenv("KYN_TEST_TIME_SCALE"), ::getloadavg(&load, 1) == 1 ? load / (n > 0 ? n : 1) : 1);
  }();
  return scale;
}

// A test's time limit on this machine.
inline std::chrono::milliseconds TestLimit(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(limit.count()) * TestTimeScale()));
}

// Polls `cond` until it holds or `limit` (scaled) has passed; returns its last answer. The
// limit is generous on purpose: it only bounds a failing test, a loaded machine must not hit it.
template <class Cond>
bool WaitUntil(Cond&& cond, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + TestLimit(limit);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Ids of this process's threads. ThreadSanitizer starts a thread of its own with the
// first one, so the first call starts and joins one before it looks.
inline std::set<std::string> ThreadIds() {
  [[maybe_unused]] static const bool warm = (std::thread([] {}).join(), true);
  std::set<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(e.path().filename());
  return ids;
}

}  // namespace kyn
