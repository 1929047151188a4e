#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace kyn {

namespace {
Error sysError(const std::string& what) {
  return Error(what + ": " + std::strerror(errno));
}

std::string dirOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string dir = dirOf(path);
  std::string tmpl = dir + "/." + path.substr(path.find_last_of('/') + 1) + ".tmp-XXXXXX";
  UniqueFd fd(::mkstemp(tmpl.data()));
  if (!fd) return Fail(sysError("create temp file in " + dir).Wrap("write " + path));
  auto cleanup = [&](Error e) {
    ::unlink(tmpl.c_str());
    return Fail(e.Wrap("write " + path));
  };
  if (::fchmod(fd.Get(), mode) != 0) return cleanup(sysError("chmod temp file"));
  if (auto st2 = WriteAll(fd.Get(), data); !st2) return cleanup(st2.error());
  if (::fsync(fd.Get()) != 0) return cleanup(sysError("fsync"));
  if (::close(fd.Release()) != 0) return cleanup(sysError("close"));
  if (::rename(tmpl.c_str(), path.c_str()) != 0) return cleanup(sysError("rename"));
  // Make the rename itself durable.
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.Get());
  return Ok();
}

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(sysError("open " + path).WithCode(errno == ENOENT ? "not_found" : ""));
  std::string out;
  char buf[65536];
  while (true) {
    auto n = ReadSome(fd.Get(), buf, sizeof buf);
    if (!n) return Fail(n.error().Wrap("read " + path));
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

Status MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return Ok();
  if (IsDir(path)) return Ok();
  auto parent = dirOf(path);
  if (parent != path && parent != "." && parent != "/") KYN_TRY(MakeDirs(parent, mode));
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Fail(sysError("mkdir " + path));
  if (!IsDir(path)) return Fail("mkdir " + path + ": not a directory");
  return Ok();
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(sysError("write"));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Result<size_t> ReadSome(int fd, char* buf, size_t n) {
  while (true) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno == EINTR) continue;
    return Fail(sysError("read"));
  }
}

void IgnoreSigpipe() {
  ::signal(SIGPIPE, SIG_IGN);
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

}  // namespace kyn
