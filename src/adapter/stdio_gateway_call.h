#pragma once
// The gateway's params encoding and typed decoding of results. Include only from
// stdio_gateway.cpp (and the wire bench, which measures it).

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "adapter/core_methods.h"
#include "adapter/stdio_gateway.h"
#include "base/json.h"
#include "coreapi/bulk_decode.h"
#include "coreapi/codec.h"
#include "coreapi/session_requests.h"
#include "jsonrpc/parsed.h"

namespace kyn::adapter {

// The source kyn-core is told the application lists sessions and takes snapshots for.
inline constexpr const char* kSourceGUI = "gui";

template <class T>
jsonrpc::Params paramsOf(const T& record) {
  return jsonrpc::Params(coreapi::Encode(record));
}

namespace gateway_detail {
template <class T>
struct listOf : std::false_type {};
template <class T>
struct listOf<std::vector<T>> : std::true_type {
  using element = T;
};
}  // namespace gateway_detail

// An absent result decodes like JSON null: the zero record, an empty list or text.
template <class T>
Result<T> decodeResult(const jsonrpc::RawMessage& raw) {
  // The large answers are built from the tree the frame's parse left, or from their bytes.
  if constexpr (std::is_same_v<T, std::vector<coreapi::SessionMessage>>)
    return raw.parsed ? coreapi::DecodeSessionMessages(raw.parsed->Value()) : coreapi::DecodeSessionMessages(raw.bytes);
  else if constexpr (std::is_same_v<T, coreapi::StateSnapshot>)
    return raw.parsed ? coreapi::DecodeStateSnapshot(raw.parsed->Value()) : coreapi::DecodeStateSnapshot(raw.bytes);
  Json j;
  if (!raw.empty()) {
    auto parsed = ParseJson(raw.bytes);
    if (!parsed) return Fail(parsed.error());
    j = std::move(*parsed);
  }
  if constexpr (std::is_same_v<T, Json>) {
    return j;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (j.is_null()) return std::string();
    if (!j.is_string()) return Fail("decode result: expected a JSON text, got " + std::string(j.type_name()));
    return j.template get<std::string>();
  } else if constexpr (gateway_detail::listOf<T>::value) {
    return coreapi::DecodeList<typename gateway_detail::listOf<T>::element>(j);
  } else {
    return coreapi::Decode<T>(j);
  }
}

template <class T>
Result<T> StdioGateway::callInto(const Context& ctx, std::string_view method, const jsonrpc::Params& params) {
  jsonrpc::RawMessage raw;
  auto st = call(ctx, method, params, &raw);
  if (!st) return Fail(st.error());
  return decodeResult<T>(raw);
}

}  // namespace kyn::adapter
