#include "team/bin/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/env.h"
#include "base/files.h"
#include "base/utf8.h"
#include "team/bin/uuid.h"
#include "team/core/session_json.h"

namespace kyn::team::store {

namespace {

void popComponent(std::string& path) {
  if (path == "/" || path.empty()) return;
  auto slash = path.find_last_of('/');
  path.erase(slash == 0 ? 1 : slash);
}

// True when `inner` is `outer` or lies below it, comparing whole components.
bool within(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  std::string prefix = outer == "/" ? outer : outer + "/";
  return inner.starts_with(prefix);
}

// The text of a nonempty variable; empty values count as unset so that they can
// never stand for the current directory.
std::optional<std::string> nonEmptyEnv(const char* name) {
  auto v = env::Get(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Splits a file name at its last dot the way file extensions are usually read:
// a leading dot starts a hidden name, not an extension.
bool splitExtension(std::string_view name, std::string_view& stem, std::string_view& ext) {
  if (name == "..") return false;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  stem = name.substr(0, dot);
  ext = name.substr(dot + 1);
  return true;
}

}  // namespace

Result<std::string> resolved_path(std::string_view input) {
  std::string path(input);
  if (!path.starts_with('/')) {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return Fail(Error(std::strerror(errno)));
    path = std::string(buf) + "/" + path;
  }
  std::string out = "/";
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string_view comp = std::string_view(path).substr(pos, end - pos);
    pos = end + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      popComponent(out);
      continue;
    }
    if (out != "/") out += '/';
    out += comp;
    struct stat st {};
    if (::stat(out.c_str(), &st) == 0) {
      char real[PATH_MAX];
      if (!::realpath(out.c_str(), real)) return Fail(Error(std::strerror(errno)));
      out = real;
    }
  }
  return out;
}

Result<Store> Store::open(std::string_view path) {
  std::string root = KYN_TRY(resolved_path(path));
  std::vector<std::string> coreDirs;
  for (const char* name : {"KYN_CORE_STORE_DIR", "KYN_STORE_DIR"}) {
    if (auto v = nonEmptyEnv(name)) coreDirs.push_back(KYN_TRY(resolved_path(*v)));
  }
  if (auto home = nonEmptyEnv("HOME")) coreDirs.push_back(KYN_TRY(resolved_path(*home + "/.kyn")));
  for (const auto& dir : coreDirs) {
    if (within(root, dir) || within(dir, root)) return Fail("team/core store directories must be separate");
  }
  KYN_TRY(MakeDirs(root, 0777));
  if (::chmod(root.c_str(), 0700) != 0) return Fail(Error(std::strerror(errno)));
  return Store(std::move(root));
}

Result<Lock> Store::lock(std::string_view name) const {
  std::string path = root_ + "/" + std::string(name);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return Fail(Error(std::strerror(errno)));
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    return Fail(Error(std::strerror(errno)).Wrap("another kyn-team operation owns this store"));
  }
  return Lock(std::move(fd));
}

Status Store::save(const core::TeamSession& session) const {
  KYN_TRY(session.validate());
  if (!IsUuid(session.id)) return Fail("invalid team id");
  const std::string target = root_ + "/" + session.id + ".json";
  const std::string temp = root_ + "/" + session.id + ".tmp";
  // A leftover temporary file may carry a wider mode: sessions are private whatever
  // an earlier file allowed, so the mode is set, not inherited.
  UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Fail(Error(std::strerror(errno)));
  if (::fchmod(fd.Get(), 0600) != 0 || ::ftruncate(fd.Get(), 0) != 0) return Fail(Error(std::strerror(errno)));
  KYN_TRY(WriteAll(fd.Get(), core::WriteSessionFile(session)));
  if (::fsync(fd.Get()) != 0) return Fail(Error(std::strerror(errno)));
  if (::close(fd.Release()) != 0) return Fail(Error(std::strerror(errno)));
  if (::rename(temp.c_str(), target.c_str()) != 0) return Fail(Error(std::strerror(errno)));
  // The rename is durable only once the directory is flushed too.
  UniqueFd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fsync(dir.Get()) != 0) return Fail(Error(std::strerror(errno)));
  return Ok();
}

Result<core::TeamSession> Store::load(std::string_view id) const {
  if (!IsUuid(id)) return Fail("invalid team id");
  // Something else in a session's place (a FIFO, a device) must never block or feed
  // the reader: the one reader of stored files opens without waiting, reads only a
  // regular file, and no more than a session can hold.
  std::string text = KYN_TRY(ReadFile(root_ + "/" + std::string(id) + ".json", kSessionFileLimit));
  core::TeamSession session = KYN_TRY(core::ReadSessionFile(text));
  KYN_TRY(session.validate());
  if (session.id != id) return Fail("team id mismatch");
  return session;
}

Result<std::vector<core::TeamSession>> Store::list() const {
  DIR* dir = ::opendir(root_.c_str());
  if (!dir) return Fail(Error(std::strerror(errno)));
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  std::vector<core::TeamSession> sessions;
  while (true) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) return Fail(Error(std::strerror(errno)));
      break;
    }
    std::string_view name = entry->d_name, stem, ext;
    if (!splitExtension(name, stem, ext) || ext != "json") continue;
    if (!utf8::IsValid(stem)) return Fail("invalid filename");
    sessions.push_back(KYN_TRY(load(stem)));
  }
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const core::TeamSession& a, const core::TeamSession& b) { return a.id < b.id; });
  return sessions;
}

}  // namespace kyn::team::store
