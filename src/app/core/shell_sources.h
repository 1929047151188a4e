#pragma once
// What prompted a state load, as its log and the page's shell update name it.

#include <set>
#include <string>

namespace kyn::app {

inline constexpr const char* kSourceRPC = "rpc";
inline constexpr const char* kSourceRuntime = "event.runtime";
inline constexpr const char* kSourceStartupInitial = "event.startup.initial";
inline constexpr const char* kSourceStartupRetry1 = "event.startup.retry.1";
inline constexpr const char* kSourceStartupRetry2 = "event.startup.retry.2";
inline constexpr const char* kSourceState = "event.state";
inline constexpr const char* kSourceStateBatch = "event.state.batch";

// "event.state" for none, the name for one, "event.state.batch" for more.
std::string shellSyncBatchSource(const std::set<std::string>& pending);

}  // namespace kyn::app
