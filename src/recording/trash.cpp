/*
 * Moves a file into a trash folder by renaming it, so its bytes are not copied. MoveToTrash makes
 * the path absolute, checks that the file exists and picks the folder by device: the home Trash
 * when both share one, else a folder at the top of the file's own mount. moveInto then claims a
 * free name through the info file and renames. No state is held in the process; exclusive creation
 * and a no-replace rename settle races between callers.
 */
#include "recording/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/env.h"
#include "base/files.h"
#include "base/text.h"

namespace kyn::recording {
namespace {

Error systemError(int err) {
  return Error(std::strerror(err));
}

// Percent-encodes everything but unreserved characters and "/", as trash info files expect.
std::string escapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned so that those of non-ASCII characters give a shift and table
  // index from 0 to 15. A space (0x20) becomes "%20" and "#" (0x23) becomes "%23".
  for (unsigned char c : path) {
    if (IsAsciiAlnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string deletionDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

// Needs an absolute path. "/clip.mp4" gives "/", where the plain cut would give an empty string.
std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "clip.mp4", then "clip.2.mp4", "clip.3.mp4", ...
std::string candidateName(const std::string& name, int n) {
  if (n == 1) return name;
  auto dot = name.find_last_of('.');
  // A leading dot does not start an extension: ".profile" becomes ".profile.2", while "a.tar.gz"
  // splits at its last dot into "a.tar.2.gz".
  if (dot == std::string::npos || dot == 0) return name + "." + std::to_string(n);
  return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

// The folder a file on another device goes to: ".Trash-<uid>" at the top of its mount.
Result<std::string> mountTrash(const std::string& path, dev_t device) {
  std::string top = parentOf(path);
  // Climbs while the parent is on the same device. For a mount at /mnt/usb, "/mnt/usb/a/clip.mp4"
  // starts at /mnt/usb/a, moves to /mnt/usb and stops there because /mnt is on another device.
  while (top != "/") {
    std::string up = parentOf(top);
    struct stat st {};
    if (::lstat(up.c_str(), &st) != 0 || st.st_dev != device) break;
    top = up;
  }
  return (top == "/" ? std::string() : top) + "/.Trash-" + std::to_string(::getuid());
}

// Reserves a name by creating its info file exclusively, then moves the file in under it.
Result<std::string> moveInto(const std::string& trash, const std::string& path) {
  std::string files = trash + "/files", info = trash + "/info";
  for (const auto& dir : {trash, files, info}) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(systemError(errno));
  }
  const std::string name = path.substr(path.find_last_of('/') + 1);
  const std::string record = "[Trash Info]\nPath=" + escapePath(path) + "\nDeletionDate=" + deletionDate() + "\n";
  for (int n = 1; n < 10000; ++n) {
    std::string candidate = candidateName(name, n);
    std::string infoPath = info + "/" + candidate + ".trashinfo";
    std::string target = files + "/" + candidate;
    UniqueFd fd(::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return std::unexpected(systemError(errno));
    }
    if (auto written = WriteAll(fd.Get(), record); !written) {
      ::unlink(infoPath.c_str());
      return std::unexpected(written.error());
    }
    // Reached only with the whole record written, so a file in the Trash does not end up beside a
    // half-written info file.
    fd.Reset();
    // Never over a file already in the Trash whose info file went missing.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      // Kept before unlink, which may change errno.
      int err = errno;
      ::unlink(infoPath.c_str());
      if (err == EEXIST) continue;
      return std::unexpected(systemError(err));
    }
    return target;
  }
  return std::unexpected(systemError(EEXIST));
}

}  // namespace

Result<std::string> MoveToTrash(const std::string& given) {
  if (given.empty()) return std::unexpected(systemError(ENOENT));
  std::string path = given;
  if (path[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return std::unexpected(systemError(errno));
    path = std::string(cwd) + "/" + path;
  }
  path = CleanPath(path);
  struct stat st {};
  // lstat looks at a symbolic link itself, not its target. Failing here also means that a missing
  // file creates no trash folders.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(systemError(errno));

  std::string dataHome = env::DataHomeDir();
  if (auto made = MakeDirs(dataHome, 0700); !made) return std::unexpected(made.error());
  std::string homeTrash = dataHome + "/Trash";
  struct stat home {};
  // A rename cannot cross file systems, hence the device comparison.
  if (::stat(dataHome.c_str(), &home) == 0 && home.st_dev == st.st_dev) return moveInto(homeTrash, path);
  auto trash = mountTrash(path, st.st_dev);
  if (!trash) return std::unexpected(trash.error());
  return moveInto(*trash, path);
}

}  // namespace kyn::recording
