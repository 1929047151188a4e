#pragma once
// The wire text of a decoded message, whatever its kind: what the link targets re-decode.

#include <string>

#include "jsonrpc/message.h"

namespace kyn::fuzz {

inline std::string MarshalDecoded(const jsonrpc::DecodedMessage& m) {
  switch (m.Kind) {
    case jsonrpc::MessageKind::Request:
      return jsonrpc::Marshal(*m.Request);
    case jsonrpc::MessageKind::Notification:
      return jsonrpc::Marshal(*m.Notification);
    case jsonrpc::MessageKind::Response:
      return jsonrpc::Marshal(*m.Response);
  }
  return {};
}

}  // namespace kyn::fuzz
