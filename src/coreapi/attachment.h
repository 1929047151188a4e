#pragma once
// Encoded attachment carried by a turn request.

#include <string>

#include "base/json.h"

namespace kyn::coreapi {

struct Attachment {
  std::string Name;  // "name", omitted when empty
  std::string Path;  // "path": a file path, or an encoded image's base64 content
  std::string MIME;  // "mime", omitted when empty
  std::string Kind;  // "kind", omitted when empty

  bool operator==(const Attachment&) const = default;
};

void to_json(Json& j, const Attachment& v);
void from_json(const Json& j, Attachment& v);

}  // namespace kyn::coreapi
