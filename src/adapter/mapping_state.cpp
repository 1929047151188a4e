/*
 * Builds the application's snapshots, messages, session metadata and worktrees from kyn-core's
 * records, and turns messages and attachments the other way. Each list function applies a
 * single-record mapping to its elements, and the runtime snapshot is put together from those same
 * mappings. How text is treated depends on the record: workspaces, sessions and messages keep it
 * as sent, agents, session metadata and worktrees are trimmed, and tasks do either. Messages can
 * be copied or taken apart, with the same result.
 */
#include "adapter/mapping_state.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "adapter/core_handle.h"
#include "adapter/map_list.h"
#include "coreapi/text.h"

namespace kyn::adapter {

using coreapi::Trim;

namespace {

// Kept as sent, as in the session mapping, so a workspace's path still equals the WorkspacePath
// its sessions carry: " /w " stays " /w " in both.
WorkspaceSnapshot workspaceSnapshotFromCoreAPI(const coreapi::WorkspaceSnapshot& in) {
  return WorkspaceSnapshot{in.Path, in.Name, in.Trusted, in.Active, in.SessionCount, in.CurrentSessionID};
}

AgentSnapshot agentFromCoreAPI(const coreapi::Agent& in) {
  return AgentSnapshot{Trim(in.ID),     Trim(in.ParentAgentID), Trim(in.RoleID), Trim(in.Task),
                       Trim(in.Status), in.CreatedAt,           in.UpdatedAt};
}

// With trim false the texts stay as sent, for the state snapshot; with trim true " t1 " becomes
// "t1", for a task list on its own. Times and flags are the same in both.
BackgroundTask taskFromCoreAPI(const coreapi::TaskSnapshot& in, bool trim) {
  auto text = [trim](const std::string& s) { return trim ? Trim(s) : s; };
  BackgroundTask out;
  out.ID = text(in.ID);
  out.Status = text(in.Status);
  out.StartedAt = in.StartedAt;
  out.Label = text(in.Label);
  out.CanKill = in.CanKill;
  out.Workspace = text(in.Workspace);
  return out;
}

}  // namespace

SessionSnapshot sessionSnapshotFromCoreAPI(const coreapi::SessionSnapshot& in) {
  SessionSnapshot out;
  out.ID = in.ID;
  out.WorkspacePath = in.WorkspacePath;
  out.Title = in.Title;
  out.Preview = in.Preview;
  out.Source = in.Source;
  out.Archived = in.Archived;
  out.UpdatedAt = in.UpdatedAt;
  out.Running = in.Running;
  out.NeedsAttention = in.NeedsAttention;
  out.MessageCount = in.MessageCount;
  out.PendingPrompts = in.PendingPrompts;
  out.Active = in.Active;
  return out;
}

RuntimeSnapshot runtimeSnapshotFromCoreAPI(const coreapi::StateSnapshot& in) {
  RuntimeSnapshot out;
  out.ForegroundWorkspace = in.ForegroundWorkspace;
  out.Workspaces = MapList<WorkspaceSnapshot>(in.Workspaces, workspaceSnapshotFromCoreAPI);
  out.Sessions = MapList<SessionSnapshot>(in.Sessions, sessionSnapshotFromCoreAPI);
  // Without a current session the optional stays unset, which readers can tell from a session
  // whose fields are all empty.
  if (in.CurrentSession) out.CurrentSession = sessionSnapshotFromCoreAPI(*in.CurrentSession);
  // The input is const, so this picks the copying overload and the caller's snapshot keeps its
  // messages.
  out.Messages = sessionMessagesFromCoreAPI(in.Messages);
  out.Tasks =
      MapList<BackgroundTask>(in.Tasks, [](const coreapi::TaskSnapshot& t) { return taskFromCoreAPI(t, false); });
  out.Agents = MapList<AgentSnapshot>(in.Agents, agentFromCoreAPI);
  return out;
}

std::vector<BackgroundTask> BackgroundTasksFromCoreAPI(const std::vector<coreapi::TaskSnapshot>& in) {
  return MapList<BackgroundTask>(in, [](const coreapi::TaskSnapshot& t) { return taskFromCoreAPI(t, true); });
}

namespace {

// One body for copying a wire record and for taking it apart.
template <class M>
SessionMessage sessionMessageFromCoreAPI(M&& m) {
  // M is a const reference when copying and a plain type when taking apart. Forwarding m again and
  // again is sound because each use moves out one member only, and no member is read after it was
  // moved.
  SessionMessage out;
  out.Role = std::forward<M>(m).Role;
  out.Type = std::forward<M>(m).Type;
  out.Content = std::forward<M>(m).Content;
  out.Time = m.Time;
  out.ImagePaths = std::forward<M>(m).ImagePaths;
  // Metadata needs its own branch because it is rewritten, not just carried: empty objects become
  // null either way. The first branch builds a new tree, the second reuses the one in the wire
  // record.
  if constexpr (std::is_const_v<std::remove_reference_t<M>>)
    out.Metadata = cloneSessionMessageMetadata(m.Metadata);
  else
    out.Metadata = takeSessionMessageMetadata(std::move(m.Metadata));
  out.SharedMetadata = std::forward<M>(m).SharedMetadata;
  out.ChangeSet = std::forward<M>(m).ChangeSet;
  out.Rollback = std::forward<M>(m).Rollback;
  return out;
}

}  // namespace

std::vector<SessionMessage> sessionMessagesFromCoreAPI(const std::vector<coreapi::SessionMessage>& in) {
  return MapList<SessionMessage>(in, [](const coreapi::SessionMessage& m) { return sessionMessageFromCoreAPI(m); });
}

// Leaves the caller's vector at its old size with moved-from records in it, so the caller should
// clear or drop it, not read it.
std::vector<SessionMessage> sessionMessagesFromCoreAPI(std::vector<coreapi::SessionMessage>&& in) {
  std::vector<SessionMessage> out;
  out.reserve(in.size());
  // The named parameter and its elements are lvalues, so without this std::move the template would
  // not see an rvalue and the texts would be copied.
  for (auto& m : in) out.push_back(sessionMessageFromCoreAPI(std::move(m)));
  return out;
}

std::vector<coreapi::SessionMessage> coreAPISessionMessages(const std::vector<SessionMessage>& in) {
  return MapList<coreapi::SessionMessage>(in, [](const SessionMessage& m) {
    coreapi::SessionMessage out;
    out.Role = m.Role;
    out.Type = m.Type;
    out.Content = m.Content;
    out.Time = m.Time;
    out.ImagePaths = m.ImagePaths;
    // Goes through the same clone as the other direction, so an empty object in the application's
    // metadata reaches kyn-core as null.
    out.Metadata = cloneSessionMessageMetadata(m.Metadata);
    // Immutable, and shared in the form it is written in.
    out.SharedMetadata = m.SharedMetadata;
    out.ChangeSet = m.ChangeSet;
    out.Rollback = m.Rollback;
    return out;
  });
}

std::string coreAPIMetadataString(const Json& metadata, std::string_view key) {
  if (!metadata.is_object() || metadata.empty()) return {};
  auto it = metadata.find(key);
  // A value of another type counts as absent: a model of 1 gives "", not "1".
  if (it == metadata.end() || !it->is_string()) return {};
  return Trim(it->get_ref<const std::string&>());
}

int64_t coreAPIMetadataInt(const Json& metadata, std::string_view key) {
  if (!metadata.is_object()) return 0;
  auto it = metadata.find(key);
  // Never throws on a wrong type. 3.9 gives 3, 1e300 gives the largest int64_t, and the string "7"
  // gives 0.
  return it == metadata.end() ? 0 : json::SaturatedInteger<int64_t>(*it);
}

// The order of the list is the priority; with no time set, or an empty list, the result is the
// zero time.
Time firstNonZeroCoreAPITime(std::initializer_list<Time> times) {
  for (const auto& t : times)
    if (!t.IsZero()) return t;
  return Time{};
}

std::string normalizeSessionSandboxMode(std::string_view mode) {
  // Must come before normalizing, which gives a mode name even to text it does not know. A session
  // that recorded no mode keeps "".
  if (coreapi::TrimSpace(mode).empty()) return {};
  return normalizeSandboxMode(mode);
}

SessionMeta sessionMetaFromCoreAPI(const coreapi::Session& in) {
  SessionMeta out;
  out.ID = Trim(in.ID);
  // The creation time stands in for a session that has no update time.
  out.SavedAt = firstNonZeroCoreAPITime({in.UpdatedAt, in.CreatedAt});
  out.Model = coreAPIMetadataString(in.Metadata, "model");
  out.Summary = coreAPIMetadataString(in.Metadata, "summary");
  out.Preview = coreAPIMetadataString(in.Metadata, "preview");
  out.Title = coreAPIMetadataString(in.Metadata, "title");
  out.Rounds = coreAPIMetadataInt(in.Metadata, "rounds");
  out.Tokens = coreAPIMetadataInt(in.Metadata, "tokens");
  out.SandboxMode = normalizeSessionSandboxMode(coreAPIMetadataString(in.Metadata, "sandbox_mode"));
  return out;
}

std::vector<SessionMeta> sessionMetasFromCoreAPI(const std::vector<coreapi::Session>& in) {
  return MapList<SessionMeta>(in, sessionMetaFromCoreAPI);
}

Worktree worktreeFromCoreAPI(const coreapi::Worktree& in) {
  return Worktree{Trim(in.Name), Trim(in.Path), Trim(in.Branch), Trim(in.Head), in.Active, in.Removable};
}

std::vector<Worktree> worktreesFromCoreAPI(const std::vector<coreapi::Worktree>& in) {
  return MapList<Worktree>(in, worktreeFromCoreAPI);
}

Result<attachments::PreparedInput> CoreAPITurnInput(std::string_view input, const std::vector<Attachment>& in) {
  std::vector<attachments::File> files;
  files.reserve(in.size());
  for (const auto& a : in) {
    // Trimmed before the test, so a path of blanks only is skipped like an empty one.
    std::string path = Trim(a.Path);
    if (path.empty()) continue;
    files.push_back(attachments::File{Trim(a.Name), std::move(path), Trim(a.MIME), Trim(a.Kind)});
  }
  // The input goes on untrimmed, and files may be empty here if every path was blank.
  return attachments::PrepareInput(input, files);
}

}  // namespace kyn::adapter
