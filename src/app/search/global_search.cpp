#include "app/search/global_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/search/text_fold.h"
#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"

namespace kyn::app {

namespace {

constexpr const char* kUntitledSession = "未命名会话";

// Whole file into `out` when it is at most `limit` bytes; false when unreadable. `size` is what
// fstat said: reading stops there without a last read to meet the end, since a file that grew
// since would have given more than that in the same read.
bool readSmallFile(int fd, int64_t size, int64_t limit, std::string& out) {
  // One byte past the limit tells a file that grew past it; the buffer is reused from file to
  // file and never zero-filled.
  bool ok = true;
  out.resize_and_overwrite(static_cast<size_t>(limit) + 1, [&](char* p, size_t cap) {
    size_t got = 0;
    while (got < cap) {
      ssize_t n = read(fd, p + got, cap - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        return size_t{0};
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
      if (got == static_cast<size_t>(size)) break;
    }
    return got;
  });
  return ok && out.size() <= static_cast<size_t>(limit);
}

bool insideRoot(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          (root == "/" || path[root.size()] == '/'));
}

struct fileWalk {
  const std::string& query;
  std::string workspace;
  std::string realRoot;  // the workspace with its links resolved
  bool truncated = false;
  size_t examined = 0;
  bool stopped = false;
  const size_t queryChars = utf8::CountRunes(query);
  std::vector<GlobalSearchHit> hits;
  // Files whose content was read (binary ones are not counted), and the buffer they are read
  // into, reused from file to file. The walk reads them itself: the content read is capped
  // small enough that a reader thread cost more CPU (its start, its memory, handing files
  // over) than the time it saved.
  size_t contentReads = 0;
  std::string buf;

  // A linked file may point anywhere: read it only when it resolves inside the workspace.
  bool linkTargetReadable(const std::string& abs, int64_t& size) {
    char real[PATH_MAX];
    if (!realpath(abs.c_str(), real)) return false;
    if (!insideRoot(real, realRoot)) return false;
    struct stat st {};
    if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<int64_t>(st.st_size);
    return true;
  }

  // `st` is the entry's lstat, or null for an entry listed as a regular file, which is only
  // opened (its size then comes from the open file) or, past the content limit, stat-ed when
  // the answer still matters.
  void file(int dirfd, const std::string& name, const std::string& rel, const struct stat* st) {
    if (examined >= kSearchMaxFiles) {
      truncated = true;
      stopped = true;
      return;
    }
    ++examined;
    std::string base = std::filesystem::path(rel).filename().string();
    size_t at = lowerText(rel).find(query);
    if (at != std::string::npos) {
      hits.push_back(
          {.kind = "file", .id = "file:" + rel, .title = base, .detail = rel, .workspace = workspace, .path = rel});
      return;
    }
    // Past the content limit a file only matters for telling that one was left unread.
    if (contentReads >= kSearchMaxContentReads && truncated) return;
    struct stat listed {};
    if (!st && contentReads >= kSearchMaxContentReads) {
      if (fstatat(dirfd, name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0) return;
      st = &listed;
    }
    int64_t size = -1;
    if (st) {
      size = static_cast<int64_t>(st->st_size);
      if (S_ISLNK(st->st_mode)) {
        if (!linkTargetReadable(workspace + "/" + rel, size)) return;
      } else if (!S_ISREG(st->st_mode)) {
        return;
      }
      if (size < 1 || size > kSearchMaxContentBytes) return;
      if (contentReads >= kSearchMaxContentReads) {
        // Matched by path only: its content may hold hits the user is never shown.
        truncated = true;
        return;
      }
    }
    // Regular files never block, so the descriptor stays non-blocking: a FIFO or device that
    // took the file's place is never waited on, and is refused below.
    const bool link = st && S_ISLNK(st->st_mode);  // its target was checked above
    UniqueFd fd(openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (link ? 0 : O_NOFOLLOW)));
    if (!fd) return;
    struct stat opened {};
    if (fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
    if (!st) {
      size = static_cast<int64_t>(opened.st_size);
      if (size < 1 || size > kSearchMaxContentBytes) return;
    }
    bool whole = readSmallFile(fd.Get(), static_cast<int64_t>(opened.st_size), kSearchMaxContentBytes, buf);
    fd.Reset();
    if (!whole) return;
    ContentMatch match = findFoldedInContent(buf, query);
    // A binary file is not counted as read.
    if (match.binary) return;
    ++contentReads;
    if (match.at == std::string_view::npos) return;
    hits.push_back({.kind = "file",
                    .id = "file:" + rel,
                    .title = base,
                    .detail = "内容匹配 · " + rel,
                    .workspace = workspace,
                    .path = rel,
                    .snippet = snippetAround(buf, match.at, queryChars)});
  }

  void folder(int fd, const std::string& rel) {
    DIR* d = fdopendir(fd);
    if (!d) {
      close(fd);
      return;
    }
    // The listing's type spares a stat of each folder and regular file; other and unknown types
    // are stat-ed.
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (dirent* de = readdir(d)) {
      std::string_view n = de->d_name;
      if (n != "." && n != "..") entries.emplace_back(n, de->d_type);
    }
    std::sort(entries.begin(), entries.end());
    int dirfd = dirfd_of(d);
    for (const auto& [name, type] : entries) {
      if (stopped) break;
      std::string childRel = rel.empty() ? name : rel + "/" + name;
      if (type == DT_REG) {
        file(dirfd, name, childRel, nullptr);
        continue;
      }
      struct stat st {};
      if (type != DT_DIR && fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (type == DT_DIR || S_ISDIR(st.st_mode)) {
        if (isWorkspaceWalkSkipDir(name)) continue;
        int child = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) continue;
        folder(child, childRel);
        continue;
      }
      file(dirfd, name, childRel, &st);
    }
    closedir(d);
  }

  FileSearchOutcome outcome() { return {.hits = std::move(hits), .truncated = truncated}; }

  static int dirfd_of(DIR* d) { return ::dirfd(d); }
};

std::vector<GlobalSearchHit>& appendCapped(GlobalSearchResult& r, std::vector<GlobalSearchHit>& hits) {
  for (auto& h : hits) {
    if (r.hits.size() >= kSearchMaxHits) {
      r.truncated = true;
      break;
    }
    r.hits.push_back(std::move(h));
  }
  return hits;
}

}  // namespace

std::string snippetAround(std::string_view text, size_t at, size_t queryChars) {
  constexpr size_t kBefore = 40, kAfter = 80;
  // Only the bytes near the match are walked, not the text before it: a character is at most 4
  // bytes, and a byte that is not a continuation byte always starts one, so counting from there
  // meets the same characters as counting from the start.
  size_t from = at > 4 * kBefore ? at - 4 * kBefore : 0;
  while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
  size_t chars = charCountOfPrefix(text.substr(from), at - from);
  if (chars > kBefore) from += byteOffsetOfChar(text.substr(from), chars - kBefore);
  size_t to = at + byteOffsetOfChar(text.substr(at), queryChars + kAfter);
  std::string window(TrimAscii(text.substr(from, to - from)));
  std::replace(window.begin(), window.end(), '\n', ' ');
  if (utf8::CountRunes(window) > 160) return std::string(utf8::TruncateRunes(window, 160)) + "…";
  return window;
}

FileSearchOutcome searchWorkspaceFiles(const std::string& rawWorkspace, const std::string& lowerQuery) {
  std::string workspace = std::string(TrimAscii(rawWorkspace));
  if (workspace.empty()) return {};
  while (workspace.size() > 1 && workspace.back() == '/') workspace.pop_back();
  if (isWorkspaceWalkSkipDir(std::filesystem::path(workspace).filename().string())) return {};
  char real[PATH_MAX];
  if (!realpath(workspace.c_str(), real)) return {};
  fileWalk walk{.query = lowerQuery, .workspace = workspace, .realRoot = real};
  int fd = open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  walk.folder(fd, "");
  return walk.outcome();
}

std::vector<std::string> SearchService::searchWorkspaces(const std::string& active) {
  std::vector<std::string> out;
  auto add = [&](const std::string& raw) {
    std::string ws = std::string(TrimAscii(raw));
    if (!ws.empty() && std::find(out.begin(), out.end(), ws) == out.end()) out.push_back(ws);
  };
  add(active);
  if (deps_.runtimeWorkspaces)
    for (const auto& ws : deps_.runtimeWorkspaces()) add(ws);
  return out;
}

Result<GlobalSearchResult> SearchService::GlobalSearch(const std::string& rawQuery) {
  GlobalSearchResult result{.query = std::string(TrimAscii(rawQuery))};
  if (result.query.empty()) return result;
  const std::string query = lowerText(result.query);
  const size_t queryChars = utf8::CountRunes(query);
  const std::string active = std::string(TrimAscii(deps_.activeWorkspace()));

  std::vector<GlobalSearchHit> sessionHits, messageHits;
  bool stopped = false;
  size_t sessions = 0, messages = 0;
  for (const auto& ws : searchWorkspaces(active)) {
    if (stopped) break;
    auto listed = deps_.listSessions(ws);
    if (!listed) continue;
    for (const auto& s : *listed) {
      if (sessions >= kSearchMaxSessions) {
        stopped = true;
        break;
      }
      ++sessions;
      std::string title = std::string(TrimAscii(s.title)), preview = std::string(TrimAscii(s.preview));
      if (lowerText(title).find(query) != std::string::npos || lowerText(preview).find(query) != std::string::npos)
        sessionHits.push_back({.kind = "session",
                               .id = "session:" + s.id,
                               .title = title.empty() ? kUntitledSession : title,
                               .detail = preview,
                               .sessionId = s.id,
                               .workspace = ws,
                               .snippet = preview});
      if (messages >= kSearchMaxMessages) {
        stopped = true;
        break;
      }
      std::vector<SearchMessage> list;
      if (auto mem = deps_.memoryMessages(s.id); mem && !mem->empty()) {
        list = std::move(*mem);
      } else {
        auto stored = deps_.storedMessages(ws, s.id);
        if (!stored) continue;
        list = std::move(*stored);
      }
      for (const auto& m : list) {
        if (messages >= kSearchMaxMessages) {
          stopped = true;
          break;
        }
        ++messages;
        if (TrimAscii(m.text).empty()) continue;
        size_t at = findFolded(m.text, query);
        if (at == std::string::npos) continue;
        messageHits.push_back({.kind = "message",
                               .id = "message:" + s.id + ":" + m.id,
                               .title = title.empty() ? kUntitledSession : title,
                               .detail = m.role,
                               .sessionId = s.id,
                               .messageId = m.id,
                               .workspace = ws,
                               .snippet = snippetAround(m.text, at, queryChars)});
        if (messageHits.size() >= kSearchMaxMessageHits) {
          stopped = true;
          break;
        }
      }
      if (stopped) break;
    }
  }
  appendCapped(result, sessionHits);
  if (!result.truncated) appendCapped(result, messageHits);
  if (result.truncated || stopped) {
    result.truncated = true;
    return result;
  }
  auto files = searchWorkspaceFiles(active, query);
  appendCapped(result, files.hits);
  if (files.truncated) result.truncated = true;
  return result;
}

}  // namespace kyn::app
