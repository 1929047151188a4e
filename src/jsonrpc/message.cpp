#include "jsonrpc/message.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/utf8.h"

namespace kyn::jsonrpc {

namespace {

constexpr std::string_view kRPCErrorCode = "jsonrpc.rpc_error:";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string jsonString(std::string_view s) {
  return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string_view typeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

// Top-level members of a JSON object as raw slices; the text must be valid JSON.
using Members = std::vector<std::pair<std::string, std::string_view>>;

size_t skipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return s.size();
}

size_t skipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = skipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && !isSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

Result<Members> scanObject(std::string_view text, std::string_view what) {
  // Validate without building a tree; the members are sliced out below.
  if (!Json::accept(text)) return Fail("invalid character in JSON " + std::string(what));
  size_t i = skipSpace(text, 0);
  if (text[i] != '{') {
    std::string_view kind = text[i] == '['                       ? "array"
                            : text[i] == '"'                     ? "string"
                            : text[i] == 'n'                     ? "null"
                            : (text[i] == 't' || text[i] == 'f') ? "bool"
                                                                 : "number";
    return Fail("json: cannot unmarshal " + std::string(kind) + " into " + std::string(what));
  }
  Members out;
  ++i;
  while (true) {
    i = skipSpace(text, i);
    if (i >= text.size() || text[i] == '}') break;
    size_t kEnd = skipString(text, i);
    std::string key = Json::parse(text.substr(i, kEnd - i)).get<std::string>();
    i = skipSpace(text, kEnd) + 1;  // ':'
    i = skipSpace(text, i);
    size_t vEnd = skipValue(text, i);
    out.emplace_back(std::move(key), text.substr(i, vEnd - i));
    i = skipSpace(text, vEnd);
    if (i < text.size() && text[i] == ',') ++i;
  }
  return out;
}

// The last member of that name wins, as duplicate keys do in most decoders.
std::optional<std::string_view> member(const Members& m, std::string_view key) {
  std::optional<std::string_view> v;
  for (auto& [k, raw] : m)
    if (k == key) v = raw;
  return v;
}

Status readString(const Members& m, std::string_view key, std::string& out) {
  auto raw = member(m, key);
  if (!raw || *raw == "null") return Ok();
  Json j = Json::parse(*raw, nullptr, false);
  if (!j.is_string())
    return Fail("json: cannot unmarshal " + std::string(typeName(j)) + " into " + std::string(key) + " of type string");
  out = j.get<std::string>();
  return Ok();
}

RawMessage readRaw(const Members& m, std::string_view key) {
  auto raw = member(m, key);
  return raw ? RawMessage{std::string(*raw)} : RawMessage{};
}

Result<RequestID> readID(const Members& m) {
  auto raw = member(m, "id");
  if (!raw) return RequestID{};
  return RequestID::Parse(*raw);
}

Result<std::optional<jsonrpc::Error>> readErrorObject(const Members& m) {
  auto raw = member(m, "error");
  if (!raw || *raw == "null") return std::optional<jsonrpc::Error>{};
  auto inner = KYN_TRY(scanObject(*raw, "error object"));
  jsonrpc::Error e;
  if (auto code = member(inner, "code"); code && *code != "null") {
    Json j = Json::parse(*code, nullptr, false);
    if (!j.is_number_integer())
      return Fail("json: cannot unmarshal " + std::string(*code) + " into error code of type int64");
    e.Code = j.get<int64_t>();
  }
  KYN_TRY(readString(inner, "message", e.Message));
  e.Data = readRaw(inner, "data");
  return std::optional<jsonrpc::Error>(std::move(e));
}

}  // namespace

// ---- RequestID

Result<RequestID> RequestID::Parse(std::string_view json) {
  std::string_view t = trim(json);
  if (t.empty() || t == "null") return RequestID{};
  if (t.front() == '"') {
    Json j = Json::parse(t, nullptr, false);
    if (j.is_discarded() || !j.is_string()) return Fail("invalid character in string id");
    if (trim(j.get<std::string>()).empty()) return Fail("jsonrpc id must not be blank");
    return FromRaw(std::string(t));
  }
  Json j = Json::parse(t, nullptr, false);
  if (j.is_discarded() || !j.is_number())
    return Fail(kyn::Error("cannot unmarshal " + std::string(j.is_discarded() ? "invalid JSON" : typeName(j)) +
                           " into a number")
                    .Wrap("jsonrpc id must be a string or number"));
  std::string text(t);
  errno = 0;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  if (errno == ERANGE || end != text.c_str() + text.size())
    return Fail(kyn::Error("parsing " + Quote(text) + ": value out of range").Wrap("jsonrpc id must be numeric"));
  return FromRaw(std::move(text));
}

bool RequestID::IsZero() const {
  return trim(raw_).empty();
}

std::string RequestID::String() const {
  if (IsZero()) return {};
  std::string_view t = trim(raw_);
  if (t.front() == '"') {
    Json j = Json::parse(t, nullptr, false);
    if (j.is_string()) return j.get<std::string>();
  }
  return raw_;
}

std::string RequestID::MarshalJSON() const {
  return IsZero() ? std::string("null") : raw_;
}

RequestID NumberID(int64_t n) {
  return RequestID::FromRaw(std::to_string(n));
}

// ---- validation

Status Request::Validate() const {
  if (ID.IsZero()) return Fail("jsonrpc request id is required");
  if (trim(Method).empty()) return Fail("jsonrpc method is required");
  return Ok();
}

Status Notification::Validate() const {
  if (trim(Method).empty()) return Fail("jsonrpc method is required");
  return Ok();
}

Status Response::Validate() const {
  if (ID.IsZero()) return Fail("jsonrpc response id is required");
  if (!Result.empty() && Error) return Fail("jsonrpc response cannot include both result and error");
  if (Result.empty() && !Error) return Fail("jsonrpc response needs result or error");
  return Ok();
}

std::string_view KindName(MessageKind k) {
  switch (k) {
    case MessageKind::Request:
      return "request";
    case MessageKind::Notification:
      return "notification";
    default:
      return "response";
  }
}

// ---- decoding

DecodeResult Decode(std::string_view bytes) {
  std::string_view t = trim(bytes);
  if (t.empty()) return {std::nullopt, Fail("empty jsonrpc message")};
  auto members = scanObject(t, "jsonrpc message");
  if (!members) return {std::nullopt, Fail(members.error())};
  const Members& m = *members;

  auto id = readID(m);
  if (!id) return {std::nullopt, Fail(id.error())};
  std::string method;
  if (auto st = readString(m, "method", method); !st) return {std::nullopt, st};
  RawMessage result = readRaw(m, "result");
  auto errObj = readErrorObject(m);
  if (!errObj) return {std::nullopt, Fail(errObj.error())};
  std::string trace;
  if (auto st = readString(m, "trace", trace); !st) return {std::nullopt, st};

  DecodedMessage out;
  Status err = Ok();
  if (method.empty()) {
    out.Kind = MessageKind::Response;
    out.Response = jsonrpc::Response{*id, std::move(result), std::move(*errObj), std::move(trace)};
    err = out.Response->Validate();
  } else if (id->IsZero()) {
    out.Kind = MessageKind::Notification;
    out.Notification = jsonrpc::Notification{std::move(method), readRaw(m, "params"), std::move(trace)};
    err = out.Notification->Validate();
  } else {
    out.Kind = MessageKind::Request;
    out.Request = jsonrpc::Request{*id, std::move(method), readRaw(m, "params"), std::move(trace)};
    err = out.Request->Validate();
  }
  return {std::move(out), std::move(err)};
}

// ---- building

Result<RawMessage> Params::Encode() const {
  if (std::holds_alternative<std::monostate>(v_)) return RawMessage{};
  if (auto* raw = std::get_if<RawMessage>(&v_)) {
    if (raw->empty()) return RawMessage{};
    if (!Json::accept(raw->bytes)) return Fail("json: invalid raw params");
    return *raw;
  }
  try {
    return RawMessage{std::get<Json>(v_).dump()};
  } catch (const std::exception& e) {
    return Fail(std::string("json: ") + e.what());
  }
}

Result<Request> NewRequest(const RequestID& id, std::string_view method, const Params& params) {
  Request r;
  r.ID = id;
  r.Method = std::string(trim(method));
  r.Params = KYN_TRY(params.Encode());
  r.Trace = GenerateTraceID();
  return r;
}

std::string GenerateTraceID() {
  static std::atomic<uint64_t> counter{0};
  uint64_t n = counter.fetch_add(1) + 1;
  char buf[64];
  std::snprintf(buf, sizeof buf, "kyn-%08" PRIx64 "%08" PRIx64, static_cast<uint64_t>(std::time(nullptr)), n);
  return buf;
}

// ---- encoding

std::string Marshal(const Request& r) {
  std::string out = "{\"id\":" + r.ID.MarshalJSON() + ",\"method\":" + jsonString(r.Method);
  if (!r.Params.empty()) out += ",\"params\":" + CompactJSON(r.Params.bytes);
  if (!r.Trace.empty()) out += ",\"trace\":" + jsonString(r.Trace);
  return out + "}";
}

std::string Marshal(const Notification& n) {
  std::string out = "{\"method\":" + jsonString(n.Method);
  if (!n.Params.empty()) out += ",\"params\":" + CompactJSON(n.Params.bytes);
  if (!n.Trace.empty()) out += ",\"trace\":" + jsonString(n.Trace);
  return out + "}";
}

std::string Marshal(const jsonrpc::Error& e) {
  std::string out = "{\"code\":" + std::to_string(e.Code) + ",\"message\":" + jsonString(e.Message);
  if (!e.Data.empty()) out += ",\"data\":" + CompactJSON(e.Data.bytes);
  return out + "}";
}

std::string Marshal(const Response& r) {
  std::string out = "{\"id\":" + r.ID.MarshalJSON();
  if (!r.Result.empty()) out += ",\"result\":" + CompactJSON(r.Result.bytes);
  if (r.Error) out += ",\"error\":" + Marshal(*r.Error);
  if (!r.Trace.empty()) out += ",\"trace\":" + jsonString(r.Trace);
  return out + "}";
}

std::string CompactJSON(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < json.size())
        out += json[++i];
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') inString = true;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    out += c;
  }
  return out;
}

// ---- error values

std::optional<RPCError> NewRPCError(const std::optional<jsonrpc::Error>& obj) {
  if (!obj) return std::nullopt;
  RPCError e;
  e.Code = obj->Code;
  e.Message = std::string(trim(obj->Message));
  e.Data = obj->Data;
  if (e.Data.empty()) return e;
  Json data = Json::parse(e.Data.bytes, nullptr, false);
  if (!data.is_object()) return e;
  auto pick = [&](std::initializer_list<const char*> keys) -> std::string {
    for (const char* k : keys) {
      auto it = data.find(k);
      if (it == data.end() || !it->is_string()) continue;
      std::string v(trim(it->get_ref<const std::string&>()));
      if (!v.empty()) return v;
    }
    return {};
  };
  e.Method = pick({"method"});
  e.ServiceGroup = pick({"service_group"});
  e.Trace = pick({"trace"});
  e.ErrorCategory = pick({"error_category", "category"});
  e.Reason = pick({"reason", "error", "message", "detail"});
  return e;
}

std::string RPCError::Error() const {
  std::string m(trim(Message));
  if (m.empty()) m = "remote error";
  std::string r(trim(Reason));
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  if (!r.empty() && lower(r) != lower(m)) m += ": " + r;
  return "jsonrpc error " + std::to_string(Code) + ": " + m;
}

kyn::Error RPCError::ToError() const {
  // Data rides along unchanged so that AsRPCError gives back the same value.
  std::string obj = "{\"code\":" + std::to_string(Code) + ",\"message\":" + jsonString(Message);
  if (!Data.empty()) obj += ",\"data\":" + Data.bytes;
  return kyn::Error(Error(), std::string(kRPCErrorCode) + obj + "}");
}

std::optional<RPCError> AsRPCError(const kyn::Error& err) {
  for (const kyn::Error* e = &err; e; e = e->Cause()) {
    const std::string& code = e->OwnCode();
    if (code.rfind(kRPCErrorCode, 0) != 0) continue;
    std::string wrapped = "{\"error\":" + code.substr(kRPCErrorCode.size()) + "}";
    auto outer = scanObject(wrapped, "error");
    if (!outer) return std::nullopt;
    auto obj = readErrorObject(*outer);
    if (!obj) return std::nullopt;
    return NewRPCError(*obj);
  }
  return std::nullopt;
}

}  // namespace kyn::jsonrpc
