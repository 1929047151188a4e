/*
 * Saves bytes handed in by a caller as a new file under an import folder and returns its
 * description. The size limit is checked before anything is created; then the name is reduced to
 * one harmless element, a fresh subfolder is made and the file is written and closed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "attachments/attachments.h"
#include "base/files.h"
#include "base/utf8.h"
#include "coreapi/text.h"

namespace kyn::attachments {

namespace {

bool isForbidden(char32_t c) {
  return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' || c == '?' ||
         c == '*';
}

// Only the last element survives and no character can steer the path out of the
// import folder.
std::string sanitizeFileName(std::string_view raw) {
  std::string name = utf8::ToValid(raw);
  for (auto& c : name)
    if (c == '\\') c = '/';
  std::string_view base = name;
  // An empty name becomes ".", which ends as "attachment" below. "C:\docs\a?.txt" gives "a-.txt",
  // and "x/.." gives "attachment".
  if (base.empty()) {
    base = ".";
  } else {
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    if (base != "/") {
      size_t slash = base.rfind('/');
      if (slash != std::string_view::npos) base = base.substr(slash + 1);
    }
  }
  std::string out;
  out.reserve(base.size());
  for (char c : base) out += isForbidden(static_cast<unsigned char>(c)) ? '-' : c;
  out = coreapi::Trim(out);
  if (out.empty() || out == "." || out == "..") out = "attachment";
  return out;
}

}  // namespace

Result<File> Store(const std::string& dir, std::string_view fileName, std::string_view data) {
  if (static_cast<int64_t>(data.size()) > kMaxBytes) return Fail("attachment exceeds 50MB limit");
  std::string name = sanitizeFileName(fileName);

  KYN_TRY(MakeDirs(dir, 0700));
  std::string pattern = dir;
  if (!pattern.empty() && pattern.back() != '/') pattern += '/';
  pattern += "import-XXXXXX";
  // Fills in the X's in place, so pattern now names the new folder. One folder per file lets equal
  // names coexist.
  if (!mkdtemp(pattern.data())) return Fail(SysError("mkdtemp", pattern, errno));

  std::string path = pattern + "/" + name;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Fail(SysError("open", path, errno));
  KYN_TRY_WRAP(WriteAll(fd.Get(), data), "write " + path);
  // Closed by hand so that a late write error is reported; Release keeps the destructor from
  // closing the descriptor again.
  if (::close(fd.Release()) != 0) return Fail(SysError("close", path, errno));
  return Describe(path, data);
}

}  // namespace kyn::attachments
