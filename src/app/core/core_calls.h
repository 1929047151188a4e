#pragma once
// How every kyn-core call of the bridge is made: a core call is a function of the
// gateway; the helper decides what a missing gateway and a failed call mean.
//   read with fallback  coreValueOrNil / coreOnlyValue   fallback, failure logged
//   read with notice    coreValueOrNotify                fallback, one notice per feature
//   required            coreValueOrRequire / coreErrOrRequire
//                       "runtime core unavailable" without gateway, else the call's own result

#include <memory>
#include <string>
#include <utility>

#include "adapter/gateway.h"
#include "app/core/core_link.h"
#include "base/error.h"
#include "base/log.h"

namespace kyn::app {

using GatewayPtr = std::shared_ptr<adapter::bridgeRuntimeGateway>;

inline constexpr const char* kRuntimeCoreUnavailable = "runtime core unavailable";
// A call that needs kyn-core when none was started. The page tells it by this code in
// its own words; why kyn-core is missing is the title bar's notice.
inline constexpr const char* kRuntimeCoreUnavailableCode = "core.unavailable";
Error runtimeCoreUnavailable();

GatewayPtr runtimeGatewayOrNil(const CoreLink* service);
Result<GatewayPtr> requireRuntimeGateway(const CoreLink* service);
void logCoreReadFailed(const Error& err);
// The call failed because kyn-core is gone, failed to start or does not answer: the
// title bar's notice tells that, not each feature.
bool coreLinkDown(const CoreLink& service, const Error& err);

template <class T, class Call>
T coreOnlyValue(const GatewayPtr& gateway, T fallback, Call&& call) {
  Result<T> r = std::forward<Call>(call)(*gateway);
  if (!r) {
    logCoreReadFailed(r.error());
    return fallback;
  }
  return std::move(*r);
}

template <class T, class Call>
T coreValueOrNil(const CoreLink* service, T fallback, Call&& call) {
  GatewayPtr gw = runtimeGatewayOrNil(service);
  if (!gw) return fallback;
  return coreOnlyValue<T>(gw, std::move(fallback), std::forward<Call>(call));
}

template <class T, class Call>
Result<T> coreOnlyResult(const GatewayPtr& gateway, Call&& call) {
  return std::forward<Call>(call)(*gateway);
}

template <class T, class Call>
Result<T> coreValueOrRequire(const CoreLink* service, Call&& call) {
  GatewayPtr gw = KYN_TRY(requireRuntimeGateway(service));
  return coreOnlyResult<T>(gw, std::forward<Call>(call));
}

template <class Call>
Status coreOnlyErr(const GatewayPtr& gateway, Call&& call) {
  return std::forward<Call>(call)(*gateway);
}

template <class Call>
Status coreErrOrRequire(const CoreLink* service, Call&& call) {
  GatewayPtr gw = KYN_TRY(requireRuntimeGateway(service));
  return coreOnlyErr(gw, std::forward<Call>(call));
}

// Must be called without the state lock: the notice bookkeeping takes it.
template <class T, class Call>
T coreValueOrNotify(CoreLink* service, const std::string& key, const std::string& title, const std::string& message,
                    Call&& call, T fallback) {
  GatewayPtr gw = runtimeGatewayOrNil(service);
  if (!gw) return fallback;
  Result<T> r = std::forward<Call>(call)(*gw);
  if (!r) {
    // While kyn-core failed or does not answer, its own notice says so.
    if (service->coreReady() && !coreLinkDown(*service, r.error())) service->notifyDegraded(key, title, message);
    return fallback;
  }
  service->clearDegraded(key);
  return std::move(*r);
}

}  // namespace kyn::app
