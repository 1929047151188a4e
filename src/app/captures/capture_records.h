#pragma once
// A capture as the front end sees it: kyn-core's entry with its members trimmed,
// the content kept exactly as stored.

#include <string>

#include "base/json.h"

namespace kyn::coreapi {
struct CaptureEntry;
}

namespace kyn::app {

struct CaptureCard {
  std::string id;
  std::string title;
  std::string content;
  std::string sourceSessionId;
  std::string sourceMessageId;
  std::string sourceSessionTitle;
  std::string workspacePath;
  std::string createdAt;
  std::string updatedAt;
  bool operator==(const CaptureCard&) const = default;
};

void to_json(Json& j, const CaptureCard& c);
void from_json(const Json& j, CaptureCard& c);

CaptureCard captureCardFromEntry(const coreapi::CaptureEntry& e);

}  // namespace kyn::app
