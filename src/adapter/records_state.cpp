/*
 * Writes a transcript message as JSON with its shared metadata resolved, and defines copying,
 * comparison and destruction for the records that hold messages.
 */
#include "adapter/records_state.h"

namespace kyn::adapter {

void to_json(Json& j, const SessionMessage& v) {
  j = Json::object();
  j["Role"] = v.Role;
  j["Type"] = v.Type;
  j["Content"] = v.Content;
  j["Time"] = v.Time;
  j["ImagePaths"] = v.ImagePaths.empty() ? Json() : Json(v.ImagePaths);
  // Null, empty or non-object metadata adds no key at all, unlike ImagePaths, whose key is there
  // even without images.
  if (v.Metadata.is_object() && !v.Metadata.empty())
    j["metadata"] = coreapi::ResolvedMetadata(v.Metadata, v.SharedMetadata);
}

// The destructor below suppresses the implicit moves, so they are spelled out; without them a
// growing vector of messages would copy its elements.
SessionMessage::SessionMessage(const SessionMessage&) = default;
SessionMessage::SessionMessage(SessionMessage&&) noexcept = default;
SessionMessage& SessionMessage::operator=(const SessionMessage&) = default;
SessionMessage& SessionMessage::operator=(SessionMessage&&) noexcept = default;
SessionMessage::~SessionMessage() {
  ReleaseTree(Metadata);
}

bool SessionMessage::operator==(const SessionMessage& o) const {
  return Role == o.Role && Type == o.Type && Content == o.Content && Time == o.Time && ImagePaths == o.ImagePaths &&
         coreapi::SameMetadata(Metadata, SharedMetadata, o.Metadata, o.SharedMetadata) && ChangeSet == o.ChangeSet &&
         Rollback == o.Rollback;
}

KYN_RECORD_MEMBERS_DEFAULT(RuntimeSnapshot);
bool RuntimeSnapshot::operator==(const RuntimeSnapshot&) const = default;

}  // namespace kyn::adapter
