#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "attachments/attachments.h"
#include "base/base64.h"
#include "base/files.h"

namespace kyn::attachments {

namespace {

Error sysError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + std::strerror(err));
}

// Reads the whole file, refusing anything but a regular file within the limit.
Result<std::string> readLimited(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(sysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail("attachment must be a regular file: " + path);
  if (st.st_size > kMaxBytes) return Fail("attachment exceeds 50MB limit: " + path);
  std::string data;
  data.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  // One byte past the limit is enough to see that the file grew beyond it.
  const size_t cap = static_cast<size_t>(kMaxBytes) + 1;
  while (got < cap) {
    if (got == data.size()) data.resize(std::min(cap, data.size() * 2 + 4096));
    auto n = ReadSome(fd, data.data() + got, data.size() - got);
    if (!n) return Fail(n.error().Wrap("read " + path));
    if (*n == 0) break;
    got += *n;
  }
  if (static_cast<int64_t>(got) > kMaxBytes) return Fail("attachment exceeds 50MB limit: " + path);
  data.resize(got);
  return data;
}

}  // namespace

Result<coreapi::Attachment> Encode(const File& file) {
  const std::string& path = file.Path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(sysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail("attachment must be a regular file: " + path);

  // Non-blocking, so that a file swapped for a FIFO after the check cannot hang us.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return Fail(sysError("open", path, errno));
  auto data = readLimited(fd.Get(), path);
  int closeRc = ::close(fd.Release());
  if (!data) return Fail(data.error());
  if (closeRc != 0) return Fail(sysError("close", path, errno));

  File d = Describe(path, *data);
  coreapi::Attachment out;
  out.Name = file.Name.empty() ? d.Name : file.Name;
  out.Path = Base64Encode(*data);
  out.MIME = file.MIME.empty() ? d.MIME : file.MIME;
  out.Kind = file.Kind.empty() ? d.Kind : file.Kind;
  return out;
}

}  // namespace kyn::attachments
