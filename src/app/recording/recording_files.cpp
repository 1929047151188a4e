/*
 * Carries out the file system steps behind stored recordings: replacing a record in one move,
 * making a private capture folder and renaming without overwriting. Failures come back as errors
 * naming the step and its path. It also finds the user's videos folder and gives times their local
 * offset. The functions share no state.
 */
#include "app/recording/recording_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/core/user_dirs.h"
#include "base/files.h"

namespace kyn::app::recording {

namespace {

// Takes the errno value as an argument because cleanup calls may change errno first. Only EEXIST
// gets a code, so callers can recognise a taken name.
Error sysError(const std::string& what, int err) {
  return Error(what + ": " + std::strerror(err), err == EEXIST ? "EEXIST" : "");
}

}  // namespace

Status writeRecord(const std::string& path, const std::string& data) {
  const std::string tmp = path + ".new";
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return Fail(sysError("write " + tmp, errno));
  ::fchmod(fd.Get(), 0600);
  if (auto st = WriteAll(fd.Get(), data); !st) {
    ::unlink(tmp.c_str());
    return Fail(st.error().Wrap("write " + tmp));
  }
  // Flushed before the rename, or a crash could leave the final name on incomplete data.
  if (::fsync(fd.Get()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Fail(sysError("sync " + tmp, e));
  }
  fd.Reset();
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Fail(sysError("rename " + tmp, e));
  }
  return Ok();
}

Result<std::string> makeCaptureFolder(const std::string& folder, const std::string& prefix) {
  std::string name = folder + "/" + prefix + "XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return Fail(sysError("create capture folder in " + folder, errno));
  return std::string(buf.data());
}

Status renameExclusive(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Ok();
  int e = errno;
  // Some file systems refuse the flag; a link is just as exclusive.
  if (e != EINVAL && e != ENOSYS) return Fail(sysError("rename " + from, e));
  // link fails with EEXIST when the target exists, just as the flagged rename does.
  if (::link(from.c_str(), to.c_str()) != 0) return Fail(sysError("rename " + from, errno));
  // If the old name cannot be removed, the new one is taken back, so the file does not keep two
  // names.
  if (::unlink(from.c_str()) != 0) {
    int u = errno;
    ::unlink(to.c_str());
    return Fail(sysError("rename " + from, u));
  }
  return Ok();
}

std::string videosFolder(const std::string& home) {
  std::string config = home + "/.config";
  if (auto dir = userConfigDir(); dir) config = *dir;
  // The user's own file: read as every user file is, never a FIFO, never without bound.
  auto text = ReadFile(config + "/user-dirs.dirs", size_t{1} << 20);
  // An unreadable file counts as empty and leads to the default.
  std::istringstream in(text ? *text : std::string());
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_VIDEOS_DIR=\"";
    // The length check stops the key's own opening quote from passing as the closing one.
    if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // With home "/home/u", "$HOME/Films" becomes "/home/u/Films".
    if (value.starts_with("$HOME")) value = home + value.substr(5);
    // A videos folder set to the home folder itself means "none configured".
    if (value.starts_with("/") && CleanPath(value) != CleanPath(home)) return CleanPath(value);
  }
  return home + "/Videos";
}

Time localTime(const Time& t) {
  std::time_t secs = static_cast<std::time_t>(t.Unix());
  std::tm tm{};
  if (!::localtime_r(&secs, &tm)) return t.UTC();
  // Keeps the instant and nanoseconds; the offset is the one in force at that moment, daylight
  // saving included.
  return Time::FromUnix(t.Unix(), t.Nanosecond(), static_cast<int32_t>(tm.tm_gmtoff));
}

}  // namespace kyn::app::recording
