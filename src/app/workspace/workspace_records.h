/*
 * Defines plain value types and, next to each, the field list that turns it into JSON. Equality is
 * defaulted and covers every member, while the JSON holds just what the list names. A new member
 * therefore has to be added in both places, or it would be compared but never reach the page.
 */
#pragma once
// The workspace records the page shows: workspace cards, the remote repository and
// the worktrees.

#include <cstdint>
#include <string>

#include "base/record_fields.h"

namespace kyn::app {

// The remote-only members are left out of the JSON when empty or false.
struct WorkspaceCard {
  std::string path;
  std::string name;
  std::string kind;
  // A false flag here is still written, so the page can count on the key being present.
  bool trusted = false;
  bool active = false;
  bool removable = false;
  // Written even when it is 0.
  int64_t sessionCount = 0;
  // A card without a current session has no such key in its JSON.
  std::string currentSessionId;
  std::string platform;
  std::string repoUrl;
  std::string owner;
  std::string repo;
  std::string branch;
  std::string defaultBranch;
  std::string account;
  // False is left out, so a missing key and false mean the same to a reader.
  bool exists = false;
  std::string id;
  friend bool operator==(const WorkspaceCard&, const WorkspaceCard&) = default;
};
// OmitEmpty is set per field; a field without it keeps its key at its default value.
KYN_RECORD_FIELDS(WorkspaceCard, KYN_FIELD(path), KYN_FIELD(name), KYN_FIELD(kind), KYN_FIELD(trusted),
                  KYN_FIELD(active), KYN_FIELD(removable), KYN_FIELD(sessionCount),
                  KYN_FIELD(currentSessionId, json::Emit::OmitEmpty), KYN_FIELD(platform, json::Emit::OmitEmpty),
                  KYN_FIELD(repoUrl, json::Emit::OmitEmpty), KYN_FIELD(owner, json::Emit::OmitEmpty),
                  KYN_FIELD(repo, json::Emit::OmitEmpty), KYN_FIELD(branch, json::Emit::OmitEmpty),
                  KYN_FIELD(defaultBranch, json::Emit::OmitEmpty), KYN_FIELD(account, json::Emit::OmitEmpty),
                  KYN_FIELD(exists, json::Emit::OmitEmpty), KYN_FIELD(id, json::Emit::OmitEmpty));

// Separate from adapter::RemoteRepoState, which the workspace service reads from kyn-core.
struct RemoteRepoState {
  std::string mode;
  std::string platform;
  std::string repoUrl;
  std::string owner;
  std::string repo;
  std::string defaultBranch;
  std::string workingBranch;
  std::string localPath;
  std::string accountLogin;
  std::string accountName;
  std::string updatedAt;
  friend bool operator==(const RemoteRepoState&, const RemoteRepoState&) = default;
};
// No field asks for OmitEmpty, so unknown values appear as empty strings.
KYN_RECORD_FIELDS(RemoteRepoState, KYN_FIELD(mode), KYN_FIELD(platform), KYN_FIELD(repoUrl), KYN_FIELD(owner),
                  KYN_FIELD(repo), KYN_FIELD(defaultBranch), KYN_FIELD(workingBranch), KYN_FIELD(localPath),
                  KYN_FIELD(accountLogin), KYN_FIELD(accountName), KYN_FIELD(updatedAt));

struct WorktreeCard {
  std::string name;
  std::string path;
  std::string branch;
  std::string head;
  bool active = false;
  bool removable = false;
  friend bool operator==(const WorktreeCard&, const WorktreeCard&) = default;
};
// The keys stay the same for each worktree, whatever its values.
KYN_RECORD_FIELDS(WorktreeCard, KYN_FIELD(name), KYN_FIELD(path), KYN_FIELD(branch), KYN_FIELD(head), KYN_FIELD(active),
                  KYN_FIELD(removable));

}  // namespace kyn::app
