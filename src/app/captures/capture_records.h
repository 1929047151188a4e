#pragma once
// A capture as the front end sees it: kyn-core's entry with its members trimmed,
// the content kept exactly as stored.

#include <string>

#include "app/id/id.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::coreapi {
struct CaptureEntry;
}

namespace kyn::app {

struct CaptureCard {
  Id id;
  std::string title;
  std::string content;
  Id sourceSessionId;
  Id sourceMessageId;
  std::string sourceSessionTitle;
  std::string workspacePath;
  std::string createdAt;
  std::string updatedAt;
  bool operator==(const CaptureCard&) const = default;
};

KYN_RECORD_FIELDS(CaptureCard, KYN_FIELD(id), KYN_FIELD(title), KYN_FIELD(content), KYN_FIELD(sourceSessionId),
                  KYN_FIELD(sourceMessageId), KYN_FIELD(sourceSessionTitle), KYN_FIELD(workspacePath),
                  KYN_FIELD(createdAt), KYN_FIELD(updatedAt));

CaptureCard captureCardFromEntry(const coreapi::CaptureEntry& e);

}  // namespace kyn::app
