#pragma once
// Message shapes of the kyn-core link: request, response and notification without a
// version member, request ids kept as their raw JSON text, and the error value of an
// error reply.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/text.h"

namespace kyn::jsonrpc {

class ParsedJSON;  // jsonrpc/parsed.h

// The exact bytes of a JSON value as it arrived; empty means absent.
struct RawMessage {
  std::string bytes;
  // The same value as the frame's parse built it, when it came in a frame and that
  // parser took it (it refuses numbers beyond 64 bits). Whoever changes `bytes` drops it.
  std::shared_ptr<const ParsedJSON> parsed;
  bool empty() const { return bytes.empty(); }
  friend bool operator==(const RawMessage& a, const RawMessage& b) { return a.bytes == b.bytes; }
};

class RequestID {
 public:
  RequestID() = default;
  // Parses the JSON text of an id (string or number); `null` and blank give the zero id.
  static Result<RequestID> Parse(std::string_view json);
  static RequestID FromRaw(std::string raw) {
    RequestID id;
    id.raw_ = std::move(raw);
    return id;
  }

  bool IsZero() const;
  // Empty for the zero id, the decoded text of a string id, the digits of a number.
  std::string String() const;
  // `null` for the zero id, else the raw text.
  std::string MarshalJSON() const;
  const std::string& Raw() const { return raw_; }
  friend bool operator==(const RequestID&, const RequestID&) = default;

 private:
  std::string raw_;
};

RequestID NumberID(int64_t n);

struct Request {
  RequestID ID;
  std::string Method;
  RawMessage Params;
  std::string Trace;
  Status Validate() const;
};

struct Notification {
  std::string Method;
  RawMessage Params;
  std::string Trace;
  Status Validate() const;
};

// The error object of a response.
struct Error {
  int64_t Code = 0;
  std::string Message;
  RawMessage Data;
};

struct Response {
  RequestID ID;
  RawMessage Result;
  std::optional<jsonrpc::Error> Error;
  std::string Trace;
  Status Validate() const;
};

enum class MessageKind { Request, Notification, Response };
// "request", "notification", "response".
std::string_view KindName(MessageKind k);

struct DecodedMessage {
  // Written out, not defaulted: GCC fills the whole of a value-initialised one (its three
  // optionals' storage) with zeros first, some 500 bytes on every frame read.
  DecodedMessage() {}
  MessageKind Kind = MessageKind::Response;
  std::optional<jsonrpc::Request> Request;
  std::optional<jsonrpc::Notification> Notification;
  std::optional<jsonrpc::Response> Response;
};

// Receiver of notifications; its error is only advisory.
using NotificationHandler = std::function<Status(const Context&, const Notification&)>;

// The error value an error reply becomes. Carried inside a kyn::Error (ToError) and
// recovered from one, also through wraps, with AsRPCError.
struct RPCError {
  int64_t Code = 0;
  std::string Message;
  RawMessage Data;
  std::string Method;
  std::string ServiceGroup;
  std::string Trace;
  std::string ErrorCategory;
  std::string Reason;

  // "jsonrpc error <code>: <message>[: <reason>]".
  std::string Error() const;
  kyn::Error ToError() const;
};

std::optional<RPCError> NewRPCError(const std::optional<jsonrpc::Error>& obj);
// The RPCError that `err` is or wraps.
std::optional<RPCError> AsRPCError(const kyn::Error& err);

// Params of a request: nothing, raw JSON bytes (sent unchanged) or a value to encode.
class Params {
 public:
  Params() = default;
  Params(RawMessage raw) : v_(std::move(raw)) {}
  Params(Json value) : v_(std::move(value)) {}
  template <class T>
  requires(!std::is_same_v<std::decay_t<T>, RawMessage> && !std::is_same_v<std::decay_t<T>, Json> &&
           !std::is_same_v<std::decay_t<T>, Params> && requires(const T& t) { Json(t); }) Params(const T& value)
      : v_(Json(value)) {}

  // The bytes to send as `params`; empty when the member is to be left out.
  Result<RawMessage> Encode() const;

 private:
  std::variant<std::monostate, RawMessage, Json> v_;
};

// Decodes one message. A message that fails validation comes back with the error.
struct DecodeResult {
  // Written out for the same reason as DecodedMessage's.
  DecodeResult() {}
  DecodeResult(std::optional<DecodedMessage> message, Status err) : Message(std::move(message)), Err(std::move(err)) {}
  std::optional<DecodedMessage> Message;
  Status Err;
};
DecodeResult Decode(std::string_view bytes);
// As Decode, taking the frame's buffer over: a result that is most of the frame keeps
// its bytes where they are.
DecodeResult DecodeFrame(std::string body);
// Spare capacity frames are read with, so that a result kept in the frame's buffer
// can be parsed in place by a parser that reads a little past the end.
inline constexpr size_t kFramePadding = 64;

Result<Request> NewRequest(const RequestID& id, std::string_view method, const Params& params);
// "kyn-<unix seconds, hex, 8+ digits><process counter, hex, 8+ digits>".
std::string GenerateTraceID();

// Compact JSON in member order, omitting empty members.
std::string Marshal(const Request& r);
std::string Marshal(const Notification& n);
std::string Marshal(const Response& r);
std::string Marshal(const jsonrpc::Error& e);

// Removes white space outside strings from valid JSON text.
std::string CompactJSON(std::string_view json);
// Double-quoted text with backslash escapes, for error messages.
using kyn::Quote;

}  // namespace kyn::jsonrpc
