/*
 * Writes transcript messages to JSON and reads them back, with metadata values common to several
 * messages held once and put in place only on writing. sharedValue decides whether a member stands
 * for a shared value, and lookup, resolving, comparing and writing all ask it, so they agree.
 * to_json copies from a const message, while EncodeConsuming moves text and metadata out of the
 * messages it is given.
 */
#include "coreapi/session_message.h"

#include <type_traits>

#include "coreapi/codec.h"
#include "coreapi/receipts.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;

namespace {

// The shared value standing for a member, or null when the member is its own.
const Json* sharedValue(const Json& value, const std::shared_ptr<const Json>& shared, std::string_view key) {
  // Only a null member defers to the shared object. With {"a":null,"b":1} and shared
  // {"a":5,"b":9}, a yields 5 while b keeps its own 1.
  if (!value.is_null() || !shared || !shared->is_object()) return nullptr;
  auto it = shared->find(key);
  return it == shared->end() ? nullptr : &*it;
}

// One body for copying a message into JSON and for moving it there.
template <class M>
void putSessionMessage(Json& j, M&& v) {
  j = Json::object();
  j["role"] = v.Role;
  PutOmitEmpty(j, "type", v.Type);
  if (!v.Content.empty()) j["content"] = std::forward<M>(v).Content;
  wire::PutTime(j, "time", v.Time);
  PutOmitEmpty(j, "image_paths", v.ImagePaths);
  // The keys come from Metadata alone: a member found only in SharedMetadata is not written, and
  // an empty Metadata writes nothing even if shared values exist.
  if (v.Metadata.is_object() && !v.Metadata.empty()) {
    if (!v.SharedMetadata) {
      j["metadata"] = std::forward<M>(v).Metadata;
    } else if constexpr (std::is_const_v<std::remove_reference_t<M>>) {
      // A const message cannot be filled in, so a resolved copy is built.
      j["metadata"] = ResolvedMetadata(v.Metadata, v.SharedMetadata);
    } else {
      // The message is being given up, so shared values are copied into its own metadata before
      // the whole object is moved out. Only values are replaced, never keys, which keeps the
      // iteration valid.
      for (auto& [key, value] : v.Metadata.items()) {
        if (const Json* s = sharedValue(value, v.SharedMetadata, key)) value = *s;
      }
      j["metadata"] = std::move(v.Metadata);
    }
  }
  if (v.ChangeSet) j["changeSet"] = *v.ChangeSet;
  if (v.Rollback) j["rollback"] = *v.Rollback;
}

}  // namespace

// Returns a reference into metadata, into the shared object or to a static null, so the caller
// must keep both arguments alive while using it. An absent member and one that is null in both
// places look the same.
const Json& MetadataMember(const Json& metadata, const std::shared_ptr<const Json>& shared, std::string_view key) {
  static const Json null;
  if (!metadata.is_object()) return null;
  auto it = metadata.find(key);
  if (it == metadata.end()) return null;
  const Json* s = sharedValue(*it, shared, key);
  return s ? *s : *it;
}

Json ResolvedMetadata(const Json& metadata, const std::shared_ptr<const Json>& shared) {
  if (!shared || !metadata.is_object()) return metadata;
  Json out = Json::object();
  for (const auto& [key, value] : metadata.items()) {
    const Json* s = sharedValue(value, shared, key);
    out[key] = s ? *s : value;
  }
  return out;
}

bool SameMetadata(const Json& a, const std::shared_ptr<const Json>& sharedA, const Json& b,
                  const std::shared_ptr<const Json>& sharedB) {
  if (sharedA == sharedB) return a == b;
  // Equal sizes let the loop below test only one iterator for the end. Members are paired by
  // position, so the same keys in another order count as different.
  if (!a.is_object() || !b.is_object() || a.size() != b.size()) return a == b;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia.key() != ib.key()) return false;
    const Json* sa = sharedValue(*ia, sharedA, ia.key());
    const Json* sb = sharedValue(*ib, sharedB, ib.key());
    if (!(sa ? *sa : *ia).operator==(sb ? *sb : *ib)) return false;
  }
  return true;
}

SessionMessage::SessionMessage(const SessionMessage&) = default;
SessionMessage::SessionMessage(SessionMessage&&) noexcept = default;
SessionMessage& SessionMessage::operator=(const SessionMessage&) = default;
SessionMessage& SessionMessage::operator=(SessionMessage&&) noexcept = default;
SessionMessage::~SessionMessage() {
  ReleaseTree(Metadata);
}

// ChangeSet and Rollback compare as pointers, which stay equal between copies of one message.
bool SessionMessage::operator==(const SessionMessage& o) const {
  return Role == o.Role && Type == o.Type && Content == o.Content && Time == o.Time && ImagePaths == o.ImagePaths &&
         SameMetadata(Metadata, SharedMetadata, o.Metadata, o.SharedMetadata) && ChangeSet == o.ChangeSet &&
         Rollback == o.Rollback;
}

void to_json(Json& j, const SessionMessage& v) {
  putSessionMessage(j, v);
}

// Leaves SharedMetadata alone, so a fresh message ends up with its metadata values inline.
// ChangeSet and Rollback are replaced only when their record is read.
void from_json(const Json& j, SessionMessage& v) {
  Get(j, "role", v.Role);
  Get(j, "type", v.Type);
  Get(j, "content", v.Content);
  wire::GetTime(j, "time", v.Time);
  Get(j, "image_paths", v.ImagePaths);
  wire::GetObject(j, "metadata", v.Metadata);
  std::optional<MessageChangeSet> cs;
  if (wire::GetRecord(j, "changeSet", cs)) v.ChangeSet = std::make_shared<MessageChangeSet>(std::move(*cs));
  std::optional<TurnRollback> rb;
  if (wire::GetRecord(j, "rollback", rb)) v.Rollback = std::make_shared<TurnRollback>(std::move(*rb));
}

Json EncodeConsuming(SaveSessionMessagesRequest&& v) {
  Json j = Json::object();
  PutOmitEmpty(j, "session_id", v.SessionID);
  PutOmitEmpty(j, "workspace_root", v.WorkspaceRoot);
  if (v.Messages.empty()) return j;
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(v.Messages.size());
  for (auto& m : v.Messages) {
    Json e;
    // The move selects the consuming path; afterwards the vector still has its elements, but their
    // content and metadata are spent.
    putSessionMessage(e, std::move(m));
    list.push_back(std::move(e));
  }
  j["messages"] = std::move(list);
  return j;
}

}  // namespace kyn::coreapi
