/*
 * Decodes session messages and state snapshots straight from simdjson's DOM into records, without
 * first building a Json tree of the whole answer. The text overloads parse with one parser per
 * thread and pass the root to the element overloads, which walk the members and pick a reader by
 * name. When simdjson refuses a text, treeDecode parses it again through ParseJson. An element
 * points into its parser's buffers, so values are copied out before that thread parses again. Json
 * values are built for metadata members and for callers that ask for a tree.
 */
#include "coreapi/bulk_decode.h"

#include <simdjson.h>

#include <algorithm>

#include "base/text.h"
#include "coreapi/codec.h"

namespace kyn::coreapi {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Each member is read as codec.h reads it from a tree: the last member of a name
// decides, and one of an odd type leaves its field at the zero value.

void readString(element e, std::string& out) {
  // Filled only when get() reports success, which is error code 0. The true branch below is
  // therefore the failure, and it clears the text so that a later odd duplicate wipes an earlier
  // value. The view points into the parser, hence the copy by assign.
  std::string_view v;
  if (e.get_string().get(v))
    out.clear();
  else
    out.assign(v);
}

// Zeroes the result first, so strings, booleans, null and numbers the helpers cannot deliver all
// end as 0.
void readInt(element e, int64_t& out) {
  out = 0;
  switch (e.type()) {
    case element_type::INT64:
      out = e.get_int64().value_unsafe();
      break;
    // simdjson gives this type only to integers above the int64 range, from 9223372036854775808
    // on; smaller ones come as INT64.
    case element_type::UINT64:
      out = json::Integer<int64_t>(Json(e.get_uint64().value_unsafe())).value_or(0);
      break;
    // A number written with a fraction or exponent comes here even when whole: 3.0 is a DOUBLE.
    case element_type::DOUBLE:
      out = json::Truncated<int64_t>(e.get_double().value_unsafe()).value_or(0);
      break;
    default:
      break;
  }
}

void readBool(element e, bool& out) {
  // The type check has to come first: value_unsafe skips the error check and is only valid on a
  // real boolean.
  out = e.is_bool() && e.get_bool().value_unsafe();
}

void readTime(element e, Time& out) {
  // Reset before the two ways out below, so a non-string or a text that is no RFC 3339 time leaves
  // the zero time.
  out = Time{};
  std::string_view v;
  if (e.get_string().get(v)) return;
  if (auto t = ParseRFC3339(v)) out = *t;
}

// Collects into a local list and hands it over only when complete. For ["a", 1] the early return
// leaves out empty and not holding just "a".
void readStrings(element e, std::vector<std::string>& out) {
  out.clear();
  if (!e.is_array()) return;
  simdjson::dom::array a = e.get_array().value_unsafe();
  std::vector<std::string> v;
  v.reserve(a.size());
  for (element s : a) {
    std::string_view text;
    if (s.get_string().get(text)) return;  // one odd entry loses the list, as a tree read does
    v.emplace_back(text);
  }
  out = std::move(v);
}

// The tree a parse of the same text gives: non-negative integers unsigned, negative
// ones signed, member order kept, the last duplicate winning. Each node is made where
// it will live (a member, an item, the caller's value) through this conversion, which
// the compiler elides: no node is moved, no null made to be overwritten, no text copied
// twice.
struct treeOf {
  element e;
  // Extra room for members the caller means to add. It reaches only the outermost object: items
  // and nested values are wrapped with the default 0.
  size_t spareMembers = 0;
  operator Json() const;
};

// Builds an object with unique names by writing to its member list directly. For
// {"a":1,"b":2,"a":3} the result is a:3, b:2: the later value replaces the earlier one in its
// first position.
Json objectTree(simdjson::dom::object o, size_t spareMembers) {
  Json out(Json::value_t::object);  // not Json::object(): that goes through an initializer list
  // Grown once: the members' keys are const, so each regrowth would copy them all.
  auto& members = *out.get_ptr<Json::object_t*>();
  members.reserve(o.size() + spareMembers);
  for (auto [key, value] : o) {
    // emplace_back on the member list does not look for an equal name, so this scan is what keeps
    // names unique. It is linear per member, hence quadratic in the size of one object.
    auto same = std::find_if(members.begin(), members.end(), [&](const auto& m) { return SameText(m.first, key); });
    if (same != members.end())
      same->second = treeOf{value};
    else
      members.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(treeOf{value}));
  }
  return out;
}

Json arrayTree(simdjson::dom::array a) {
  // Starts as an empty array, not null, so that get_ptr below yields the item list and [] stays
  // [].
  Json out(Json::value_t::array);
  auto& items = *out.get_ptr<Json::array_t*>();
  items.reserve(a.size());
  for (element v : a) items.emplace_back(treeOf{v});
  return out;
}

treeOf::operator Json() const {
  switch (e.type()) {
    case element_type::OBJECT:
      return objectTree(e.get_object().value_unsafe(), spareMembers);
    case element_type::ARRAY:
      return arrayTree(e.get_array().value_unsafe());
    case element_type::STRING:
      return Json(e.get_string().value_unsafe());
    case element_type::INT64: {
      int64_t v = e.get_int64().value_unsafe();
      // simdjson reports 5 as INT64, but the tree holds it as unsigned 5; -5 stays signed. Without
      // the cast, code asking for an unsigned number would see different types from the two parse
      // paths.
      return v < 0 ? Json(v) : Json(static_cast<uint64_t>(v));
    }
    case element_type::UINT64:
      return Json(e.get_uint64().value_unsafe());
    case element_type::DOUBLE:
      return Json(e.get_double().value_unsafe());
    case element_type::BOOL:
      return Json(e.get_bool().value_unsafe());
    // A JSON null lands here and becomes a null Json.
    default:
      return Json();
  }
}

// Anything but an object becomes null, so a metadata field filled here holds either an object or
// null.
void readObject(element e, Json& out) {
  if (e.is_object())
    out = treeOf{e};
  else
    out = Json();
}

// Every caller reads into a record just made: a member not sent stays at its zero value
// without resetting the whole record first.
template <class Fn>
void eachMember(element e, Fn&& member) {
  // A value that is not an object reads as a record with nothing sent, not as an error; callers
  // that want an error check the type beforehand.
  if (!e.is_object()) return;
  simdjson::dom::object o = e.get_object().value_unsafe();
  // Members come in document order, repeats included. Since each field reader overwrites its
  // target, the last one decides: {"path":"a","path":5} ends with an empty path.
  for (auto [key, value] : o) member(key, value);
}

// Gives each array entry a record in its own position. An entry that is no object keeps its
// default record, so [{...}, 5] yields two records and the order is unchanged. Clearing before
// resizing matters when the member is repeated: the records are then new, as eachMember expects.
template <class T, class Fn>
void readRecords(element e, std::vector<T>& out, Fn&& record) {
  out.clear();
  if (!e.is_array()) return;
  simdjson::dom::array a = e.get_array().value_unsafe();
  out.resize(a.size());
  size_t i = 0;
  for (element v : a) record(v, out[i++]);
}

// Names that match no test are ignored, so a member added by the sender does no harm. This holds
// for the readers below as well.
void readChangedFile(element e, ChangedFile& v) {
  eachMember(e, [&](std::string_view k, element m) {
    if (SameText(k, "path")) readString(m, v.Path);
    if (SameText(k, "status")) readString(m, v.Status);
    if (SameText(k, "additions")) readInt(m, v.Additions);
    if (SameText(k, "deletions")) readInt(m, v.Deletions);
    if (SameText(k, "diff")) readString(m, v.Diff);
    if (SameText(k, "truncated")) readBool(m, v.Truncated);
  });
}

// The additions and deletions here are the sender's own totals; they are not summed from Files or
// compared with them.
void readChangeSet(element e, MessageChangeSet& v) {
  eachMember(e, [&](std::string_view k, element m) {
    if (SameText(k, "id")) readString(m, v.ID);
    if (SameText(k, "workspacePath")) readString(m, v.WorkspacePath);
    if (SameText(k, "createdAt")) readString(m, v.CreatedAt);
    if (SameText(k, "summary")) readString(m, v.Summary);
    if (SameText(k, "additions")) readInt(m, v.Additions);
    if (SameText(k, "deletions")) readInt(m, v.Deletions);
    if (SameText(k, "truncated")) readBool(m, v.Truncated);
    if (SameText(k, "files")) readRecords(m, v.Files, readChangedFile);
  });
}

// Reads the content and hashes as plain text: the base64 is not decoded and neither hash is
// checked.
void readRollbackFile(element e, RollbackFileSnapshot& v) {
  eachMember(e, [&](std::string_view k, element m) {
    if (SameText(k, "path")) readString(m, v.Path);
    if (SameText(k, "existedBefore")) readBool(m, v.ExistedBefore);
    if (SameText(k, "contentBase64")) readString(m, v.ContentBase64);
    if (SameText(k, "contentHash")) readString(m, v.ContentHash);
    if (SameText(k, "postHash")) readString(m, v.PostHash);
    if (SameText(k, "unsupportedReason")) readString(m, v.UnsupportedReason);
  });
}

// unsupportedReason exists at two levels, here for the whole turn and in each file's snapshot, and
// each is read into its own record.
void readRollback(element e, TurnRollback& v) {
  eachMember(e, [&](std::string_view k, element m) {
    if (SameText(k, "userMessageId")) readString(m, v.UserMessageID);
    if (SameText(k, "assistantMessageId")) readString(m, v.AssistantMessageID);
    if (SameText(k, "workspacePath")) readString(m, v.WorkspacePath);
    if (SameText(k, "createdAt")) readString(m, v.CreatedAt);
    if (SameText(k, "unsupported")) readBool(m, v.Unsupported);
    if (SameText(k, "unsupportedReason")) readString(m, v.UnsupportedReason);
    if (SameText(k, "files")) readRecords(m, v.Files, readRollbackFile);
  });
}

// Only an object member makes the shared part; anything else leaves it out.
template <class T, class Fn>
void readShared(element e, std::shared_ptr<T>& out, Fn&& record) {
  // Dropped first, so a repeated member with null removes what an earlier one made. The new record
  // is filled before it is published through out.
  out.reset();
  if (!e.is_object()) return;
  auto v = std::make_shared<T>();
  record(e, *v);
  out = std::move(v);
}

// Reads one message. A new member belongs under the case of its name's exact length, such as 11
// for "image_paths"; placed under any other count it would never match and its field would
// silently stay empty.
void readMessage(element e, SessionMessage& v) {
  eachMember(e, [&](std::string_view k, element m) {
    // Told apart by length first: a page holds hundreds of messages.
    switch (k.size()) {
      case 4:
        if (SameText(k, "role"))
          readString(m, v.Role);
        else if (SameText(k, "type"))
          readString(m, v.Type);
        else if (SameText(k, "time"))
          readTime(m, v.Time);
        break;
      case 7:
        if (SameText(k, "content")) readString(m, v.Content);
        break;
      case 8:
        if (SameText(k, "metadata"))
          readObject(m, v.Metadata);
        else if (SameText(k, "rollback"))
          readShared(m, v.Rollback, readRollback);
        break;
      case 9:
        // Builds a change set only for messages that carry one; the others keep a null pointer.
        if (SameText(k, "changeSet")) readShared(m, v.ChangeSet, readChangeSet);
        break;
      case 11:
        if (SameText(k, "image_paths")) readStrings(m, v.ImagePaths);
        break;
      default:
        break;
    }
  });
}

void readWorkspace(element e, WorkspaceSnapshot& v) {
  eachMember(e, [&](std::string_view k, element m) {
    if (SameText(k, "path")) readString(m, v.Path);
    if (SameText(k, "name")) readString(m, v.Name);
    if (SameText(k, "trusted")) readBool(m, v.Trusted);
    if (SameText(k, "active")) readBool(m, v.Active);
    if (SameText(k, "session_count")) readInt(m, v.SessionCount);
    if (SameText(k, "current_session_id")) readString(m, v.CurrentSessionID);
  });
}

// Serves both the entries of "sessions" and the single "current_session" of a snapshot.
void readSession(element e, SessionSnapshot& v) {
  eachMember(e, [&](std::string_view k, element m) {
    if (SameText(k, "id")) readString(m, v.ID);
    if (SameText(k, "workspace_path")) readString(m, v.WorkspacePath);
    if (SameText(k, "title")) readString(m, v.Title);
    if (SameText(k, "preview")) readString(m, v.Preview);
    if (SameText(k, "source")) readString(m, v.Source);
    if (SameText(k, "archived")) readBool(m, v.Archived);
    if (SameText(k, "updated_at")) readTime(m, v.UpdatedAt);
    if (SameText(k, "running")) readBool(m, v.Running);
    if (SameText(k, "needs_attention")) readBool(m, v.NeedsAttention);
    if (SameText(k, "message_count")) readInt(m, v.MessageCount);
    if (SameText(k, "pending_prompts")) readInt(m, v.PendingPrompts);
    if (SameText(k, "active")) readBool(m, v.Active);
  });
}

void readTask(element e, TaskSnapshot& v) {
  eachMember(e, [&](std::string_view k, element m) {
    if (SameText(k, "id")) readString(m, v.ID);
    if (SameText(k, "kind")) readString(m, v.Kind);
    if (SameText(k, "status")) readString(m, v.Status);
    if (SameText(k, "started_at")) readTime(m, v.StartedAt);
    if (SameText(k, "updated_at")) readTime(m, v.UpdatedAt);
    if (SameText(k, "ended_at")) readTime(m, v.EndedAt);
    if (SameText(k, "label")) readString(m, v.Label);
    if (SameText(k, "summary")) readString(m, v.Summary);
    if (SameText(k, "can_kill")) readBool(m, v.CanKill);
    if (SameText(k, "can_resume")) readBool(m, v.CanResume);
    if (SameText(k, "can_close")) readBool(m, v.CanClose);
    if (SameText(k, "workspace")) readString(m, v.Workspace);
    // Keeps the metadata as a Json tree, since its members have no fixed shape here.
    if (SameText(k, "metadata")) readObject(m, v.Metadata);
  });
}

void readAgent(element e, Agent& v) {
  eachMember(e, [&](std::string_view k, element m) {
    if (SameText(k, "id")) readString(m, v.ID);
    if (SameText(k, "parent_agent_id")) readString(m, v.ParentAgentID);
    if (SameText(k, "role_id")) readString(m, v.RoleID);
    if (SameText(k, "task")) readString(m, v.Task);
    if (SameText(k, "status")) readString(m, v.Status);
    if (SameText(k, "created_at")) readTime(m, v.CreatedAt);
    if (SameText(k, "updated_at")) readTime(m, v.UpdatedAt);
  });
}

// Top of the snapshot walk: each list member goes through readRecords with the reader for its
// type.
void readSnapshot(element e, StateSnapshot& v) {
  eachMember(e, [&](std::string_view k, element m) {
    if (SameText(k, "foreground_workspace")) readString(m, v.ForegroundWorkspace);
    if (SameText(k, "workspaces")) readRecords(m, v.Workspaces, readWorkspace);
    if (SameText(k, "sessions")) readRecords(m, v.Sessions, readSession);
    if (SameText(k, "current_session")) {
      // Reset, then emplaced only for an object, so null means no current session. The emplace
      // also makes the new record that readSession relies on.
      v.CurrentSession.reset();
      if (m.is_object()) readSession(m, v.CurrentSession.emplace());
    }
    if (SameText(k, "messages")) readRecords(m, v.Messages, readMessage);
    if (SameText(k, "tasks")) readRecords(m, v.Tasks, readTask);
    if (SameText(k, "agents")) readRecords(m, v.Agents, readAgent);
  });
}

std::string_view typeName(element e) {
  switch (e.type()) {
    case element_type::OBJECT:
      return "object";
    case element_type::ARRAY:
      return "array";
    case element_type::STRING:
      return "string";
    case element_type::BOOL:
      return "boolean";
    case element_type::NULL_VALUE:
      return "null";
    // The signed, unsigned and floating types share this name, as JSON itself has one number type.
    default:
      return "number";
  }
}

// Hands out this thread's parser. Parsing with it again invalidates elements from its previous
// parse, so a caller has to finish with one document before it starts the next.
simdjson::dom::parser& threadParser() {
  thread_local simdjson::dom::parser parser;
  // A rare huge answer does not pin its buffers for the rest of the thread's life.
  constexpr size_t kKeep = size_t{32} << 20;
  // Tested on the next call, not right after the big parse. After a 40 MiB answer the capacity
  // exceeds 33554432 bytes, and the following call starts over with an empty parser.
  if (parser.capacity() > kKeep) parser = simdjson::dom::parser();
  return parser;
}

// The tree path, for what this parser refuses: its errors are the ones callers know,
// and it takes numbers beyond 64 bits that this parser rejects.
template <class T>
Result<T> treeDecode(const std::string& json) {
  // Parses the text from the start; nothing of the refused simdjson parse is reused.
  auto j = ParseJson(json);
  if (!j) return Fail(j.error());
  // A T with a value_type, as std::vector has, is decoded as a list of that type; other types are
  // decoded as a single record.
  if constexpr (requires { typename T::value_type; })
    return DecodeList<typename T::value_type>(*j);
  else
    return Decode<T>(*j);
}

}  // namespace

// A null root is an empty list, while another non-array is an error. The element must still be
// backed by its parser during the call; the returned messages no longer need it.
Result<std::vector<SessionMessage>> DecodeSessionMessages(const element& doc) {
  if (doc.is_null()) return std::vector<SessionMessage>{};
  if (!doc.is_array()) return Fail("decode result: expected a JSON array, got " + std::string(typeName(doc)));
  simdjson::dom::array list = doc.get_array().value_unsafe();
  std::vector<SessionMessage> out(list.size());
  size_t i = 0;
  for (element e : list) {
    // Stricter than the nested lists: [null] gives one default message, but [1] fails the whole
    // decode with "got number".
    if (!e.is_object() && !e.is_null())
      return Fail("decode result: expected a JSON object in the list, got " + std::string(typeName(e)));
    readMessage(e, out[i++]);
  }
  return out;
}

Result<std::vector<SessionMessage>> DecodeSessionMessages(const std::string& json) {
  // Empty text counts as no messages; it is not valid JSON, so parsing it would give an error
  // instead.
  if (json.empty()) return std::vector<SessionMessage>{};
  element doc;
  // A non-zero error code means simdjson refused the text, for example for an integer beyond 64
  // bits, and the slower path then decides between result and error.
  if (threadParser().parse(json).get(doc)) return treeDecode<std::vector<SessionMessage>>(json);
  return DecodeSessionMessages(doc);
}

// Unlike the decoders, this does not fall back by itself: nullopt tells the caller that simdjson
// refused the text, without saying why.
std::optional<Json> FastParseTree(std::string_view json) {
  element doc;
  // The last argument lets simdjson copy the text into a padded buffer of its own, because it
  // reads past the end and a string_view promises no bytes there.
  if (threadParser().parse(json.data(), json.size(), true).get(doc)) return std::nullopt;
  return treeOf{doc};
}

// Copies a parsed value into a tree that outlives the parser. spareMembers has an effect only when
// the value is an object; with 3 members and 2 spare, room for 5 is reserved, so two additions
// need no regrowth.
Json TreeOf(const element& value, size_t spareMembers) {
  return treeOf{value, spareMembers};
}

// Null gives a default snapshot and another non-object an error. Below the root the readers are
// lenient: a "tasks" member that is a string leaves an empty list and does not fail.
Result<StateSnapshot> DecodeStateSnapshot(const element& doc) {
  if (doc.is_null()) return StateSnapshot{};
  if (!doc.is_object()) return Fail("decode result: expected a JSON object, got " + std::string(typeName(doc)));
  StateSnapshot out;
  readSnapshot(doc, out);
  return out;
}

Result<StateSnapshot> DecodeStateSnapshot(const std::string& json) {
  if (json.empty()) return StateSnapshot{};
  element doc;
  // On refusal the same text goes to treeDecode, which for this type reads one record and not a
  // list.
  if (threadParser().parse(json).get(doc)) return treeDecode<StateSnapshot>(json);
  return DecodeStateSnapshot(doc);
}

}  // namespace kyn::coreapi
