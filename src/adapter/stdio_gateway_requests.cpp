// The operations that are one kyn-core request and nothing more, generated from their
// table entries: the params record is built from the arguments and sent through call,
// and kyn-core's answer is read as the entry says.

#include <type_traits>

#include "adapter/mapping_capabilities.h"
#include "adapter/mapping_models.h"
#include "adapter/mapping_plan.h"
#include "adapter/mapping_state.h"
#include "adapter/records_model_context.h"
#include "adapter/stdio_gateway.h"
#include "adapter/stdio_gateway_answers.h"
#include "adapter/stdio_gateway_call.h"
#include "coreapi/approvals.h"
#include "coreapi/browser.h"
#include "coreapi/capability_requests.h"
#include "coreapi/git.h"
#include "coreapi/model_requests.h"
#include "coreapi/session_requests.h"
#include "coreapi/settings.h"
#include "coreapi/text.h"
#include "coreapi/tools.h"
#include "coreapi/turn.h"

namespace kyn::adapter {

using coreapi::Trim;

namespace {

// An entry's params: none, a JSON value sent unchanged, or a record.
jsonrpc::Params paramsFrom() {
  return {};
}
jsonrpc::Params paramsFrom(const Json& value) {
  return jsonrpc::Params(value);
}
template <class T>
jsonrpc::Params paramsFrom(const T& record) {
  return paramsOf(record);
}

// The kyn-core record a mapping function reads.
template <class F>
struct mappedFrom;
template <class Out, class In>
struct mappedFrom<Out (*)(const In&)> {
  using type = In;
};

}  // namespace

template <class R, StdioAnswer How, class Map>
R StdioGateway::request(const Context& ctx, std::string_view method, const jsonrpc::Params& params, Map map) {
  if constexpr (How == StdioAnswer::Decoded) {
    return callInto<typename R::value_type>(ctx, method, params);
  } else if constexpr (How == StdioAnswer::Mapped) {
    auto answer = callInto<typename mappedFrom<Map>::type>(ctx, method, params);
    if (!answer) return Fail(answer.error());
    return map(*answer);
  } else {
    static_assert(std::is_same_v<R, Status>, "only a Status answer is read other than decoded or mapped");
    if constexpr (How == StdioAnswer::Unread) {
      return call(ctx, method, params, nullptr);
    } else if constexpr (How == StdioAnswer::AnyObject) {
      return discardObject(callInto<Json>(ctx, method, params));
    } else if constexpr (How == StdioAnswer::AckWarns) {
      return acceptAck(method, callInto<Json>(ctx, method, params));
    } else {
      static_assert(How == StdioAnswer::Ack);
      auto ack = callInto<coreapi::Ack>(ctx, method, params);
      if (!ack) return Fail(ack.error());
      return Ok();
    }
  }
}

// Entries with a method, an answer and a params record (and, for a Mapped answer, the
// mapping function) get a body; the rest are written out in stdio_gateway_<family>.cpp.
#define KYN_STDIO_REQUEST(R, NAME, PARAMS, ARGS, ...) \
  __VA_OPT__(KYN_STDIO_REQUEST_OF_METHOD(R, NAME, PARAMS, __VA_ARGS__))
#define KYN_STDIO_REQUEST_OF_METHOD(R, NAME, PARAMS, METHOD, ...) \
  __VA_OPT__(KYN_STDIO_REQUEST_BODY(R, NAME, PARAMS, __VA_ARGS__))
#define KYN_STDIO_REQUEST_BODY(R, NAME, PARAMS, HOW, RECORD, ...)                                             \
  R StdioGateway::NAME PARAMS {                                                                               \
    return request<R, StdioAnswer::HOW>(ctx, coreMethod::NAME, paramsFrom RECORD __VA_OPT__(, ) __VA_ARGS__); \
  }
KYN_GATEWAY_ALL_OPS(KYN_STDIO_REQUEST)
#undef KYN_STDIO_REQUEST_BODY
#undef KYN_STDIO_REQUEST_OF_METHOD
#undef KYN_STDIO_REQUEST

}  // namespace kyn::adapter
