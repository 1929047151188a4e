/*
 * Swaps the display text of projected tool messages for the stored receipt before a transcript is
 * saved. A first pass looks for projections and returns the request unchanged if there are none;
 * otherwise the stored messages are loaded, indexed by turn and call, and copied over the
 * projections. A projection without a receipt fails the whole save.
 */
#include "coreapi/receipts.h"

#include <map>
#include <string>
#include <utility>

#include "coreapi/text.h"

namespace kyn::coreapi {

namespace {

// Presence of the key decides, not its value: a marker set to false still counts.
bool isProjectedToolMessage(const SessionMessage& m) {
  return m.Role == "tool" && m.Metadata.is_object() && m.Metadata.contains(kProjectedToolResultKey);
}

// Absent and non-string values both give "", so a turn_id of 42 matches a receipt without one.
std::string metadataText(const Json& metadata, const char* key) {
  if (!metadata.is_object()) return {};
  auto it = metadata.find(key);
  if (it == metadata.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

using ReceiptKey = std::pair<std::string, std::string>;  // turn, call

ReceiptKey receiptKey(const SessionMessage& m) {
  return {metadataText(m.Metadata, "turn_id"), metadataText(m.Metadata, "tool_call_id")};
}

}  // namespace

Result<SaveSessionMessagesRequest> PreserveProjectedToolReceipts(const Context& ctx, SaveSessionMessagesRequest request,
                                                                 const SessionMessagesLoader& loader) {
  bool anyProjected = false;
  for (const auto& m : request.Messages) anyProjected = anyProjected || isProjectedToolMessage(m);
  if (!anyProjected) return request;

  LoadSessionMessagesRequest load{request.SessionID, request.WorkspaceRoot};
  auto stored = loader ? loader(ctx, load) : Result<std::vector<SessionMessage>>(Fail("no loader"));
  if (!stored) return Fail(stored.error().Wrap("load canonical tool receipts"));

  // Points into *stored, which must stay unchanged while the map is used.
  std::map<ReceiptKey, const SessionMessage*> receipts;
  for (const auto& m : *stored) {
    if (m.Role != "tool") continue;
    auto key = receiptKey(m);
    if (key.second.empty()) continue;
    if (receipts.contains(key))
      return Fail("ambiguous canonical tool receipt for turn " + Quote(key.first) + " call " + Quote(key.second));
    receipts.emplace(std::move(key), &m);
  }

  // The transcript can be long: restored in place rather than copied.
  for (auto& m : request.Messages) {
    if (!isProjectedToolMessage(m)) continue;
    auto key = receiptKey(m);
    auto it = key.second.empty() ? receipts.end() : receipts.find(key);
    if (it == receipts.end())
      return Fail("canonical tool receipt unavailable for turn " + Quote(key.first) + " call " + Quote(key.second));
    m.Content = it->second->Content;
    m.ImagePaths = it->second->ImagePaths;
  }
  return request;
}

}  // namespace kyn::coreapi
