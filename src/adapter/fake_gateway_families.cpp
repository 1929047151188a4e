// FakeGateway's answers for the operations of the gateway's tables: each call is
// recorded with its arguments by parameter name and answered from the script.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/fake_gateway.h"
#include "coreapi/codec.h"

namespace kyn::adapter {

namespace {

Json arg(const std::string& v) {
  return v;
}
Json arg(bool v) {
  return v;
}
Json arg(int64_t v) {
  return v;
}
Json arg(const Json& v) {
  return v;
}
Json arg(const std::vector<std::string>& v) {
  return v;
}
// An absent list is recorded as null and a present but empty one as [], so a test can tell the two
// apart.
Json arg(const std::optional<std::vector<std::string>>& v) {
  return v ? Json(*v) : Json();
}
Json arg(const jsonrpc::RawMessage& v) {
  return v.bytes;
}
Json arg(const std::vector<SessionMessage>& v) {
  Json arr = Json::array();
  for (const auto& m : v) {
    Json j;
    to_json(j, m);
    arr.push_back(std::move(j));
  }
  return arr;
}
Json arg(const std::vector<coreapi::TurnRollback>& v) {
  Json arr = Json::array();
  for (const auto& r : v) arr.push_back(coreapi::Encode(r));
  return arr;
}
// Catches request types that have a to_json. A plain overload wins over this template when both
// fit equally well.
template <class T>
requires requires(Json& j, const T& v) {
  to_json(j, v);
}
Json arg(const T& v) {
  return coreapi::Encode(v);
}
Json arg(const ModelContextRequest& v) {
  return {{"WorkspaceRoot", v.WorkspaceRoot}, {"SessionID", v.SessionID}};
}
// The keys are written out by hand, so a field added to the struct stays out of the recorded call
// until it is added here.
Json arg(const ModelSaveRequest& v) {
  auto tri = [](const std::optional<bool>& b) { return b ? Json(*b) : Json(); };
  return {{"OriginalName", v.OriginalName},
          {"Mode", v.Mode},
          {"ProviderID", v.ProviderID},
          {"PresetID", v.PresetID},
          {"Name", v.Name},
          {"APIKey", v.APIKey},
          {"APIBase", v.APIBase},
          {"Model", v.Model},
          {"SupportsReasoningEffort", tri(v.SupportsReasoningEffort)},
          {"SupportsVision", tri(v.SupportsVision)},
          {"SupportsTools", tri(v.SupportsTools)}};
}

// The arguments by the names of the table entry, given as its text: "(a, b)".
template <class... Ts>
Json namedArgs(std::string_view names, const Ts&... values) {
  // Drops the outer parentheses; "()" leaves an empty text. The input must hold at least those two
  // characters.
  names = names.substr(1, names.size() - 2);
  // Each call cuts one name off the front: "(sessionID, archived)" gives "sessionID", then "
  // archived" with its space trimmed. With no values the fold below does not call it, hence
  // maybe_unused.
  [[maybe_unused]] auto next = [&names] {
    size_t comma = names.find(',');
    std::string_view name = names.substr(0, comma);
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return std::string(name);
  };
  // Starts as an object so that a call without arguments records {} and not null. The comma fold
  // runs left to right, which pairs the first name with the first value.
  Json out = Json::object();
  ((out[next()] = arg(values)), ...);
  return out;
}

}  // namespace

// The context is not looked at.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define KYN_FAKE_ARGS_AFTER(...) __VA_OPT__(, ) __VA_ARGS__
// ARGS is used twice: as text for the names, and as the argument list of KYN_FAKE_ARGS_AFTER,
// which puts a comma before the values only when there are some. For (path) this gives
// namedArgs("(path)", path), for () just namedArgs("()"). The trailing ... swallows the rest of a
// table entry, such as its method.
#define KYN_FAKE_ANSWER(R, NAME, PARAMS, ARGS, ...)                     \
  R FakeGateway::NAME PARAMS {                                          \
    return answer<R>(#NAME, namedArgs(#ARGS KYN_FAKE_ARGS_AFTER ARGS)); \
  }
KYN_GATEWAY_ALL_OPS(KYN_FAKE_ANSWER)
#undef KYN_FAKE_ANSWER
#undef KYN_FAKE_ARGS_AFTER
#pragma GCC diagnostic pop

Result<jsonrpc::RawMessage> FakeGateway::CoreTeamRPC(const Context&, const std::string& method,
                                                     const jsonrpc::RawMessage& params) {
  // Refused as the real relay refuses: before anything is recorded.
  if (!teamMethodAllowed(method)) return Fail(Error(std::string(kTeamMethodNotAllowed)));
  return reply<jsonrpc::RawMessage>("CoreTeamRPC", {{"method", arg(method)}, {"params", arg(params)}});
}
}  // namespace kyn::adapter
