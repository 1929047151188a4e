#pragma once
// The kyn-core method of every gateway operation whose table entry names one, under the
// operation's name: what the gateway sends and the read cache classifies.

#include <string_view>

#include "adapter/gateway.h"

namespace kyn::adapter::coreMethod {

#define KYN_CORE_METHOD(R, NAME, PARAMS, ARGS, ...) __VA_OPT__(KYN_CORE_METHOD_NAMED(NAME, __VA_ARGS__))
#define KYN_CORE_METHOD_NAMED(NAME, METHOD, ...) inline constexpr std::string_view NAME = METHOD;
KYN_GATEWAY_ALL_OPS(KYN_CORE_METHOD)
KYN_GATEWAY_STREAM_OPS(KYN_CORE_METHOD)
#undef KYN_CORE_METHOD_NAMED
#undef KYN_CORE_METHOD

// Ends what CoreSubscribeEventsRPC opened: sent by the subscription's release, which is
// no operation of its own.
inline constexpr std::string_view EventUnsubscribe = "event/unsubscribe";

}  // namespace kyn::adapter::coreMethod
