#include "app/core/stored_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/core/json_document.h"
#include "base/files.h"
#include "base/mutex.h"

namespace kyn::app {

namespace {

// Where the parser stopped, "<line>:<column>", from "... at line 3, column 9: ...": the
// page words it; the parser's own English never reaches the user.
std::string parsePosition(const Error& err) {
  const std::string text = err.Message();
  unsigned line = 0, column = 0;
  auto at = text.find("at line ");
  if (at == std::string::npos || std::sscanf(text.c_str() + at, "at line %u, column %u", &line, &column) != 2)
    return "";
  return std::to_string(line) + ":" + std::to_string(column);
}

// What stands in a stored file's place, as a code the page words.
std::string fileKindCode(mode_t mode) {
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISDIR(mode)) return "folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "device";
  return "";
}

}  // namespace

std::string storedFileRefusal(std::string_view translated, const std::string& path) {
  std::string out(translated);
  // The English text ends with an ASCII colon, the Chinese with a full-width one.
  if (out.ends_with(':')) out += ' ';
  return out + path;
}

std::string byteSizeText(size_t bytes) {
  if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

StoredFileNotice storedFileNoticeFor(const std::string& kind, const std::string& path, const Error& err, size_t limit) {
  StoredFileNotice n;
  n.kind = kind;
  n.path = path;
  std::string code = err.Code();
  if (code == kFileNotRegular) {
    n.reason = "not_regular";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) n.detail = fileKindCode(st.st_mode);
  } else if (code == kFileTooLarge) {
    n.reason = "too_large";
    n.detail = byteSizeText(limit);
  } else if (code == kDocumentInvalidJSON) {
    n.reason = "invalid_json";
    n.detail = parsePosition(err);
  } else if (code == kDocumentNotObject) {
    n.reason = "not_object";
  } else if (code == kDocumentInvalidValue) {
    n.reason = "invalid_value";
    // The member that holds it: the link with the code reads "decode <member>".
    const Error* link = errors::FindCode(err, kDocumentInvalidValue);
    n.detail = link ? link->Text() : "";
    if (n.detail.starts_with("decode ")) n.detail = n.detail.substr(7);
  } else {
    // The system's words stay in the log; the page is told whether it is a permission.
    n.reason = "unreadable";
    n.detail = ::access(path.c_str(), R_OK) != 0 && errno == EACCES ? "permission" : "";
  }
  n.id = kind + ":" + n.reason + ":" + path;
  return n;
}

bool StoredFileNotices::noteUnreadable(StoredFileNotice notice) {
  if (notice.id.empty()) notice.id = notice.kind + ":" + notice.reason + ":" + notice.path;
  MutexLock lk(mu_);
  auto it = byPath_.find(notice.path);
  bool news = it == byPath_.end() || it->second.id != notice.id;
  if (it != byPath_.end() && !news && notice.copyPath.empty()) notice.copyPath = it->second.copyPath;
  byPath_[notice.path] = std::move(notice);
  return news;
}

void StoredFileNotices::noteReadable(const std::string& path) {
  MutexLock lk(mu_);
  auto it = byPath_.find(path);
  if (it == byPath_.end()) return;
  dismissed_.erase(it->second.id);
  byPath_.erase(it);
}

std::vector<StoredFileNotice> StoredFileNotices::pending() const {
  MutexLock lk(mu_);
  std::vector<StoredFileNotice> out;
  for (const auto& [path, n] : byPath_)
    if (!dismissed_.contains(n.id)) out.push_back(n);
  return out;
}

void StoredFileNotices::acknowledge(const std::string& id) {
  MutexLock lk(mu_);
  for (const auto& [path, n] : byPath_)
    if (id.empty() || n.id == id) dismissed_.insert(n.id);
}

}  // namespace kyn::app
