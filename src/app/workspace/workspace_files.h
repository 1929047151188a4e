#pragma once
// One folder of the workspace file tree: sub-folders first, then files, without
// the bulky tool and build folders, and never outside the workspace roots.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/id/id.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

struct DirectoryEntry {
  std::string name;
  bool isDir = false;
  int64_t size = 0;
  std::string modTime;
  bool operator==(const DirectoryEntry&) const = default;
};
KYN_RECORD_FIELDS(DirectoryEntry, KYN_FIELD(name), KYN_FIELD(isDir), KYN_FIELD(size), KYN_FIELD(modTime));

struct DirectoryListing {
  std::string path;
  std::vector<DirectoryEntry> entries;
  bool unavailable = false;
  // The folder holds more entries than a listing carries; the first ones in listing order
  // are given. Omitted when false.
  bool truncated = false;
};
KYN_RECORD_FIELDS(DirectoryListing, KYN_FIELD(path), KYN_FIELD(entries), KYN_FIELD(unavailable, json::Emit::OmitEmpty),
                  KYN_FIELD(truncated, json::Emit::OmitEmpty));

// At most this many entries a listing, as the search walk stops at this many files: a
// folder of hundreds of thousands of entries is neither sent whole nor shown whole.
inline constexpr size_t kDirectoryListingLimit = 4000;

struct DirectoryRead {
  std::vector<DirectoryEntry> entries;
  bool truncated = false;
};

// Listing order: folders first, then by lower-cased name; equal lower-cased names by exact
// bytes. The first `limit` entries of one folder in listing order, `truncated` when it holds more;
// only those are inspected. The error carries the code "fs.not_found" when the folder does
// not exist.
Result<DirectoryRead> readDirectoryListing(const std::string& dir, size_t limit = kDirectoryListingLimit);

// Whether `path` lies inside one of `roots` once both have their links resolved
// (a path that does not exist yet is compared as written).
bool pathInsideRoots(const std::string& path, const std::vector<std::string>& roots);

struct WorkspaceFilesDeps {
  std::function<Id()> activeWorkspace;
  // The folders the listing may read, the active workspace among them.
  std::function<std::vector<std::string>()> roots;
  std::function<std::string(std::string_view)> translate;
};

class WorkspaceFilesService {
 public:
  explicit WorkspaceFilesService(WorkspaceFilesDeps deps) : deps_(std::move(deps)) {}
  Result<DirectoryListing> ListWorkspaceDirectory(const std::string& path);

 private:
  // The absolute, cleaned path of a request; relative paths are taken against the roots.
  Result<std::string> resolve(const std::string& path, const std::vector<std::string>& roots);

  WorkspaceFilesDeps deps_;
};

}  // namespace kyn::app
