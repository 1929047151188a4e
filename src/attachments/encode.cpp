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

Result<coreapi::Attachment> Encode(const File& file) {
  const std::string& path = file.Path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(SysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail("attachment must be a regular file: " + path);

  // The one reader of user files: a file swapped for a FIFO after the check cannot hang
  // us, and one past the limit is refused from its size (or at the limit, should it grow).
  auto data = ReadFile(path, static_cast<size_t>(kMaxBytes));
  if (!data) {
    if (errors::FindCode(data.error(), kFileNotRegular)) return Fail("attachment must be a regular file: " + path);
    if (errors::FindCode(data.error(), kFileTooLarge)) return Fail("attachment exceeds 50MB limit: " + path);
    return Fail(data.error());
  }

  File d = Describe(path, *data);
  coreapi::Attachment out;
  out.Name = file.Name.empty() ? d.Name : file.Name;
  out.Path = Base64Encode(*data);
  out.MIME = file.MIME.empty() ? d.MIME : file.MIME;
  out.Kind = file.Kind.empty() ? d.Kind : file.Kind;
  return out;
}

}  // namespace kyn::attachments
