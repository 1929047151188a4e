/*
 * Sends one request line and reads one answer line per call. The id that Lines::call puts into the
 * request also goes to decode_response, so an answer to another request fails the call instead of
 * being skipped.
 */
#include "team/core_client/lines.h"

#include "team/core_client/json_text.h"

namespace kyn::team::core_client {

namespace {

// Integers only: "1.0", "1e0" and "\"1\"" are other values than 1.
bool isId(const Json& v, uint64_t id) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() == id;
  // The sign is tested before the cast, since -1 would turn into the largest uint64_t.
  if (v.is_number_integer()) return v.get<int64_t>() >= 0 && static_cast<uint64_t>(v.get<int64_t>()) == id;
  return false;
}

}  // namespace

Result<Json> decode_response(const Json& answer, uint64_t id) {
  auto version = answer.is_object() ? answer.find("jsonrpc") : answer.end();
  bool versionOk = answer.is_object() && version != answer.end() && version->is_string() && *version == "2.0";
  bool idOk = answer.is_object() && answer.contains("id") && isId(answer["id"], id);
  if (!versionOk || !idOk) return Fail("RPC response id/version mismatch");
  // Presence alone counts: "error":null beside a result is still refused, and the peer's own text
  // is dropped.
  if (answer.contains("error")) return Fail(kCoreRpcError);
  if (auto it = answer.find("result"); it != answer.end()) return *it;
  return Fail("RPC result missing");
}

Result<Json> Lines::call(std::string_view method, const Json& params) {
  if (!IsTeamMethod(method)) return Fail(kOutsideAllowlist);
  uint64_t id = ++counter_;
  Json request = Json::object();
  request["id"] = id;
  request["jsonrpc"] = "2.0";
  request["method"] = std::string(method);
  request["params"] = params;
  KYN_TRY(WriteFully(out_, CompactSorted(request) + "\n"));

  // One byte over the limit is asked for, so that an oversized line can be told from one that just
  // fits.
  std::string line = KYN_TRY(reader_.readLine(kMaxMessage + 1));
  if (line.empty() && ended_) return Fail(*ended_);
  if (line.empty() || line.size() > kMaxMessage) return Fail(kInvalidBridgeFrame);
  Json answer = KYN_TRY(ParseJsonText(line));
  return decode_response(answer, id);
}

}  // namespace kyn::team::core_client
