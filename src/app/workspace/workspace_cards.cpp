/*
 * Builds the cards that describe local workspaces, remote workspaces and worktrees from adapter
 * records and session cards. Local paths are compared by workspacePathKey, not by their text:
 * pathList drops repeats by key, workspaceDisplayNames maps keys to names, and the card builders
 * look up counts and sessions by the same key. The list comes either from a state snapshot or from
 * session cards alone; the merge and active helpers then adjust a finished list to one workspace.
 */
#include "app/workspace/workspace_cards.h"

#include <algorithm>
#include <set>

#include "app/core/bridge_shared.h"
#include "app/core/path_text.h"

namespace kyn::app {

namespace {

// Trailing slashes go first, or the parent of "/a/b/" would come out as "/a/b" instead of "/a". A
// bare "b" gives "." and "/b" gives "/".
std::string parentOf(std::string_view path) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return cleanPath(p.substr(0, slash));
}

// True for what is left of a path without a real last element, which would tell the user nothing
// as a name.
bool unusableName(std::string_view name) {
  return name == "." || name == "/" || trimSpace(name).empty();
}

// Appends trimmed paths whose key is new.
struct pathList {
  std::vector<std::string> paths;
  std::set<std::string> keys;
  // The first spelling of a path wins and keeps its place; later ones with the same key are
  // dropped, as is a path whose key is empty.
  void add(std::string_view path) {
    std::string key = workspacePathKey(path);
    if (key.empty() || !keys.insert(key).second) return;
    paths.push_back(trimSpace(path));
  }
};
}  // namespace

std::string workspaceBaseName(std::string_view path) {
  std::string trimmed = trimSpace(path);
  std::string base = lastElement(trimmed);
  return unusableName(base) ? trimmed : base;
}

std::vector<std::string> orderedWorkspacePaths(const std::vector<adapter::WorkspaceSnapshot>& entries,
                                               std::string_view active, std::string_view defaultWorkspace) {
  std::string defaultKey = workspacePathKey(defaultWorkspace);
  // An empty default matches nothing, so no entry is held back for it.
  auto isDefault = [&](std::string_view p) { return !defaultKey.empty() && workspacePathKey(p) == defaultKey; };
  pathList out;
  for (const auto& e : entries) {
    // The default is held back here and added at the end, whatever its place in the entries.
    // Entries /d, /a with active /b and default /d give /a, /b, /d.
    if (!isDefault(e.Path)) out.add(e.Path);
  }
  if (!isDefault(active)) out.add(active);
  out.add(defaultWorkspace);
  return out.paths;
}

std::map<std::string, std::string> workspaceDisplayNames(const std::vector<std::string>& paths) {
  std::map<std::string, int> seen;
  // Counting needs a full pass before any name is chosen, since the first of two equal names must
  // be extended too. The same folder listed twice would count as a clash, so callers pass lists
  // without repeats.
  for (const auto& p : paths) seen[workspaceBaseName(p)]++;
  std::map<std::string, std::string> names;
  for (const auto& p : paths) {
    std::string key = workspacePathKey(p);
    if (key.empty()) continue;
    std::string base = workspaceBaseName(p);
    std::string name = base;
    if (seen[base] > 1) {
      std::string parent = lastElement(parentOf(trimSpace(p)));
      // /x/app and /y/app become "app (x)" and "app (y)". Where the parent has no usable name, the
      // whole path is shown instead.
      name = unusableName(parent) ? trimSpace(p) : base + " (" + parent + ")";
    }
    names[key] = name;
  }
  return names;
}

std::vector<WorkspaceCard> workspaceCardsFromSnapshot(const std::vector<adapter::WorkspaceSnapshot>& entries,
                                                      std::string_view foreground, std::string_view active,
                                                      std::string_view defaultWorkspace) {
  struct remembered {
    int64_t sessionCount = 0;
    std::string currentSessionID;
    std::string name;
  };
  std::map<std::string, remembered> byKey;
  // Points into `entries`, which stays unchanged for the whole call.
  std::map<std::string, const adapter::WorkspaceSnapshot*> first;
  for (const auto& e : entries) {
    std::string key = workspacePathKey(e.Path);
    if (key.empty()) continue;
    // When several entries share a key, the last one decides the count and the current session,
    // and the last name that isn't blank is kept.
    auto& r = byKey[key];
    r.sessionCount = e.SessionCount;
    r.currentSessionID = trimSpace(e.CurrentSessionID);
    if (std::string name = trimSpace(e.Name); !name.empty()) r.name = name;
    // emplace leaves an existing key alone, so trust and the active flag come from the first entry
    // with that key, unlike the values above.
    first.emplace(key, &e);
  }
  auto paths = orderedWorkspacePaths(entries, active, defaultWorkspace);
  auto names = workspaceDisplayNames(paths);
  std::string defaultKey = workspacePathKey(defaultWorkspace);

  std::vector<WorkspaceCard> cards;
  for (const auto& p : paths) {
    std::string key = workspacePathKey(p);
    WorkspaceCard c;
    c.kind = "local";
    c.path = p;
    auto r = byKey.find(key);
    // A name given by the snapshot goes before the one derived from the path.
    c.name = r != byKey.end() && !r->second.name.empty() ? r->second.name : names[key];
    auto f = first.find(key);
    c.trusted = f != first.end() && f->second->Trusted;
    // Any of three signs is enough: the active path, the foreground path or the entry's own flag.
    // They can point at different folders.
    c.active =
        sameWorkspacePath(p, active) || sameWorkspacePath(p, foreground) || (f != first.end() && f->second->Active);
    c.removable = key != defaultKey;
    if (r != byKey.end()) {
      c.sessionCount = r->second.sessionCount;
      c.currentSessionId = r->second.currentSessionID;
    }
    cards.push_back(std::move(c));
  }
  return cards;
}

std::vector<WorkspaceCard> localWorkspaceCardsForBootstrap(const std::vector<SessionCard>& sessions,
                                                           std::string_view active, std::string_view currentSessionID,
                                                           std::string_view defaultWorkspace) {
  auto cleaned = [](std::string_view p) {
    std::string t = trimSpace(p);
    return t.empty() ? t : cleanPath(t);
  };
  std::string def = cleaned(defaultWorkspace);
  pathList list;
  // Order matters, as pathList keeps it: the active workspace, then the default, then the
  // sessions' folders in the order they first appear.
  list.add(cleaned(active));
  list.add(def);
  for (const auto& s : sessions) list.add(cleaned(s.workspacePath));
  auto names = workspaceDisplayNames(list.paths);

  std::string current = trimSpace(currentSessionID);
  std::map<std::string, int64_t> counts;
  std::map<std::string, std::string> currentByKey;
  for (const auto& s : sessions) {
    std::string key = workspacePathKey(s.workspacePath);
    if (key.empty()) continue;
    counts[key]++;
    // Only the folder that holds the current session gets its ID; the other cards end up with an
    // empty one.
    if (!current.empty() && trimSpace(s.id) == current) currentByKey[key] = current;
  }
  std::string defaultKey = workspacePathKey(def);
  std::vector<WorkspaceCard> cards;
  for (const auto& p : list.paths) {
    std::string key = workspacePathKey(p);
    WorkspaceCard c;
    c.kind = "local";
    // Session cards are the only source here, so each card is marked trusted without a lookup.
    c.trusted = true;
    c.path = p;
    c.name = names[key];
    c.active = sameWorkspacePath(p, active);
    c.removable = key != defaultKey;
    // A folder without sessions, such as an unused default, gets 0 because operator[] creates the
    // missing entry.
    c.sessionCount = counts[key];
    c.currentSessionId = currentByKey[key];
    cards.push_back(std::move(c));
  }
  return cards;
}

std::vector<WorkspaceCard> mergeBootstrapWorkspaceCards(std::vector<WorkspaceCard> cards, std::string_view workspace,
                                                        std::string_view sessionID) {
  std::string ws = trimSpace(workspace);
  std::string id = trimSpace(sessionID);
  std::string key = workspacePathKey(ws);
  if (key.empty()) {
    // Without a workspace there is nothing to match or add; only the active flags are recomputed.
    withActiveWorkspaceCards(cards, ws);
    return cards;
  }
  bool matched = false;
  for (auto& c : cards) {
    c.active = workspacePathKey(c.path) == key;
    if (c.active) {
      // Replaces the card's earlier session even when `id` is blank.
      c.currentSessionId = id;
      matched = true;
    }
  }
  // A workspace that isn't listed yet is appended as a trusted, removable card, so the result has
  // a card for it.
  if (!matched) {
    WorkspaceCard c;
    c.path = ws;
    c.name = workspaceBaseName(ws);
    c.trusted = c.active = c.removable = true;
    c.currentSessionId = id;
    cards.push_back(std::move(c));
  }
  // Sets the flags again by sameWorkspacePath, so that comparison has the last word over the key
  // comparison in the loop.
  withActiveWorkspaceCards(cards, ws);
  return cards;
}

// Overwrites the flag on each card, which also clears earlier active ones. The vector is changed
// in place and returned by reference.
std::vector<WorkspaceCard>& withActiveWorkspaceCards(std::vector<WorkspaceCard>& cards, std::string_view workspace) {
  for (auto& c : cards) c.active = sameWorkspacePath(workspace, c.path);
  return cards;
}

// The first matching card decides. A blank workspace and one without a card both give an empty
// string.
std::string workspaceCurrentSessionID(const std::vector<WorkspaceCard>& cards, std::string_view workspace) {
  if (trimSpace(workspace).empty()) return {};
  for (const auto& c : cards) {
    if (sameWorkspacePath(c.path, workspace)) return trimSpace(c.currentSessionId);
  }
  return {};
}

WorkspaceCard remoteWorkspaceCard(const adapter::RemoteWorkspace& r, std::string_view active) {
  WorkspaceCard c;
  c.kind = "remote";
  c.trusted = c.removable = true;
  c.id = r.ID;
  c.platform = r.Platform;
  c.repoUrl = r.RepoURL;
  c.owner = r.Owner;
  c.repo = r.Repo;
  c.branch = r.Branch;
  c.defaultBranch = r.DefaultBranch;
  c.account = r.Account;
  c.exists = r.Exists;
  c.path = r.LocalPath;
  // The name falls back in steps: the repository name, the last element of the local path, then
  // the repository URL when the path gives "." or nothing.
  c.name = trimSpace(r.Repo);
  if (c.name.empty()) c.name = lastElement(trimSpace(r.LocalPath));
  if (c.name == "." || trimSpace(c.name).empty()) c.name = trimSpace(r.RepoURL);
  c.active = r.Active || sameWorkspacePath(r.LocalPath, active);
  return c;
}

RemoteRepoState remoteRepoStateCard(const adapter::RemoteRepoState& r) {
  // The values are matched by position, so their order must follow the fields of RemoteRepoState.
  // The empty braces leave updatedAt blank.
  RemoteRepoState s{r.Mode,          r.Platform,  r.RepoURL,      r.Owner,       r.Repo, r.DefaultBranch,
                    r.WorkingBranch, r.LocalPath, r.AccountLogin, r.AccountName, {}};
  // A zero time keeps updatedAt empty instead of being formatted as a date.
  if (!r.UpdatedAt.IsZero()) s.updatedAt = FormatRFC3339(localTime(r.UpdatedAt));
  return s;
}

WorktreeCard worktreeCard(const adapter::Worktree& w) {
  WorktreeCard c;
  c.name = trimSpace(w.Name);
  // A worktree with a blank name is shown by its folder, so "/w/fix" gives "fix".
  if (c.name.empty()) c.name = lastElement(trimSpace(w.Path));
  c.path = trimSpace(w.Path);
  c.branch = trimSpace(w.Branch);
  c.head = trimSpace(w.Head);
  c.active = w.Active;
  c.removable = w.Removable;
  return c;
}

}  // namespace kyn::app
