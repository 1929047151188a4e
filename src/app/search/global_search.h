#pragma once
// The palette's global search: session titles and previews, their messages and
// the active workspace's files; a bounded, case-insensitive substring search.

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

inline constexpr size_t kSearchMaxHits = 40;
inline constexpr size_t kSearchMaxSessions = 40;
inline constexpr size_t kSearchMaxMessages = 400;
inline constexpr size_t kSearchMaxMessageHits = 40;
inline constexpr size_t kSearchMaxFiles = 4000;
inline constexpr size_t kSearchMaxContentReads = 80;
inline constexpr int64_t kSearchMaxContentBytes = 131072;

// Folders the listing hides and the global search does not enter; exact names.
inline constexpr std::array<std::string_view, 18> workspaceWalkSkipDirs = {
    ".git", ".hg", ".svn",  "node_modules", "vendor",      "target", "dist",    "build", "out",
    "bin",  "obj", ".venv", "venv",         "__pycache__", ".idea",  ".vscode", ".next", ".cache"};
inline bool isWorkspaceWalkSkipDir(std::string_view name) {
  return std::find(workspaceWalkSkipDirs.begin(), workspaceWalkSkipDirs.end(), name) != workspaceWalkSkipDirs.end();
}

struct GlobalSearchHit {
  std::string kind;
  std::string id;
  std::string title;
  std::string detail;
  std::string sessionId;
  std::string messageId;
  std::string workspace;
  std::string path;
  std::string snippet;
  bool operator==(const GlobalSearchHit&) const = default;
};

struct GlobalSearchResult {
  std::string query;
  std::vector<GlobalSearchHit> hits;
  bool truncated = false;
};

KYN_RECORD_FIELDS(GlobalSearchHit, KYN_FIELD(kind), KYN_FIELD(id), KYN_FIELD(title), KYN_FIELD(detail),
                  KYN_FIELD(sessionId, json::Emit::OmitEmpty), KYN_FIELD(messageId, json::Emit::OmitEmpty),
                  KYN_FIELD(workspace, json::Emit::OmitEmpty), KYN_FIELD(path, json::Emit::OmitEmpty),
                  KYN_FIELD(snippet, json::Emit::OmitEmpty));
KYN_RECORD_FIELDS(GlobalSearchResult, KYN_FIELD(query), KYN_FIELD(hits), KYN_FIELD(truncated));

// The text around a match of `queryChars` characters that starts at byte `at`, a character
// boundary: 40 characters before, 80 after, line feeds as blanks, at most 160 characters.
std::string snippetAround(std::string_view text, size_t at, size_t queryChars);

struct FileSearchOutcome {
  std::vector<GlobalSearchHit> hits;
  bool truncated = false;
};
// `lowerQuery` is already lower-cased. Links are never followed into folders,
// and a linked file is read only when it resolves inside the workspace.
FileSearchOutcome searchWorkspaceFiles(const std::string& workspace, const std::string& lowerQuery);

struct SearchSession {
  std::string id;
  std::string title;
  std::string preview;
};

// A message as the search reads it: its search text already joined.
struct SearchMessage {
  std::string id;
  std::string role;
  std::string text;
};

struct SearchDeps {
  std::function<std::string()> activeWorkspace;
  // kyn-core's workspaces, then the workspaces of its sessions, in its order.
  std::function<std::vector<std::string>()> runtimeWorkspaces;
  std::function<Result<std::vector<SearchSession>>(const std::string& workspace)> listSessions;
  // The copy in memory when the session is loaded there and has messages.
  std::function<std::optional<std::vector<SearchMessage>>(const std::string& sessionID)> memoryMessages;
  std::function<Result<std::vector<SearchMessage>>(const std::string& workspace, const std::string& sessionID)>
      storedMessages;
};

class SearchService {
 public:
  explicit SearchService(SearchDeps deps) : deps_(std::move(deps)) {}
  Result<GlobalSearchResult> GlobalSearch(const std::string& query);

 private:
  std::vector<std::string> searchWorkspaces(const std::string& active);

  SearchDeps deps_;
};

}  // namespace kyn::app
