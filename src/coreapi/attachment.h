#pragma once
// Encoded attachment carried by a turn request.

#include <string>

#include "base/record_fields.h"

namespace kyn::coreapi {

struct Attachment {
  std::string Name;  // "name", omitted when empty
  std::string Path;  // "path": a file path, or an encoded image's base64 content
  std::string MIME;  // "mime", omitted when empty
  std::string Kind;  // "kind", omitted when empty

  bool operator==(const Attachment&) const = default;
};
KYN_RECORD_FIELDS(Attachment, json::Field("name", &Self::Name, json::Emit::OmitEmpty), json::Field("path", &Self::Path),
                  json::Field("mime", &Self::MIME, json::Emit::OmitEmpty),
                  json::Field("kind", &Self::Kind, json::Emit::OmitEmpty));

}  // namespace kyn::coreapi
