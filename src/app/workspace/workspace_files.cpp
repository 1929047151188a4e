#include "app/workspace/workspace_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/core/path_text.h"
#include "app/search/global_search.h"
#include "app/search/text_fold.h"
#include "app/workspace/workspace_cards.h"
#include "base/files.h"

namespace kyn::app {

namespace fs = std::filesystem;

namespace {

// The zone offset of one hour of time, looked up once per listing: a folder's entries
// mostly share a few hours, and localtime_r is the dearest part of a large listing.
struct zoneCache {
  time_t hour = -1;
  long offset = 0;
};

// RFC 3339 in the local zone, whole seconds.
std::string localRFC3339(time_t t, zoneCache& zone) {
  time_t& cachedHour = zone.hour;
  long& cachedOffset = zone.offset;
  if (t / 3600 != cachedHour) {
    struct tm local {};
    localtime_r(&t, &local);
    cachedHour = t / 3600;
    cachedOffset = local.tm_gmtoff;
  }
  time_t shifted = t + cachedOffset;
  struct tm tm {};
  gmtime_r(&shifted, &tm);
  char buf[40];
  long off = cachedOffset < 0 ? -cachedOffset : cachedOffset;
  int n = cachedOffset == 0 ? snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec)
                            : snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm.tm_year + 1900,
                                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                       cachedOffset < 0 ? '-' : '+', off / 3600, (off % 3600) / 60);
  return std::string(buf, static_cast<size_t>(n));
}

std::string absoluteClean(const std::string& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return {};
  return CleanPath(abs.string());
}

bool lexicallyInside(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (root == "/") return !path.empty() && path.front() == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// The resolved form when the path exists, else the cleaned text.
std::string resolvedForm(const std::string& p) {
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  return ec ? p : real.string();
}

}  // namespace

namespace {

// An entry met by the listing, before it is inspected: enough to place it in listing order.
struct listedName {
  bool isDir = false;
  std::string lower;
  std::string name;
};

// Listing order: folders first, then by lower-cased name, then by exact bytes.
bool listedBefore(const listedName& a, const listedName& b) {
  if (a.isDir != b.isDir) return a.isDir;
  if (a.lower != b.lower) return a.lower < b.lower;
  return a.name < b.name;
}

}  // namespace

Result<DirectoryRead> readDirectoryListing(const std::string& dir, size_t limit) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return Fail("open " + dir + ": " + std::strerror(err), err == ENOENT ? "fs.not_found" : "fs.read_failed");
  }
  DIR* d = fdopendir(fd);
  if (!d) {
    int err = errno;
    close(fd);
    return Fail("open " + dir + ": " + std::strerror(err), "fs.read_failed");
  }
  // The first `limit` names in listing order, kept as a heap whose top is the last of
  // them: a folder of any size costs one pass over its names, and only the entries kept
  // are inspected.
  DirectoryRead out;
  std::vector<listedName> kept;
  while (dirent* de = readdir(d)) {
    std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = de->d_type == DT_DIR;
    if (de->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      isDir = S_ISDIR(st.st_mode);
    }
    if (isDir && isWorkspaceWalkSkipDir(name)) continue;
    listedName entry{isDir, lowerText(name), std::string(name)};
    if (kept.size() < limit) {
      kept.push_back(std::move(entry));
      std::push_heap(kept.begin(), kept.end(), listedBefore);
      continue;
    }
    out.truncated = true;
    if (limit == 0 || !listedBefore(entry, kept.front())) continue;
    std::pop_heap(kept.begin(), kept.end(), listedBefore);
    kept.back() = std::move(entry);
    std::push_heap(kept.begin(), kept.end(), listedBefore);
  }
  std::sort_heap(kept.begin(), kept.end(), listedBefore);
  zoneCache zone;
  out.entries.reserve(kept.size());
  for (const auto& k : kept) {
    struct stat st {};
    // The entry itself: a link to a folder is listed as a file.
    if (fstatat(fd, k.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.entries.push_back({.name = k.name,
                           .isDir = S_ISDIR(st.st_mode),
                           .size = static_cast<int64_t>(st.st_size),
                           .modTime = localRFC3339(st.st_mtim.tv_sec, zone)});
  }
  closedir(d);
  return out;
}

bool pathInsideRoots(const std::string& path, const std::vector<std::string>& roots) {
  std::string form = resolvedForm(path);
  for (const auto& root : roots) {
    if (lexicallyInside(form, resolvedForm(root))) return true;
  }
  return false;
}

Result<std::string> WorkspaceFilesService::resolve(const std::string& raw, const std::vector<std::string>& roots) {
  if (roots.empty()) return Fail(deps_.translate("error.attachment.preview_workspace_required"));
  std::string cleaned = CleanPath(raw);
  auto refused = [&] { return Fail(deps_.translate("error.attachment.preview_text_workspace_only")); };
  if (!cleaned.empty() && cleaned.front() == '/') {
    if (!pathInsideRoots(cleaned, roots)) return refused();
    return cleaned;
  }
  std::string first;
  for (const auto& root : roots) {
    std::string candidate = CleanPath(root + "/" + cleaned);
    if (!pathInsideRoots(candidate, roots)) continue;
    if (PathExists(candidate)) return candidate;
    if (first.empty()) first = candidate;
  }
  if (first.empty()) return refused();
  return first;
}

Result<DirectoryListing> WorkspaceFilesService::ListWorkspaceDirectory(const std::string& rawPath) {
  std::string path = trimSpace(rawPath);
  if (path.empty()) path = ".";
  if (path == ".") {
    if (Id active = deps_.activeWorkspace(); !active.empty()) path = active.str();
  }
  if (path.empty()) return Fail(deps_.translate("error.attachment.path_required"));
  std::vector<std::string> roots;
  for (const auto& r : deps_.roots()) {
    std::string abs = trimSpace(r).empty() ? std::string() : absoluteClean(trimSpace(r));
    if (!abs.empty() && std::find(roots.begin(), roots.end(), abs) == roots.end()) roots.push_back(abs);
  }
  std::string resolved = KYN_TRY(resolve(path, roots));
  auto entries = readDirectoryListing(resolved);
  if (!entries) {
    if (entries.error().Code() == "fs.not_found") {
      for (const auto& root : roots)
        if (sameWorkspacePath(resolved, root)) return DirectoryListing{.path = resolved, .unavailable = true};
    }
    return Fail(entries.error());
  }
  return DirectoryListing{.path = resolved, .entries = std::move(entries->entries), .truncated = entries->truncated};
}

}  // namespace kyn::app
